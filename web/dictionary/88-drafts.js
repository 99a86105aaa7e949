// Text typed in the reader (the note, an annotation's text, an answer) that never reached
// the server because the session had ended: kept in this browser for the user and the
// item when a write meets 401 or 419, and offered back when the item is opened again.
// Parts: "note", "anno:" + id (an annotation's text), "reply:" + id (an answer to it).
/* global $, annoById, BUBBLES, BY, detailId, draftStore, editCardNote, editNote, esc, fmtFull, localStore,
  prefs, sessionEndNote, setBubbleOpen, USER_ID */

const drafts = draftStore(prefs);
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
  const kept = !!detailId && Object.keys(parts).length > 0 && drafts.keep(USER_ID, detailId, parts);
  sessionEnd.mark(kept);
}

function dropDraft(id, names) {
  drafts.drop(USER_ID, id, names);
}

// The offer at the top of the reader, when something of the item was kept.
function draftOfferHtml(it) {
  const parts = drafts.parts(USER_ID, it.id);
  const names = Object.keys(parts);
  if (!names.length) return '';
  const what = [];
  if ('note' in parts) what.push('备忘');
  if (names.some(function (n) { return n.startsWith('anno:'); })) what.push('批注文字');
  if (names.some(function (n) { return n.startsWith('reply:'); })) what.push('回复');
  const at = drafts.at(USER_ID, it.id);
  return '<div class="draft-offer" id="draft-offer" role="status"><span>登录失效前没保存的内容暂存在这个浏览器里' +
    (at ? '（' + esc(fmtFull(at)) + '）' : '') + '：' + what.join('、') + '。</span>' +
    '<button type="button" class="btn primary" data-draft="restore">恢复未保存的内容</button>' +
    '<button type="button" class="btn" data-draft="drop">放弃</button></div>';
}

// Puts each kept text back where it was typed; nothing is sent. A restored editor carries
// data-draft, so that its part is dropped once it is saved.
function restoreDraft(it) {
  const parts = drafts.parts(USER_ID, it.id);
  Object.keys(parts).forEach(function (name) {
    const text = String(parts[name]);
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
  });
}

function bindDraftOffer(it) {
  const offer = $('draft-offer');
  if (!offer) return;
  offer.addEventListener('click', function (ev) {
    const btn = ev.target.closest('[data-draft]');
    if (!btn) return;
    if (btn.getAttribute('data-draft') === 'restore') restoreDraft(it);
    else dropDraft(it.id);
    offer.remove();
  });
}

// After a field's text was saved: its kept part, when it was restored, is done.
function draftSaved(field) {
  const name = field && field.getAttribute('data-draft');
  if (name && detailId) dropDraft(detailId, [name]);
}
