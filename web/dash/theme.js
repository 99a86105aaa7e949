// The dashboards' theme: data-theme on the root when chosen, else the system preference.
// The button switches it and keeps the choice under storageKey; paint(theme) redraws.
/* global localStore */
function dashTheme(storageKey, paint) {
  // @kit storage

  // A storage that refuses keeps the choice for this page only.
  const store = localStore('');
  const root = document.documentElement;
  const prefersLight = window.matchMedia ? window.matchMedia('(prefers-color-scheme: light)') : null;
  const chosen = () => {
    const t = root.getAttribute('data-theme');
    return t === 'light' || t === 'dark' ? t : '';
  };
  const current = () => chosen() || (prefersLight && prefersLight.matches ? 'light' : 'dark');
  document.getElementById('theme-btn').addEventListener('click', () => {
    const next = current() === 'light' ? 'dark' : 'light';
    root.setAttribute('data-theme', next);
    store.set(storageKey, next);
    paint(next);
  });
  if (prefersLight) prefersLight.addEventListener('change', () => { if (!chosen()) paint(current()); });
  paint(current());
}
