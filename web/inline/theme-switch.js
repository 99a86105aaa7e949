// The theme button of the public pages and the console; the page head has applied a kept
// choice already.
/* global localStore, bindThemeButton, paintThemeGlyph */
(function () {
  // @kit storage theme
  bindThemeButton(localStore(''), 'theme', paintThemeGlyph);
})();
