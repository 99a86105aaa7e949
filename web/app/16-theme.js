// Themes and the sidebar switch: preferences that stay in the browser.
/* global el, lsGet, lsSet, THEMES */

function applyTheme(name) {
  if (!THEMES.includes(name)) name = 'terminal';
  document.documentElement.setAttribute('data-theme', name);
  // The paper theme is light; its code needs the light highlighting style.
  const href = 'assets/vendor/highlight/styles/' + (name === 'paper' ? 'github' : 'atom-one-dark') + '.min.css';
  const link = el('hljs-css');
  if (link && (link.getAttribute('href') || '').split('?')[0] !== href) link.setAttribute('href', href);
  const select = el('theme-select');
  if (select) select.value = name;
  lsSet('theme', name);
}

function initTheme() {
  applyTheme(lsGet('theme') || 'terminal');
  const select = el('theme-select');
  if (select) select.onchange = function () { applyTheme(select.value); };
}

function toggleSide() {
  const hidden = el('main').classList.toggle('no-side');
  lsSet('side', hidden ? '1' : '0');
}

function initSide() {
  if (lsGet('side') === '1') el('main').classList.add('no-side');
}
