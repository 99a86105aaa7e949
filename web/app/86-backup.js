// The backup file: export through a download link, import with its questions and
// report, and the three-step clearing of all content by an administrator.
/* global api, closeAccount, closeModal, el, errText, fillGroupLists, fillModal, focusSoon, isPlainObject,
  load, onEnter, openModal, recountTagsLangs, redrawAll, state, toast */

// The server reads at most this much of an import; a larger file is refused here
// before the browser reads it into memory.
const IMPORT_LIMIT = 512 * 1024 * 1024;
const IMPORT_TOO_LARGE = '备份文件过大，未导入任何内容';

let clearStep = 1;

function exportData() {
  const media = el('acc-media-include').checked;
  const link = document.createElement('a');
  link.href = 'api.php?action=export' + (media ? '&media=1' : '');
  link.download = '';
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  const n = state.items.length;
  toast(media ? '正在导出全量备份（含附件文件，体积较大 · ' + n + ' 个片段）'
    : '正在导出全量备份（' + n + ' 个片段 + 批注 / 附件记录 / 留言 / 版本 / 分组 / 站点设置）· 附件文件请连 data/uploads/ 一起拷');
}

function nonEmptyArray(v) {
  return Array.isArray(v) && v.length > 0;
}

// The import body of a parsed backup, or null when it holds no list of snippets.
function importBody(doc) {
  const items = Array.isArray(doc) ? doc : doc && doc.items;
  if (!Array.isArray(items)) return null;
  const obj = Array.isArray(doc) ? {} : doc;
  const body = {
    items: items,
    groups: isPlainObject(obj.groups) ? obj.groups : {},
    annotations: Array.isArray(obj.annotations) ? obj.annotations : [],
  };
  if (isPlainObject(obj.site)) body.site = obj.site;
  for (const key of ['attachments', 'comments', 'revisions', 'events']) {
    if (nonEmptyArray(obj[key])) body[key] = obj[key];
  }
  return body;
}

// "merge", "replace", or null when the user backed out.
function askImportMode() {
  if (confirm('这是全量备份文件（含批注 / 回复 / 分组 / 站点设置）。\n\n点「确定」= 叠加导入（保留现有内容）\n点「取消」= 覆盖还原（先清空现有片段与批注）')) return 'merge';
  return confirm('覆盖还原会删除当前全部片段与批注，确定继续？') ? 'replace' : null;
}

const IMPORT_COUNTS = [
  ['added', ' 个片段'], ['annotations', ' 条批注'], ['replies', ' 条回复'], ['attachments', ' 个附件'],
  ['comments', ' 条留言'], ['revisions', ' 份历史版本'], ['events', ' 条活动记录'], ['groups', ' 个分组星标'], ['site', ' 项站点设置'],
];

function countsText(reply, table) {
  return table.filter(function (c) { return Number(reply[c[0]]) > 0; })
    .map(function (c) { return reply[c[0]] + c[1]; }).join('、');
}

async function readBackup(file) {
  if (file.size > IMPORT_LIMIT) throw new Error(IMPORT_TOO_LARGE);
  const text = await file.text();
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    doc = null;
  }
  const body = importBody(doc);
  if (!body) throw new Error('文件格式不正确');
  return body;
}

async function importData(event) {
  const input = event.target;
  const file = input.files && input.files[0];
  input.value = '';
  if (!file) return;
  let body;
  try {
    body = await readBackup(file);
  } catch (err) {
    toast('导入失败：' + errText(err));
    return;
  }
  const mode = askImportMode();
  if (!mode) return;
  body.mode = mode;
  let reply;
  try {
    reply = await api('import', body);
  } catch (err) {
    toast('导入失败：' + errText(err));
    return;
  }
  try {
    await load();
  } catch (e) {
    // the import stands; the next load shows it
  }
  fillGroupLists();
  redrawAll();
  const counts = countsText(reply, IMPORT_COUNTS);
  toast(counts ? '已' + (mode === 'merge' ? '导入' : '覆盖还原') + ' ' + counts : '没有新内容可导入');
  if (Number(reply.titleAdjusted) > 0) {
    setTimeout(function () { toast(reply.titleAdjusted + ' 篇与库里同组同名，已自动加时分秒'); }, 1200);
  }
  if (Number(reply.mediaSkipped) > 0) {
    setTimeout(function () {
      toast(reply.mediaSkipped + ' 个附件只还原了记录：文件不在 uploads/ —— 把 data/uploads/ 拷过来链接就自动通了');
    }, 1600);
  }
}

// ---- Clearing all content ---------------------------------------------------------------

function clearMarkup() {
  return '<h3>! 危险操作 · 清空全部数据</h3><div class="clear-info" id="clear-info"></div>' +
    '<label class="acc-check"><input type="checkbox" id="clear-files"> 同时删除 uploads/ 里的附件文件</label>' +
    '<label class="np-field" id="clear-typing" hidden><span>输入「清空」以解锁</span><input type="text" id="clear-ok" placeholder="清空" autocomplete="off"></label>' +
    '<div class="modal-foot"><button type="button" class="tb-btn" id="clear-cancel">取消</button>' +
    '<button type="button" class="tb-btn tb-danger" id="clear-next"></button></div>';
}

function clearStepText() {
  if (clearStep === 2) return '删除后 <b>无法恢复</b>。强烈建议先用「导出」备份一份 JSON。';
  if (clearStep === 3) return '最后一次确认：立即 <b>永久清空</b> 全部数据。';
  const annos = Array.isArray(state.annotations) ? state.annotations.length : 0;
  return '你的工作区里有 <b>' + state.items.length + '</b> 个片段、<b>' + annos + '</b> 条批注——这只是你自己账号的数量。' +
    '<br>清空会删除<b>所有账号</b>的片段和批注，连同附件记录、访客留言、历史版本、活动记录和分组列表。' +
    (el('clear-files').checked ? '' : '<br>uploads/ 里的附件文件会保留（备份 JSON 不含图片，删掉的文件无法还原）。') +
    '<br>登录账号和站点设置保留。此操作无法撤销。';
}

function drawClearStep() {
  el('clear-info').innerHTML = '<div class="clear-step">第 ' + clearStep + ' / 3 次确认</div>' + clearStepText();
  const last = clearStep === 3;
  el('clear-typing').hidden = !last;
  const btn = el('clear-next');
  btn.textContent = last ? '清空全部数据' : '继续确认 (' + clearStep + '/3)';
  btn.disabled = last && el('clear-ok').value.trim() !== '清空';
}

function openClear() {
  closeAccount();
  clearStep = 1;
  el('clear-ok').value = '';
  drawClearStep();
  openModal('modal-clear');
}

const CLEAR_COUNTS = [['attachments', ' 个附件'], ['comments', ' 条留言'], ['revisions', ' 份版本'], ['events', ' 条活动记录']];

async function nextClear() {
  if (clearStep < 3) {
    clearStep++;
    drawClearStep();
    if (clearStep === 3) focusSoon('clear-ok', 30);
    return;
  }
  if (el('clear-ok').value.trim() !== '清空') return;
  const btn = el('clear-next');
  const purge = el('clear-files').checked;
  btn.textContent = '清空中…';
  btn.disabled = true;
  let reply;
  try {
    reply = await api('clear_data', { purgeFiles: purge });
  } catch (err) {
    toast('清空失败：' + errText(err));
    drawClearStep();
    return;
  }
  const d = reply.deleted || {};
  state.items = [];
  state.annotations = [];
  state.groupMeta = {};
  state.activeId = null;
  state.editingId = null;
  recountTagsLangs();
  fillGroupLists();
  redrawAll();
  closeModal('modal-clear');
  const parts = [(Number(d.snippets) || 0) + ' 个片段', (Number(d.annotations) || 0) + ' 条标注'];
  const more = countsText(d, CLEAR_COUNTS);
  if (more) parts.push(more);
  toast('已清空：' + parts.join('、') + (purge ? '' : '（附件文件保留在 uploads/）'));
}

function bindBackup() {
  fillModal('modal-clear', clearMarkup());
  el('acc-export').addEventListener('click', exportData);
  el('acc-import').addEventListener('click', function () { el('import-file').click(); });
  el('import-file').addEventListener('change', importData);
  el('acc-clear').addEventListener('click', openClear);
  el('clear-cancel').addEventListener('click', function () { closeModal('modal-clear'); });
  el('clear-next').addEventListener('click', nextClear);
  el('clear-ok').addEventListener('input', drawClearStep);
  onEnter('clear-ok', function () { if (!el('clear-next').disabled) nextClear(); });
  el('clear-files').addEventListener('change', drawClearStep);
}
