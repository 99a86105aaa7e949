// What was typed and never reached the server because the session had ended: kept in
// this browser for the user and the snippet when a request meets 401 or 419, and
// offered back when the snippet is opened again. Nothing is saved behind the user's
// back: restoring puts the text into the editor (or the annotation pop-up) only.
/* global currentUser, draftStore, el, escapeHtml, fillEditor, fillEditorFields, fmtFull, localStore, lsStore,
  renderWorkspace, reopenAnno, sessionEndNote, state, unsavedAnno, unsavedEditor */

const drafts = draftStore(lsStore);
const sessionEnd = sessionEndNote(localStore(''));

// The action client's and the uploads' hook, run before the page leaves.
function keepTypedText() {
  if (!currentUser) return;
  const user = currentUser.id;
  const editor = unsavedEditor();
  const anno = unsavedAnno();
  const keptEditor = !!editor && drafts.keep(user, editor.id, { editor: editor.fields });
  const keptAnno = !!anno && drafts.keep(user, anno.snippetId, { anno: anno });
  sessionEnd.mark(keptEditor || keptAnno);
}

function keptDraft(id) {
  return currentUser ? drafts.parts(currentUser.id, id) : {};
}

function dropDraft(id, names) {
  if (currentUser) drafts.drop(currentUser.id, id, names);
}

const DRAFT_PART_LABELS = { editor: '正文（标题、分组、语言、标签）', anno: '一条批注' };

// The offer above the article, when something of it was kept.
function draftOfferHtml(it) {
  const names = Object.keys(keptDraft(it.id)).filter(function (n) { return DRAFT_PART_LABELS[n]; });
  if (!names.length) return '';
  const at = currentUser ? drafts.at(currentUser.id, it.id) : null;
  return '<div class="draft-offer" role="status"><span>登录失效前没保存的内容暂存在这个浏览器里' +
    (at ? '（' + escapeHtml(fmtFull(at)) + '）' : '') + '：' + names.map(function (n) { return DRAFT_PART_LABELS[n]; }).join('、') +
    '。</span><button type="button" class="tb-btn tb-primary" data-act="draft-restore">恢复未保存的内容</button>' +
    '<button type="button" class="tb-btn" data-act="draft-drop">放弃</button></div>';
}

// The editor's text first (the article gives way to the editor); a kept annotation is
// offered again once the editor is left.
function restoreDraft(it) {
  const kept = keptDraft(it.id);
  if (kept.editor) {
    state.editingId = it.id;
    fillEditor(it);
    fillEditorFields(it, kept.editor);
    renderWorkspace();
  } else if (kept.anno) {
    reopenAnno(it, el('snippet'), kept.anno);
  }
}

function declineDraft(it) {
  dropDraft(it.id);
  renderWorkspace();
}
