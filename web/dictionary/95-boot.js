// Start-up: the stored choices, the bindings, the view and the item to open.

function fragmentId() {
  const raw = location.hash.slice(1);
  if (!raw) return '';
  try {
    return decodeURIComponent(raw);
  } catch (e) {
    return '';
  }
}

function boot() {
  rebuildNotes();
  rebuildAnnos();
  setTocCollapsed(prefs.get('toc.col') === '1');
  paintThemeButton();
  sortBy = prefs.get('sort') === 'updated' ? 'updated' : 'created';
  groupBy = prefs.get('group') === 'month' ? 'month' : 'file';
  showBubbles = prefs.get('bubbles') !== '0';
  $('sort').value = sortBy;
  $('groupBy').value = groupBy;
  bindPage();
  writeCounts();
  const asked = new URLSearchParams(location.search).get('v');
  setView(SEARCH_MODE ? 'tree' : asked || prefs.get('view') || 'tree', false);
  const open = SEL || fragmentId();
  if (open && BY[open]) select(open, false);
  if (!SEL && !fragmentId() && location.search.includes('q=')) $('q').focus();
}

// The names that tests (and any script) reach the page by, global as before: the
// opener, and the item open now.
window.select = select;
Object.defineProperty(window, 'detailId', {
  get: function () { return detailId; },
  set: function (id) { detailId = id; },
});

boot();
