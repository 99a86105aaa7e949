// The colour themes of the workspace and the board, which share the stored choice
// ("theme" under the workspace's prefix); the first is the default.
const THEMES = ['terminal', 'ocean', 'paper', 'contrast'];

// The stored theme on the root, for the pages' script before the first paint.
function paintStoredTheme() {
  try {
    const t = localStorage.getItem('tarnwick.local.theme');
    if (THEMES.includes(t)) document.documentElement.setAttribute('data-theme', t);
  } catch (e) {
    // no storage: the page's own theme
  }
}

if (typeof module === 'object' && module && module.exports) module.exports = { THEMES, paintStoredTheme };
