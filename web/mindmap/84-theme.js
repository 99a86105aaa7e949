// The light or dark theme, kept under the key the dictionary and the today page share.
/* global bindThemeButton, paintThemeButton, store */

const K_THEME = 'tarnwick.dict.theme';

function bindTheme() {
  bindThemeButton(store, K_THEME);
  paintThemeButton();
}
