// Notes typed and never saved because the session had ended: kept in this browser for
// the user and the card when a request meets 401 or 419, and offered back on the card.
/* global cardElement, cutChars, draftStore, escapeHtml, fmtFull, localStore, lsStore, NOTE_MAX, notesSending,
  openNoteEditor, sessionEndNote, state, userId */

const drafts = draftStore(lsStore);
const sessionEnd = sessionEndNote(localStore(''));

// Each open note editor whose text is not the card's note, and each note on its way.
function unsavedNotes() {
  const notes = new Map(notesSending);
  document.querySelectorAll('.card .note-editor textarea').forEach(function (area) {
    const id = area.closest('.card').dataset.id;
    const it = state.items.find(function (x) { return x.id === id; });
    const note = cutChars(area.value, NOTE_MAX);
    if (it && note !== (it.note || '')) notes.set(id, note);
  });
  return notes;
}

// The action client's hook, run before the page leaves.
function keepTypedText() {
  if (userId === null) return;
  let kept = false;
  unsavedNotes().forEach(function (note, id) {
    if (drafts.keep(userId, id, { note: note })) kept = true;
  });
  sessionEnd.mark(kept);
}

function keptNote(id) {
  if (userId === null) return null;
  const note = drafts.parts(userId, id).note;
  return typeof note === 'string' ? note : null;
}

function dropNoteDraft(id) {
  if (userId !== null) drafts.drop(userId, id, ['note']);
  const node = cardElement(id);
  const bar = node && node.querySelector('.card-draft');
  if (bar) bar.remove();
}

// The offer under the note strip, when a note of the card was kept.
function noteDraftHtml(it) {
  if (keptNote(it.id) === null) return '';
  const at = drafts.at(userId, it.id);
  return '<div class="card-draft" role="status">登录失效前没保存的备注' + (at ? '（' + escapeHtml(fmtFull(at)) + '）' : '') +
    '<button type="button" data-act="draft-restore">恢复未保存的内容</button><button type="button" data-act="draft-drop">放弃</button></div>';
}

// Opens the note editor on the kept text; it is dropped once saved (or declined).
function restoreNoteDraft(it, node) {
  const note = keptNote(it.id);
  const strip = node.querySelector('[data-act="note"]');
  if (note === null || !strip) return;
  const bar = node.querySelector('.card-draft');
  if (bar) bar.remove();
  openNoteEditor(it, strip, note);
}
