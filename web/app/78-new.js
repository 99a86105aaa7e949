// The new-snippet dialog: every field may stay empty (title and group then come
// from the date), and files dropped or pasted into it fill its content.
/* global api, chooseLang, closeModal, DOC_EXTS, el, escapeHtml, fileExt, fillGroupLists, fmtParts, focusSoon,
  htmlFileToMarkdown, importMdFile, MD_EXTS, officeToMarkdown, openModal, pad2, redrawAfterChange, revealRow,
  splitTags, squeezeBlankLines, state, toast */

const NEW_TEXT_EXTS = MD_EXTS.concat(['txt', 'text', 'log']);
const WEEKDAY_CHARS = '日一二三四五六';

// "周六10号": the weekday and the day of the month, in the display zone.
function defaultNewTitle(ms) {
  const now = ms === undefined ? Date.now() : ms;
  const p = fmtParts(now, { weekday: 'short', day: 'numeric' });
  const weekday = String(p.weekday || '').replace('周', '') || WEEKDAY_CHARS[new Date(now).getDay()];
  return '周' + weekday + Number(p.day) + '号';
}

// "2026年 / 10月": the year as parent group, the month as child.
function defaultNewGroup(ms) {
  const p = fmtParts(ms === undefined ? Date.now() : ms, { year: 'numeric', month: 'numeric' });
  return p.year + '年 / ' + Number(p.month) + '月';
}

function localClockDigits() {
  const d = new Date();
  return pad2(d.getHours()) + pad2(d.getMinutes()) + pad2(d.getSeconds());
}

// A preview of the server's rule: a taken title in the group gets the time appended.
function paintNewTitleHint() {
  const title = el('np-title').value.trim() || defaultNewTitle();
  const group = el('np-group').value.trim() || defaultNewGroup();
  const lower = title.toLowerCase();
  const taken = state.items.some(function (it) {
    return String(it.group || '').trim() === group && String(it.title || '').trim().toLowerCase() === lower;
  });
  const hint = el('np-title-hint');
  hint.hidden = !taken;
  hint.innerHTML = taken
    ? '⚠ 分组「' + escapeHtml(group) + '」里已经有同名文章：保存时会自动改成 <b>' + escapeHtml(title + '-' + localClockDigits()) + '</b>'
    : '';
}

// What runs once the dialog's snippet is created, when the dialog was filled with a
// kept text (which then goes), else null.
let newCreated = null;

function openNew() {
  newCreated = null;
  ['np-title', 'np-group', 'np-tags', 'np-content'].forEach(function (id) { el(id).value = ''; });
  chooseLang(el('np-lang'), 'php');
  el('np-title').placeholder = '留空默认「' + defaultNewTitle() + '」';
  el('np-group').placeholder = '留空默认「' + defaultNewGroup() + '」';
  el('np-content').classList.remove('drag-over');
  const hint = el('np-title-hint');
  hint.hidden = true;
  hint.innerHTML = '';
  openModal('modal-new');
  focusSoon('np-title', 50);
}

// The dialog filled with {title, group, lang, tags, content}; `created` runs once the
// snippet is created. Nothing is sent until the user creates it.
function openNewFilled(fields, created) {
  openNew();
  el('np-title').value = fields.title;
  el('np-group').value = fields.group;
  chooseLang(el('np-lang'), fields.lang);
  el('np-tags').value = fields.tags;
  el('np-content').value = fields.content;
  paintNewTitleHint();
  newCreated = created;
}

function closeNew() {
  closeModal('modal-new');
}

async function saveNew() {
  const btn = el('np-save');
  btn.disabled = true;
  const now = Date.now();
  const body = {
    title: el('np-title').value.trim() || defaultNewTitle(now),
    group: el('np-group').value.trim() || defaultNewGroup(now),
    lang: el('np-lang').value || 'plaintext',
    tags: splitTags(el('np-tags').value),
    content: el('np-content').value,
  };
  try {
    const reply = await api('save', body);
    const created = newCreated;
    newCreated = null;
    if (created) created();
    const item = reply.item;
    item.attachments = [];
    state.items.unshift(item);
    state.activeId = item.id;
    closeNew();
    fillGroupLists();
    redrawAfterChange();
    revealRow(item.id);
    toast(reply.titleAdjusted ? '同组已有同名，已自动改名为「' + item.title + '」' : '已创建');
  } catch (err) {
    toast('创建失败：' + err.message);
  } finally {
    btn.disabled = false;
  }
}

// ---- Files into the content ----------------------------------------------------------

function fromLine(name) {
  return '<!-- 来自 ' + name + ' -->\n';
}

// The Markdown a file gives, or null for a kind the dialog does not take.
async function newFileMarkdown(f) {
  const ext = fileExt(f.name);
  if (NEW_TEXT_EXTS.includes(ext)) return importMdFile(f);
  if (DOC_EXTS.includes(ext)) return fromLine(f.name) + await officeToMarkdown(f);
  if (ext === 'html' || ext === 'htm') return fromLine(f.name) + squeezeBlankLines(htmlFileToMarkdown(await f.text())).trim();
  return null;
}

function appendNewContent(text) {
  const box = el('np-content');
  box.value = box.value.trim() ? box.value.replace(/\s+$/, '') + '\n\n' + text : text;
}

async function takeNewFiles(files) {
  let taken = 0;
  const refused = [];
  for (const f of files) {
    try {
      const md = await newFileMarkdown(f);
      if (md === null) {
        refused.push(f.name);
        continue;
      }
      if (md) appendNewContent(md);
      taken++;
    } catch (err) {
      refused.push(f.name + '（' + err.message + '）');
    }
  }
  const title = el('np-title');
  if (taken && !title.value) {
    title.value = files[0].name.replace(/\.[^.]*$/, '');
    paintNewTitleHint();
  }
  let report = '已把 ' + taken + ' 个文件放进正文' + (refused.length ? '，' + refused.length + ' 个不支持' : '');
  if (refused.length) report += '\n不支持：' + refused.slice(0, 3).join('、') + '（仅 md / txt / html / docx / xlsx / xls）';
  toast(report);
}

function carriesFiles(ev) {
  return !!ev.dataTransfer && Array.from(ev.dataTransfer.types || []).includes('Files');
}

// Drags with files stop here: they never reach the page's own drop handling, so
// a file dropped on the dialog never lands in the open editor.
function bindNewDropZone() {
  const modal = el('modal-new');
  const box = el('np-content');
  let depth = 0;
  const hold = function (ev) {
    if (!carriesFiles(ev)) return false;
    ev.preventDefault();
    ev.stopPropagation();
    return true;
  };
  modal.addEventListener('dragenter', function (ev) {
    if (!hold(ev)) return;
    depth++;
    box.classList.add('drag-over');
  });
  modal.addEventListener('dragover', function (ev) {
    if (hold(ev)) ev.dataTransfer.dropEffect = 'copy';
  });
  modal.addEventListener('dragleave', function (ev) {
    if (!hold(ev)) return;
    depth = Math.max(0, depth - 1);
    if (!depth) box.classList.remove('drag-over');
  });
  modal.addEventListener('drop', function (ev) {
    if (!hold(ev)) return;
    depth = 0;
    box.classList.remove('drag-over');
    takeNewFiles(Array.from(ev.dataTransfer.files));
  });
  box.addEventListener('paste', function (ev) {
    const files = ev.clipboardData ? Array.from(ev.clipboardData.files || []) : [];
    if (!files.length) return;
    ev.preventDefault();
    ev.stopPropagation();
    takeNewFiles(files);
  });
}

function bindNewDialog() {
  el('np-save').addEventListener('click', saveNew);
  el('np-cancel').addEventListener('click', closeNew);
  el('np-title').addEventListener('input', paintNewTitleHint);
  el('np-group').addEventListener('input', paintNewTitleHint);
  bindNewDropZone();
}
