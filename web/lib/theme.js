// The light or dark switch of the pages that share the theme key: the root's data-theme
// when one is chosen, else the system preference.

// "light" or "dark".
function currentTheme() {
  const t = document.documentElement.getAttribute('data-theme');
  if (t === 'light' || t === 'dark') return t;
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

// The button "theme-btn" and its text "theme-txt" show the current theme.
function paintThemeButton() {
  const dark = currentTheme() === 'dark';
  document.getElementById('theme-txt').textContent = dark ? '深色' : '亮色';
  document.getElementById('theme-btn').title = dark ? '当前深色，点击切到亮色' : '当前亮色，点击切到深色';
}

// A click on the button switches the theme and keeps it under `key` of `store` (a
// localStore); while nothing is kept there, the system's preference repaints it.
function bindThemeButton(store, key) {
  document.getElementById('theme-btn').addEventListener('click', function () {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', next);
    store.set(key, next);
    paintThemeButton();
  });
  if (window.matchMedia) {
    window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', function () {
      if (!store.get(key)) paintThemeButton();
    });
  }
}

if (typeof module === 'object' && module && module.exports) module.exports = { currentTheme, paintThemeButton, bindThemeButton };
