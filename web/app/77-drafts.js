// What was typed and never reached the server because the session had ended: kept in
// this browser for the user and the snippet when a request meets 401 or 419, and
// offered back when the snippet is opened again. A kept text whose snippet is gone (the
// board's and the dictionary's too) is offered above the workspace, to be saved as a new
// snippet. Nothing is saved behind the user's back: restoring puts the text into the
// editor, the annotation pop-up or the new-snippet dialog only.
/* global currentUser, declineOffer, DICTIONARY_PREFIX, DRAFT_LABELS, draftKeyAt, draftNewer, draftOfferHtml,
  draftOffers, draftPartKind, draftStore, draftText, el, escapeHtml, fillEditor, fillEditorFields, fmtFull,
  itemById, listedStore, localStore, LS_PREFIX, openNewFilled, renderWorkspace, reopenAnno, sessionEndNote, state,
  unsavedAnno, unsavedEditor */

const drafts = draftStore(listedStore(LS_PREFIX));
const dictionaryDrafts = draftStore(listedStore(DICTIONARY_PREFIX));
const sessionEnd = sessionEndNote(localStore(''));

// The action client's and the uploads' hook, run before the page leaves.
function keepTypedText() {
  if (!currentUser) return;
  const texts = [];
  const editor = unsavedEditor();
  if (editor) texts.push(draftText(editor.id, editor, { editor: editor.fields }));
  const anno = unsavedAnno();
  if (anno) texts.push(draftText(anno.snippetId, itemById(anno.snippetId), { anno: anno }));
  sessionEnd.mark(drafts.keepAll(currentUser.id, texts));
}

function dropDraft(key, names) {
  drafts.drop(key, names);
}

const DRAFT_LOOK = {
  esc: escapeHtml,
  when: fmtFull,
  buttons: ['tb-btn tb-primary', 'tb-btn'],
  act: function (what) { return 'data-act="draft-' + what + '"'; },
};

// The offers above the article, one for each set kept of it. The editor's text tells
// when the snippet changed after it was typed: saving it replaces that change.
function articleDraftsHtml(it) {
  if (!currentUser) return '';
  return draftOffers(drafts.sets(currentUser.id, it.id), DRAFT_LABELS.workspace).map(function (offer) {
    return draftOfferHtml(offer, DRAFT_LOOK, offer.set.parts.editor ? draftNewer(offer.set, it.updatedAt) : null);
  }).join('');
}

// The editor's text first (the article gives way to the editor); a kept annotation is
// offered again once the editor is left.
function restoreDraft(it, btn) {
  const set = drafts.find(draftKeyAt(btn));
  if (!set) return renderWorkspace();
  if (set.parts.editor) {
    state.editingId = it.id;
    fillEditor(it);
    fillEditorFields(it, set.parts.editor, set.key);
    renderWorkspace();
  } else if (set.parts.anno) {
    reopenAnno(it, el('snippet'), set.parts.anno, set.key);
  }
}

// Only what the workspace offered goes: a note the board kept in the same set stays.
function declineDraft(it, btn) {
  declineOffer(drafts, draftKeyAt(btn), DRAFT_LABELS.workspace);
  renderWorkspace();
}

// ---- Kept text of snippets that are gone ----------------------------------------------

// The other pages' texts are named with the page they were typed on.
function labelsOn(page, labels) {
  const out = {};
  Object.keys(labels).forEach(function (kind) { out[kind] = page + labels[kind]; });
  return out;
}

const ORPHAN_SOURCES = [
  { drafts: drafts, labels: Object.assign({}, DRAFT_LABELS.workspace, labelsOn('看板', DRAFT_LABELS.board)) },
  { drafts: dictionaryDrafts, labels: labelsOn('字典', DRAFT_LABELS.dictionary) },
];

// The texts on offer above the workspace: {drafts, set, name, label}, one per part.
let orphansShown = [];

function orphanTexts() {
  if (!currentUser) return [];
  const have = new Set(state.items.map(function (it) { return it.id; }));
  const out = [];
  ORPHAN_SOURCES.forEach(function (source) {
    source.drafts.all(currentUser.id).forEach(function (set) {
      if (have.has(set.id)) return;
      Object.keys(set.parts).forEach(function (name) {
        const label = source.labels[draftPartKind(name)];
        if (label) out.push({ drafts: source.drafts, set: set, name: name, label: label });
      });
    });
  });
  return out;
}

function orphanHtml(t, i) {
  const at = t.set.at ? '（' + escapeHtml(fmtFull(t.set.at)) + '）' : '';
  return '<div class="draft-offer" role="status" data-orphan="' + i + '"><span>' +
    (t.set.title ? '片段「' + escapeHtml(t.set.title) + '」' : '所在的片段') + '已经不在了，登录失效前没保存的' + t.label +
    '还暂存在这个浏览器里' + at + '，可以存为新片段。</span>' +
    '<button type="button" class="tb-btn tb-primary" data-orphan-act="new">存为新片段</button>' +
    '<button type="button" class="tb-btn" data-orphan-act="drop">放弃</button></div>';
}

// Draws the offers of kept text whose snippet the workspace no longer has, at the top
// of the workspace (nothing when there is none).
function renderOrphanDrafts() {
  orphansShown = orphanTexts();
  let box = el('draft-orphans');
  if (!orphansShown.length) {
    if (box) box.remove();
    return;
  }
  if (!box) {
    box = document.createElement('div');
    box.id = 'draft-orphans';
    box.className = 'draft-orphans';
    box.addEventListener('click', onOrphanClick);
    el('workspace').prepend(box);
  }
  box.innerHTML = orphansShown.map(orphanHtml).join('');
}

// The new-snippet dialog's fields for a kept text: the editor's as typed, any other
// text as Markdown content under the title its snippet had.
function orphanSnippet(t) {
  const value = t.set.parts[t.name];
  if (t.name === 'editor' && value && typeof value === 'object') {
    return {
      title: String(value.title || ''), group: String(value.group || ''), lang: String(value.lang || 'plaintext'),
      tags: String(value.tags || ''), content: String(value.content || ''),
    };
  }
  const text = value && typeof value === 'object' ? value.note : value;
  return { title: t.set.title, group: '', lang: 'markdown', tags: '', content: String(text || '') };
}

function onOrphanClick(ev) {
  const btn = ev.target.closest('[data-orphan-act]');
  const t = btn ? orphansShown[Number(btn.closest('[data-orphan]').getAttribute('data-orphan'))] : null;
  if (!t) return;
  const drop = function () {
    t.drafts.drop(t.set.key, [t.name]);
    renderOrphanDrafts();
  };
  if (btn.getAttribute('data-orphan-act') === 'new') openNewFilled(orphanSnippet(t), drop);
  else drop();
}
