// The attachment block of an article: cards, the viewer, insert and delete; the
// article's "+ 附件" upload; and writing references into an article's editor.
/* global api, ATT_MAX, attMarkdown, bindDragUpload, el, escapeHtml, fillEditor, fmtSize, insertIntoEditor,
  load, prepImage, renderSidebar, renderWorkspace, state, toast, uploadOneAttachment */

const ATT_ACCEPT = '.jpg,.jpeg,.png,.gif,.webp,.bmp,.mp4,.webm,.mov,.mp3,.wav,.m4a,.pdf,.txt,.md,.csv,.json,.zip';
const ATT_MISSING_TIP = 'uploads/ 里找不到这个文件（记录还在）。把备份的 data/uploads/ 放回原位即可恢复，不用重新导入';

function attKind(a) {
  const mime = String(a.mime || '');
  if (mime.startsWith('image/')) return 'image';
  if (mime.startsWith('video/')) return 'video';
  if (mime.startsWith('audio/')) return 'audio';
  return 'file';
}

function attIconOf(a) {
  const mime = String(a.mime || '');
  if (mime === 'application/pdf') return 'PDF';
  if (mime === 'application/zip') return 'ZIP';
  if (mime === 'application/json') return 'JSON';
  if (mime.startsWith('text/')) return 'TXT';
  return a.ext ? String(a.ext).toUpperCase() : 'FILE';
}

function attUrl(a) {
  return a.url || 'api.php?action=file&id=' + encodeURIComponent(a.id);
}

function attThumbHtml(a) {
  const url = escapeHtml(attUrl(a));
  const kind = attKind(a);
  if (kind === 'image') return '<img loading="lazy" src="' + url + '" alt="' + escapeHtml(a.filename) + '">';
  if (kind === 'video') return '<video muted preload="metadata" src="' + url + '"></video><span class="att-play">▶</span>';
  if (kind === 'audio') return '<span class="att-word">♪ ' + escapeHtml(attIconOf(a)) + '</span>';
  return '<span class="att-word">' + escapeHtml(attIconOf(a)) + '</span>';
}

function attCardHtml(a) {
  return '<div class="att' + (a.missing ? ' miss' : '') + '" data-id="' + escapeHtml(a.id) + '">' +
    '<div class="att-thumb" data-att="view">' + attThumbHtml(a) + '</div>' +
    '<div class="att-name" title="' + escapeHtml(a.filename) + '">' + escapeHtml(a.filename) + '</div>' +
    (a.missing ? '<div class="att-miss" title="' + escapeHtml(ATT_MISSING_TIP) + '">⚠ 文件缺失</div>' : '') +
    '<div class="att-foot"><span class="att-meta">' + escapeHtml(attIconOf(a)) + ' · ' + fmtSize(Number(a.size) || 0) + '</span>' +
    '<button type="button" class="att-ins" data-att="insert" title="插入到正文">↳ 插入</button></div>' +
    '<button type="button" class="att-del" data-att="del" title="删除附件">×</button></div>';
}

function attsBlockHtml(atts) {
  const limit = ATT_MAX / 1024 / 1024;
  let html = '<div class="atts"><div class="atts-head"><span class="atts-title">附件 attachments</span>' +
    '<span class="atts-count">' + atts.length + '</span>';
  if (!atts.length) {
    return html + '<span class="atts-tip">支持图片 / 视频 / 音频 / PDF / 压缩包，单个上限 ' + limit + 'MB · 大图自动压缩</span></div>' +
      '<div class="atts-empty">还没有附件 · 点右上角「+ 附件」上传</div></div>';
  }
  return html + '</div><div class="atts-grid">' + atts.map(attCardHtml).join('') + '</div></div>';
}

function bindAttachments(it, article) {
  const block = article.querySelector('.atts');
  if (!block) return;
  block.addEventListener('click', function (ev) {
    const btn = ev.target.closest('[data-att]');
    const card = btn ? btn.closest('.att') : null;
    const a = card ? (it.attachments || []).find(function (x) { return x.id === card.getAttribute('data-id'); }) : null;
    if (!a) return;
    const what = btn.getAttribute('data-att');
    if (what === 'view') openAttViewer(a);
    else if (what === 'insert') insertIntoArticle(it, attMarkdown(a));
    else if (what === 'del') deleteAttachment(it, a, card);
  });
}

// Redraws the workspace where it stands.
function redrawInPlace() {
  const ws = el('workspace');
  const top = ws.scrollTop;
  renderWorkspace();
  ws.scrollTop = top;
}

async function deleteAttachment(it, a, card) {
  if (!confirm('删除附件「' + a.filename + '」？删除后无法恢复')) return;
  card.classList.add('busy');
  try {
    await api('att_del', { id: a.id });
  } catch (err) {
    card.classList.remove('busy');
    toast('删除失败：' + err.message);
    return;
  }
  it.attachments = (it.attachments || []).filter(function (x) { return x.id !== a.id; });
  redrawInPlace();
  toast('已删除附件');
}

// ---- Viewer -------------------------------------------------------------------------

function attViewerMediaHtml(a) {
  const url = escapeHtml(attUrl(a));
  const kind = attKind(a);
  if (kind === 'image') return '<img class="av-media" src="' + url + '" alt="' + escapeHtml(a.filename) + '">';
  if (kind === 'video') return '<video class="av-media" controls autoplay src="' + url + '"></video>';
  if (kind === 'audio') return '<audio class="av-media" controls autoplay src="' + url + '"></audio>';
  return '';
}

function openAttViewer(a) {
  closeAttViewer();
  const layer = document.createElement('div');
  layer.id = 'att-viewer';
  layer.className = 'att-viewer';
  layer.innerHTML = '<button type="button" class="av-close" title="关闭（Esc）">×</button>' + attViewerMediaHtml(a) +
    '<div class="av-line">' + escapeHtml(a.filename) + ' · ' + fmtSize(Number(a.size) || 0) +
    ' <a href="' + escapeHtml(attUrl(a)) + '" download="' + escapeHtml(a.filename) + '">下载</a></div>';
  layer.addEventListener('click', function (ev) {
    if (ev.target === layer || ev.target.closest('.av-close')) closeAttViewer();
  });
  document.body.appendChild(layer);
}

function closeAttViewer() {
  const layer = el('att-viewer');
  if (!layer) return false;
  layer.remove();
  return true;
}

// ---- Uploads --------------------------------------------------------------------------

// The files the user picks in one of the page's hidden file inputs.
function chooseFiles(inputId) {
  const input = el(inputId);
  return new Promise(function (resolve) {
    input.value = '';
    input.onchange = function () { resolve(Array.from(input.files || [])); };
    input.click();
  });
}

function uploadProgress(name) {
  return function (sent, total) {
    const pct = total ? Math.floor(sent * 100 / total) : 0;
    toast('正在上传 ' + name + ' … ' + fmtSize(sent) + ' / ' + fmtSize(total) + '（' + pct + '%）');
  };
}

// Uploads in order; reports what went up, what was saved by compression and the
// first failure. Returns the new attachments.
async function uploadAttachments(it, files) {
  const done = [];
  const errors = [];
  let compressed = 0;
  let saved = 0;
  for (const f of files) {
    const prepared = await prepImage(f);
    if (prepared.saved > 0) {
      compressed++;
      saved += prepared.saved;
    }
    const file = prepared.file;
    if (file.size > ATT_MAX) {
      errors.push(f.name + '（超过 ' + ATT_MAX / 1024 / 1024 + 'MB）');
      continue;
    }
    try {
      done.push(await uploadOneAttachment(it, file, file.name, uploadProgress(file.name)));
    } catch (err) {
      errors.push(f.name + '（' + err.message + '）');
      if (err.fatal) break;
    }
  }
  redrawInPlace();
  const parts = ['已上传 ' + done.length + ' 个附件'];
  if (saved > 0) parts.push('压缩 ' + compressed + ' 张 · 省 ' + fmtSize(saved));
  if (errors.length) parts.push('失败 ' + errors.length + ' 个：' + errors[0]);
  toast(parts.join(' · '));
  return done;
}

async function pickAttachments(it) {
  const files = await chooseFiles('att-file');
  if (files.length) await uploadAttachments(it, files);
}

// ---- Writing into an article ------------------------------------------------------------

// Shows the article's editor, opening the article in edit mode first when it is not,
// so that nothing is written into a hidden form and lost.
function showEditorOf(it) {
  if (state.editingId !== it.id) {
    state.editingId = it.id;
    fillEditor(it);
  }
  if (state.activeId !== it.id) {
    state.activeId = it.id;
    renderSidebar();
  }
  if (el('editor').hidden) renderWorkspace();
}

function insertIntoArticle(it, text) {
  showEditorOf(it);
  insertIntoEditor(text);
}

async function uploadAndInsert(it, files) {
  const done = await uploadAttachments(it, files);
  if (!done.length) return;
  insertIntoArticle(it, done.map(attMarkdown).join('\n'));
  toast('已插入 ' + done.length + ' 个附件到正文');
}

// ---- Maintenance (buttons of the account panel) -------------------------------------------

async function reloadAndRedraw() {
  await load();
  renderSidebar();
  redrawInPlace();
}

async function checkAttachments() {
  let r;
  try {
    r = await api('att_check');
  } catch (err) {
    toast('检查失败：' + err.message);
    return;
  }
  const missing = Array.isArray(r.missing) ? r.missing : [];
  if (!r.total) return toast('还没有附件，没什么可检查的');
  if (!missing.length) return toast('✔ ' + r.total + ' 个附件的文件都在：' + r.dir);
  console.warn('附件文件缺失', missing);
  toast('⚠ ' + missing.length + ' / ' + r.total + ' 个附件的文件不在 uploads/ —— 把 data/uploads/ 拷到 ' + r.dir + ' 即可，不用重新导入');
  try {
    await reloadAndRedraw();
  } catch (err) {
    // the report stands; the signs show with the next load
  }
}

async function repairAttachments() {
  if (!confirm('扫描所有正文里的附件引用，把 uploads/ 里能找到、但库里没记录的文件接回去？\n\n（只新增缺失的附件记录，不会改你的正文）')) return;
  let r;
  try {
    r = await api('att_repair', {});
  } catch (err) {
    toast('修复失败：' + err.message);
    return;
  }
  const missing = Array.isArray(r.missing) ? r.missing : [];
  if (!r.checked) return toast('正文里没有引用任何附件');
  if (r.repaired > 0) {
    console.info('附件修复', r);
    try {
      await reloadAndRedraw();
    } catch (err) {
      // the repaired rows show with the next load
    }
    return toast('✔ 修好了 ' + r.repaired + ' 个附件（共引用 ' + r.checked + ' 个）' + (missing.length ? '，还有 ' + missing.length + ' 个文件找不到' : ''));
  }
  if (missing.length) {
    console.warn('附件文件找不到', missing, r.searched);
    return toast('引用 ' + r.checked + ' 个附件，但 uploads/ 里一个都没找到 —— 把文件拷到 ' + r.dir);
  }
  toast('附件记录都是齐的，不用修');
}

function bindAttachmentUi() {
  el('att-file').setAttribute('accept', ATT_ACCEPT);
  document.addEventListener('keydown', function (ev) {
    if (ev.key === 'Escape' && closeAttViewer()) ev.stopPropagation();
  }, true);
  bindDragUpload();
}
