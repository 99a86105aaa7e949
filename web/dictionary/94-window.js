// The names the dictionary hands to window, each for those who use it; the page's
// own parts reach each other in the folder's scope and read none of them.
// tests/browser/dictionary opens an item and redraws the open one by them.
/* global detailId, select */
window.select = select;
Object.defineProperty(window, 'detailId', {
  get: function () { return detailId; },
  set: function (id) { detailId = id; },
});
