// The dashboards' theme: data-theme on the root when chosen, else the system preference.
// The button switches it and keeps the choice under storageKey; paint(theme) redraws.
function dashTheme(storageKey, paint) {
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
    try { localStorage.setItem(storageKey, next); } catch (e) { /* storage refused: the choice lasts this page */ }
    paint(next);
  });
  if (prefersLight) prefersLight.addEventListener('change', () => { if (!chosen()) paint(current()); });
  paint(current());
}
