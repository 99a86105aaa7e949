// Start-up: the stored choices, the bindings, the view and the item to open.
/* global $, bindPage, BY, groupBy, paintThemeButton, prefs, rebuildAnnos, rebuildNotes, SEARCH_MODE, SEL,
  select, sessionEnd, setTocCollapsed, setView, showBubbles, sortBy, writeCounts */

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
  // The page was served logged in: a session ended earlier is not this one.
  sessionEnd.clear();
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

boot();
