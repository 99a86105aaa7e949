// Text typed in the reader (the note, an annotation's text, an answer) that never reached
// the server because the session had ended: kept in this browser for the user and the
// item when a write meets 401 or 419, and offered back when the item is opened again.
// Parts: "note", "anno:" + id (an annotation's text), "reply:" + id (an answer to it).
/* global $, annoById, BUBBLES, BY, declineOffer, detailId, DRAFT_LABELS, draftKeyAt, draftOfferHtml, draftOffers,
  draftStore, draftText, editCardNote, editNote, esc, fmtFull, listedStore, localStore, LS_PREFIX, sessionEndNote,
  setBubbleOpen, USER_ID */

// Under the page's prefix, where the workspace also looks for what was kept of a
// snippet that is gone.
const drafts = draftStore(listedStore(LS_PREFIX));
const sessionEnd = sessionEndNote(localStore(''));

function differsFrom(text, stored) {
  return text.trim() !== String(stored || '').trim();
}

// What the open item's editors and answer fields hold that is not stored.
function unsavedParts() {
  const it = detailId ? BY[detailId] : null;
  const parts = {};
  if (!it) return parts;
  const noteArea = $('dnote') && $('dnote').querySelector('textarea');
  if (noteArea && differsFrom(noteArea.value, it.note)) parts.note = noteArea.value;
  document.querySelectorAll('#dannos .acard[data-anno] textarea, .anno-bubble[data-anno] .ab-ta').forEach(function (area) {
    const id = area.closest('[data-anno]').getAttribute('data-anno');
    const a = annoById(id);
    if (a && differsFrom(area.value, a.note)) parts['anno:' + id] = area.value;
  });
  document.querySelectorAll('.anno-bubble[data-anno] .ab-reply input').forEach(function (input) {
    if (input.value.trim()) parts['reply:' + input.closest('[data-anno]').getAttribute('data-anno')] = input.value;
  });
  return parts;
}

// The client's hook on a 401 or 419: the page stays, and a reload leads to the login page.
function keepTypedText() {
  const parts = unsavedParts();
  const texts = detailId && Object.keys(parts).length ? [draftText(detailId, BY[detailId], parts)] : [];
  sessionEnd.mark(drafts.keepAll(USER_ID, texts));
}

const DRAFT_LOOK = {
  esc: esc,
  when: fmtFull,
  buttons: ['btn primary', 'btn'],
  act: function (what) { return 'data-draft="' + what + '"'; },
};

// The offers at the top of the reader, one for each set kept of the item.
function itemDraftsHtml(it) {
  const offers = draftOffers(drafts.sets(USER_ID, it.id), DRAFT_LABELS.dictionary);
  if (!offers.length) return '';
  return '<div id="draft-offer">' + offers.map(function (offer) { return draftOfferHtml(offer, DRAFT_LOOK, null); }).join('') + '</div>';
}

// Puts each text of the set back where it was typed; nothing is sent. A restored field
// carries data-draft and data-kept, so that its part is dropped once it is saved.
function restoreDraft(it, key) {
  const set = drafts.find(key);
  if (!set) return;
  Object.keys(set.parts).forEach(function (name) {
    const text = String(set.parts[name]);
    const id = name.slice(name.indexOf(':') + 1);
    let field = null;
    if (name === 'note') {
      editNote(it);
      field = $('dnote').querySelector('textarea');
    } else if (name.startsWith('anno:') && annoById(id)) {
      const card = document.querySelector('#dannos .acard[data-anno="' + CSS.escape(id) + '"]');
      if (card) editCardNote(card, annoById(id));
      field = card && card.querySelector('textarea');
    } else if (name.startsWith('reply:') && BUBBLES.get(id)) {
      setBubbleOpen(id, true);
      field = BUBBLES.get(id).el.querySelector('.ab-reply input');
    }
    if (!field) return;
    field.value = text;
    field.setAttribute('data-draft', name);
    field.setAttribute('data-kept', key);
  });
}

function bindDraftOffer(it) {
  const offers = $('draft-offer');
  if (!offers) return;
  offers.addEventListener('click', function (ev) {
    const btn = ev.target.closest('[data-draft]');
    if (!btn) return;
    const key = draftKeyAt(btn);
    if (btn.getAttribute('data-draft') === 'restore') restoreDraft(it, key);
    else declineOffer(drafts, key, DRAFT_LABELS.dictionary);
    btn.closest('.draft-offer').remove();
    if (!offers.querySelector('.draft-offer')) offers.remove();
  });
}

// After a field's text was saved: its kept part, when it was restored, is done.
function draftSaved(field) {
  const name = field && field.getAttribute('data-draft');
  const key = field && field.getAttribute('data-kept');
  if (name && key) drafts.drop(key, [name]);
}
