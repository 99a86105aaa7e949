// Notes typed and never saved because the session had ended: kept in this browser for
// the user and the card when a request meets 401 or 419, and offered back on the card.
/* global byId, cardElement, cutChars, DRAFT_LABELS, draftKeyAt, draftOffers, draftStore, draftText, escapeHtml,
  fmtFull, localStore, lsStore, NOTE_MAX, notesSending, openNoteEditor, sessionEndNote, state, userId */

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
  const texts = [];
  unsavedNotes().forEach(function (note, id) { texts.push(draftText(id, byId.get(id), { note: note })); });
  sessionEnd.mark(drafts.keepAll(userId, texts));
}

// The card's kept notes, one offer for each set that holds one (what the workspace kept
// in a set is the workspace's to offer).
function noteOffers(it) {
  if (userId === null) return [];
  return draftOffers(drafts.sets(userId, it.id), DRAFT_LABELS.board).filter(function (offer) {
    return typeof offer.set.parts.note === 'string';
  });
}

// The offers under the note strip, one for each note kept of the card.
function noteDraftHtml(it) {
  return noteOffers(it).map(function (offer) {
    const at = offer.set.at;
    return '<div class="card-draft" role="status" data-kept="' + escapeHtml(offer.set.key) + '">登录失效前没保存的备注' +
      (at ? '（' + escapeHtml(fmtFull(at)) + '）' : '') +
      '<button type="button" data-act="draft-restore">恢复未保存的内容</button><button type="button" data-act="draft-drop">放弃</button></div>';
  }).join('');
}

function removeNoteOffer(id, key) {
  const node = cardElement(id);
  const bar = node && node.querySelector('.card-draft[data-kept="' + CSS.escape(key) + '"]');
  if (bar) bar.remove();
}

// After the restored note was saved, or when its offer is declined: its set's note goes.
function dropNoteDraft(id, key) {
  drafts.drop(key, ['note']);
  removeNoteOffer(id, key);
}

function declineNoteDraft(it, btn) {
  dropNoteDraft(it.id, draftKeyAt(btn));
}

// Opens the note editor on the kept text; it is dropped once saved (or declined).
function restoreNoteDraft(it, node, btn) {
  const key = draftKeyAt(btn);
  const set = drafts.find(key);
  const strip = node.querySelector('[data-act="note"]');
  if (!set || typeof set.parts.note !== 'string' || !strip) return;
  removeNoteOffer(it.id, key);
  openNoteEditor(it, strip, { text: set.parts.note, key: key });
}
