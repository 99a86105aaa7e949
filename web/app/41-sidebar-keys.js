// The list by keyboard: the list is one Tab stop, and a cursor moves over what it shows
// (group heads and rows, in their order) with the arrows, Home and End; Enter or Space
// opens the row, or folds the group, under the cursor. The focus stays on the list, the
// cursor is its active descendant.
/* global el, finishSidebarPaint, openFromSidebar */

// What the cursor is on: "r:" + an article id, "h:" + a group head's name; null for none.
let listCursor = null;
let headIds = 0;

function navKey(node) {
  if (node.classList.contains('project')) return 'r:' + node.getAttribute('data-id');
  return 'h:' + (node.getAttribute('data-parent-toggle') !== null ? 'p' + node.getAttribute('data-parent-toggle') : 'c' + node.getAttribute('data-toggle'));
}

// The heads and rows the list shows (not inside a folded group), in their order.
function listStops() {
  finishSidebarPaint();
  return Array.from(el('groups').querySelectorAll('.group-head, .project')).filter(function (n) { return n.offsetParent !== null; });
}

// The cursor is drawn on the row or head; the tree is told of the item: the row, or the
// group whose head it is.
function paintCursor(node) {
  const list = el('groups');
  list.querySelectorAll('.kb-cur').forEach(function (n) { n.classList.remove('kb-cur'); });
  if (!node) {
    list.removeAttribute('aria-activedescendant');
    return;
  }
  const item = node.classList.contains('project') ? node : node.parentNode;
  if (!item.id) item.id = 'gh-' + (++headIds);
  node.classList.add('kb-cur');
  list.setAttribute('aria-activedescendant', item.id);
}

function moveCursor(node) {
  listCursor = node ? navKey(node) : null;
  paintCursor(node);
  if (node) node.scrollIntoView({ block: 'nearest' });
}

// The head or row of a cursor key, found by its attribute: the list may hold 10,000 rows.
function nodeOfKey(key) {
  const list = el('groups');
  if (key.startsWith('r:')) return list.querySelector('.project[data-id="' + CSS.escape(key.slice(2)) + '"]');
  const attr = key.startsWith('h:p') ? 'data-parent-toggle' : 'data-toggle';
  return list.querySelector('.group-head[' + attr + '="' + CSS.escape(key.slice(3)) + '"]');
}

// After the list or a row was drawn again: the cursor stays where it was, when shown.
function repaintCursor() {
  if (!listCursor) return;
  paintCursor(nodeOfKey(listCursor));
}

// Puts the cursor on the row of that article (a click, an article opened from the search).
function cursorToRow(id) {
  listCursor = 'r:' + id;
  repaintCursor();
}

// Coming to the list by keyboard: the cursor where it was, else on the open article, else first.
function onListFocus(activeId) {
  if (!el('groups').matches(':focus-visible')) return;
  const stops = listStops();
  const key = function (k) { return stops.find(function (n) { return navKey(n) === k; }); };
  moveCursor(key(listCursor) || key('r:' + activeId) || stops.find(function (n) { return n.classList.contains('project'); }) || stops[0] || null);
}

const CURSOR_STEPS = {
  ArrowDown: function (at, n) { return Math.min(n - 1, at + 1); },
  ArrowUp: function (at) { return Math.max(0, at - 1); },
  Home: function () { return 0; },
  End: function (at, n) { return n - 1; },
};

function onListKey(ev) {
  if (ev.target !== el('groups') || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const stops = listStops();
  const at = stops.findIndex(function (n) { return navKey(n) === listCursor; });
  if (ev.key === 'Enter' || ev.key === ' ') {
    ev.preventDefault();
    if (at < 0) return;
    if (stops[at].classList.contains('project')) openFromSidebar(stops[at].getAttribute('data-id'));
    else stops[at].click();
    return;
  }
  const step = CURSOR_STEPS[ev.key];
  if (!step || !stops.length) return;
  ev.preventDefault();
  moveCursor(stops[step(at, stops.length)]);
}

// The search box hands over: Enter opens the first hit, ↓ goes to the list on it.
function firstListedRow() {
  return listStops().find(function (n) { return n.classList.contains('project'); }) || null;
}
