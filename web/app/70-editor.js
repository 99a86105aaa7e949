// The editor: the form of the snippet in edit mode, saving it, and leaving it.
/* global bindEditorPaste, bindGutter, dropDraft, el, fillGroupLists, focusSoon, isComposingKey, itemById,
  itemTags, LANGS, openAttPicker, openLinkPicker, persistItem, pickImportDoc, pickImportMd, recountTagsLangs,
  renderSidebar, renderWorkspace, runMdOp, state, syncGutter, toast */

// The editor's own choices; a stored language outside them is offered as well.
const EDITOR_LANGS = Object.keys(LANGS);

function fillLangSelects() {
  const options = EDITOR_LANGS.map(function (code) { return '<option value="' + code + '">' + code + '</option>'; }).join('');
  ['ed-lang', 'np-lang'].forEach(function (id) { el(id).innerHTML = options; });
}

// Quick capture and backups may store languages the list does not have; such a
// language gets an option of its own, so that saving keeps it.
function chooseLang(select, lang) {
  select.querySelectorAll('option.extra').forEach(function (o) { o.remove(); });
  if (!EDITOR_LANGS.includes(lang)) {
    const extra = document.createElement('option');
    extra.className = 'extra';
    extra.value = lang;
    extra.textContent = lang;
    select.appendChild(extra);
  }
  select.value = lang;
}

// Tags as typed: split at commas (also the full-width one), blanks trimmed.
function splitTags(text) {
  return String(text || '').split(/[,，]/).map(function (t) { return t.trim(); }).filter(Boolean);
}

// The kept text the form holds (restored, not yet saved): {id, key} of its snippet and
// its set, else null.
let draftInEditor = null;
// The save on its way: the snippet and the values sent, until the server answers.
let editorSending = null;

function fillEditor(it, focusLine) {
  draftInEditor = null;
  el('ed-title').value = it.title || '';
  el('ed-group').value = it.group || '';
  chooseLang(el('ed-lang'), it.lang || 'plaintext');
  el('ed-tags').value = itemTags(it).join(', ');
  const area = el('ed-content');
  area.value = it.content ? it.content : area.defaultValue;
  area.setSelectionRange(0, 0);
  area.scrollTop = 0;
  state._editLine = focusLine > 1 ? focusLine : null;
  // The form is shown by the render that follows; the title takes the focus then,
  // unless the focus has moved meanwhile.
  if (!state._editLine) focusSoon('ed-title', 0, function () { return !el('editor').hidden; });
  syncGutter(true);
}

// The form's fields as typed, before they are normalised.
function rawEditorFields() {
  return {
    title: el('ed-title').value,
    group: el('ed-group').value,
    lang: el('ed-lang').value,
    tags: el('ed-tags').value,
    content: el('ed-content').value,
  };
}

// Puts kept fields (as rawEditorFields gave them) into the form of the snippet in edit
// mode; `key` names the set they were kept in.
function fillEditorFields(it, fields, key) {
  el('ed-title').value = String(fields.title || '');
  el('ed-group').value = String(fields.group || '');
  chooseLang(el('ed-lang'), String(fields.lang || 'plaintext'));
  el('ed-tags').value = String(fields.tags || '');
  el('ed-content').value = String(fields.content || '');
  draftInEditor = { id: it.id, key: key };
  syncGutter(true);
}

// What the server does not have of the editor: the save on its way, else the form of
// the snippet in edit mode when it differs from the snippet. {id, fields, title,
// updatedAt} (the snippet's as the editor had it) or null.
function unsavedEditor() {
  if (editorSending) return editorSending;
  const it = itemById(state.editingId);
  if (!it) return null;
  const fields = rawEditorFields();
  const stored = {
    title: it.title || '',
    group: it.group || '',
    lang: it.lang || 'plaintext',
    tags: itemTags(it).join(', '),
    content: it.content ? it.content : el('ed-content').defaultValue,
  };
  const typed = Object.keys(stored).some(function (k) { return fields[k] !== stored[k]; });
  return typed ? { id: it.id, fields: fields, title: it.title, updatedAt: it.updatedAt } : null;
}

function readEditorForm() {
  return {
    title: el('ed-title').value.trim() || '未命名',
    group: el('ed-group').value.trim() || '未分组',
    lang: el('ed-lang').value || 'plaintext',
    tags: splitTags(el('ed-tags').value),
    content: el('ed-content').value,
  };
}

function redrawAfterChange() {
  recountTagsLangs();
  renderSidebar();
  renderWorkspace();
}

// The article shows the new text at once; the server's answer follows.
async function saveEditor() {
  const it = itemById(state.editingId);
  if (!it) return;
  const btn = el('btn-save');
  btn.disabled = true;
  editorSending = { id: it.id, fields: rawEditorFields(), title: it.title, updatedAt: it.updatedAt };
  const fromDraft = draftInEditor && draftInEditor.id === it.id ? draftInEditor.key : null;
  Object.assign(it, readEditorForm());
  state.editingId = null;
  redrawAfterChange();
  try {
    const reply = await persistItem(it);
    if (fromDraft) dropDraft(fromDraft, ['editor']);
    if (draftInEditor && draftInEditor.id === it.id) draftInEditor = null;
    fillGroupLists();
    redrawAfterChange();
    if (reply.titleAdjusted) toast('同组已有同名，已自动改名为「' + it.title + '」');
    else toast(reply.changed === false ? '内容未变化' : '已保存');
  } catch (err) {
    toast('保存失败：' + err.message);
    // Back to the form, which still holds what was typed.
    state.editingId = it.id;
    renderWorkspace();
  } finally {
    editorSending = null;
    btn.disabled = false;
  }
}

function cancelEdit() {
  draftInEditor = null;
  state.editingId = null;
  renderWorkspace();
}

// The content's own shortcuts; the workspace's Ctrl+B (sidebar) must not fire here.
const EDITOR_KEYS = { b: 'bold', i: 'italic', k: 'link', '/': 'comment' };

function onEditorKey(ev) {
  if (!(ev.ctrlKey || ev.metaKey) || ev.altKey || isComposingKey(ev)) return;
  const op = EDITOR_KEYS[ev.key.length === 1 ? ev.key.toLowerCase() : ''];
  if (!op) return;
  ev.preventDefault();
  ev.stopPropagation();
  runMdOp(op);
}

// A toolbar button that runs fn, with no arguments.
function bindToolButton(id, fn) {
  el(id).addEventListener('click', function () { fn(); });
}

function bindEditor() {
  el('btn-save').addEventListener('click', saveEditor);
  el('btn-cancel').addEventListener('click', cancelEdit);
  el('ed-bar').addEventListener('click', function (ev) {
    const btn = ev.target.closest('[data-md]');
    if (btn) runMdOp(btn.getAttribute('data-md'));
  });
  el('ed-content').addEventListener('keydown', onEditorKey);
  bindToolButton('btn-insert-link', openLinkPicker);
  bindToolButton('btn-insert-att', openAttPicker);
  bindToolButton('btn-import-doc', pickImportDoc);
  bindToolButton('btn-import-md', pickImportMd);
  bindGutter();
  bindEditorPaste();
}
