// The light or dark switch of every page with a theme button "theme-btn": the root's
// data-theme when one is chosen, else the system preference. The page head applies a kept
// choice before drawing; the switch paints the button and flips the choice.

// "light" or "dark".
function currentTheme() {
  const t = document.documentElement.getAttribute('data-theme');
  if (t === 'light' || t === 'dark') return t;
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

// The dashboards' button: its text "theme-txt" names the current theme, its title what a
// click does.
function paintThemeButton() {
  const dark = currentTheme() === 'dark';
  document.getElementById('theme-txt').textContent = dark ? '深色' : '亮色';
  document.getElementById('theme-btn').title = dark ? '当前深色，点击切到亮色' : '当前亮色，点击切到深色';
}

// The public pages' and the console's button: a glyph, ◑ for light and ◐ for dark.
function paintThemeGlyph() {
  document.getElementById('theme-btn').textContent = currentTheme() === 'light' ? '◑' : '◐';
}

// The switch. A click on the button flips the theme and keeps it under `key` of `store` (a
// localStore). paint(theme) shows the theme (paintThemeButton unless given): at once, after
// a click, and when the system's preference changes while no theme is kept. A page without
// the button has no switch.
function bindThemeButton(store, key, paint) {
  const show = paint || paintThemeButton;
  const btn = document.getElementById('theme-btn');
  if (!btn) return;
  btn.addEventListener('click', function () {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', next);
    store.set(key, next);
    show(next);
  });
  const media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: light)') : null;
  const follow = function () {
    const kept = store.get(key);
    if (kept !== 'light' && kept !== 'dark') show(currentTheme());
  };
  // Older browsers know only addListener.
  if (media && media.addEventListener) media.addEventListener('change', follow);
  else if (media && media.addListener) media.addListener(follow);
  show(currentTheme());
}

if (typeof module === 'object' && module && module.exports) module.exports = { currentTheme, paintThemeButton, paintThemeGlyph, bindThemeButton };
