// The light / dark switch of the pages that offer just those two themes: the button
// #theme-btn with its label #theme-txt, the theme as the root's data-theme, kept as
// "light" or "dark" under a key of the page's storage.

// The theme shown: the one set on the root, else the system's preference.
function currentTheme() {
  const t = document.documentElement.getAttribute('data-theme');
  if (t === 'light' || t === 'dark') return t;
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

// The button names the theme shown and what a click does.
function paintThemeSwitch() {
  const dark = currentTheme() === 'dark';
  document.getElementById('theme-txt').textContent = dark ? '深色' : '亮色';
  document.getElementById('theme-btn').title = dark ? '当前深色，点击切到亮色' : '当前亮色，点击切到深色';
}

// A click switches to the other theme and keeps it under `key` of `store` (a
// localStore); while none is kept, a change of the system's preference repaints.
function bindThemeSwitch(store, key) {
  document.getElementById('theme-btn').addEventListener('click', function () {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', next);
    store.set(key, next);
    paintThemeSwitch();
  });
  if (window.matchMedia) {
    window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', function () {
      if (!store.get(key)) paintThemeSwitch();
    });
  }
}

if (typeof module === 'object' && module && module.exports) module.exports = { currentTheme, paintThemeSwitch, bindThemeSwitch };
