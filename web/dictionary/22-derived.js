// What the page derives from its constants, rebuilt after every write: the notes,
// the annotations by parent and the tab counts.
/* global $, ANNO_REPLIES, ANNO_TOP, ANNOS, COMMENTS, ITEMS, NOTES */

function rebuildNotes() {
  NOTES = ITEMS.filter(function (it) { return String(it.note || '').trim() !== ''; });
}

function rebuildAnnos() {
  ANNO_REPLIES = new Map();
  ANNO_TOP = [];
  ANNOS.forEach(function (a) {
    if (!a.parentId) {
      ANNO_TOP.push(a);
      return;
    }
    if (!ANNO_REPLIES.has(a.parentId)) ANNO_REPLIES.set(a.parentId, []);
    ANNO_REPLIES.get(a.parentId).push(a);
  });
  ANNO_TOP.sort(function (a, b) {
    const x = String(a.createdAt || '');
    const y = String(b.createdAt || '');
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

function writeCounts() {
  $('n-note').textContent = NOTES.length;
  $('n-anno').textContent = ANNO_TOP.length;
  $('n-comment').textContent = COMMENTS.length;
}

function annoById(id) {
  return ANNOS.find(function (a) { return a.id === id; });
}

function repliesOf(id) {
  return ANNO_REPLIES.get(id) || [];
}

function isMine(a) {
  return a.mine !== false;
}
