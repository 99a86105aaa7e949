// The annotations listed: the open article's list with replies, and the overview
// of every annotation, each able to jump to the place in the text.
/* global activeItem, AnnoAnchor, annoById, annoPlaceLabel, api, bindAnnoPop, closeModal, dropAnnoTree, el,
  escapeHtml, fmtFull, isComposingKey, isModalOpen, isOwnAnno, itemById, openAnnoPop, openModal,
  refreshAnnotations, renderSidebar, renderWorkspace, repliesOf, state, textOrder, toast, topAnnosOf */

const ANNO_FLASH_MS = 1600;

function annoListOrder(a, b) {
  return (Number(a.blockIndex) - Number(b.blockIndex)) || (Number(a.lineNo) - Number(b.lineNo)) ||
    textOrder(a.createdAt, b.createdAt);
}

function annoStyle(a) {
  return ' style="--anno-c:' + AnnoAnchor.colorOf(a.color) + '"';
}

function quoteHtml(a, max) {
  const quote = String(a.quoteText || '').trim();
  if (a.kind !== 'quote' || !quote) return '';
  return '<div class="an-quote">“' + escapeHtml(Array.from(quote).slice(0, max).join('')) + '”</div>';
}

function noteText(a) {
  return String(a.note || '').trim() || '（未填文字）';
}

function annoReplyHtml(r) {
  return '<div class="an-reply" data-id="' + escapeHtml(r.id) + '"><span class="an-reply-text">' + escapeHtml(r.note) + '</span>' +
    '<span class="an-by">' + escapeHtml(r.author || '匿名') + ' · ' + escapeHtml(fmtFull(r.createdAt)) + '</span>' +
    (isOwnAnno(r) ? '<button type="button" class="an-btn" data-an="del" data-id="' + escapeHtml(r.id) + '">删除</button>' : '') + '</div>';
}

function annoItemHtml(a) {
  const id = escapeHtml(a.id);
  return '<div class="an-item" data-id="' + id + '"' + annoStyle(a) + '>' +
    '<div class="an-head"><span class="an-place">' + escapeHtml(annoPlaceLabel(a)) + '</span>' +
    '<span class="an-by">' + escapeHtml(a.author || '匿名') + ' · ' + escapeHtml(fmtFull(a.createdAt)) + '</span>' +
    (isOwnAnno(a) ? '<button type="button" class="an-btn" data-an="edit" data-id="' + id + '">编辑</button>' +
      '<button type="button" class="an-btn" data-an="del" data-id="' + id + '">删除</button>' : '') + '</div>' +
    quoteHtml(a, 200) +
    '<div class="an-note" data-an="goto" data-id="' + id + '" title="点击定位到正文">' + escapeHtml(noteText(a)) + '</div>' +
    '<div class="an-replies">' + repliesOf(a.id).map(annoReplyHtml).join('') + '</div>' +
    '<input type="text" class="pk-search an-reply-in" data-id="' + id + '" placeholder="回复…（Enter 提交）" maxlength="2000">' +
    '</div>';
}

function renderAnnoList() {
  const it = activeItem();
  if (!it) return;
  const tops = topAnnosOf(it.id).sort(annoListOrder);
  const replies = state.annotations.filter(function (a) { return a.snippetId === it.id && a.parentId; }).length;
  el('anno-count').textContent = tops.length ? tops.length + ' 条批注' + (replies ? ' · ' + replies + ' 条回复' : '') : '';
  el('anno-list').innerHTML = tops.length
    ? tops.map(annoItemHtml).join('')
    : '<div class="an-empty">本篇还没有批注<br>点代码行号，或选中文字后点「✎ 批注」</div>';
}

function openAnnoList() {
  if (!activeItem()) {
    toast('先打开一个片段');
    return;
  }
  renderAnnoList();
  openModal('modal-anno');
}

// The drawn place of an annotation in the open article (a reply: its parent's).
function annoAnchorEl(a) {
  let top = a;
  while (top && top.parentId) top = annoById(top.parentId);
  if (!top) return null;
  const sel = (top.kind === 'line' ? '.ln.has-anno' : 'mark.anno-hl') + '[data-anno="' + CSS.escape(top.id) + '"]';
  return el('snippet').querySelector(sel);
}

function gotoAnnotation(a, lostMessage) {
  const target = annoAnchorEl(a);
  if (!target) {
    toast(lostMessage || '没能在正文里定位到这里（内容可能已修改）');
    return false;
  }
  closeModal('modal-anno');
  hideAnnoPanel();
  target.scrollIntoView({ behavior: 'smooth', block: 'center' });
  target.classList.add('anno-flash');
  setTimeout(function () { target.classList.remove('anno-flash'); }, ANNO_FLASH_MS);
  return true;
}

async function saveAnnoReply(parentId, input) {
  const note = input.value.trim();
  if (!note) return;
  let reply;
  try {
    reply = await api('anno_save', { kind: 'reply', parentId: parentId, note: note });
  } catch (err) {
    toast('回复失败：' + err.message);
    return;
  }
  state.annotations.push(reply.item);
  if (isModalOpen('modal-anno')) renderAnnoList();
  if (isModalOpen('anno-panel')) renderAnnoPanel();
  toast('已回复');
}

async function delAnnoById(id) {
  const a = annoById(id);
  if (!a) return;
  const isReply = !!a.parentId;
  if (!confirm(isReply ? '删除这条回复？' : '删除这条批注（含其下的所有回复）？')) return;
  try {
    await api('anno_del', { id: id });
  } catch (err) {
    toast('删除失败：' + err.message);
    return;
  }
  dropAnnoTree(id);
  refreshAnnotations();
  toast(isReply ? '回复已删除' : '批注已删除');
}

function bindAnnoList() {
  el('btn-anno').addEventListener('click', openAnnoList);
  el('anno-close').addEventListener('click', function () { closeModal('modal-anno'); });
  const list = el('anno-list');
  list.addEventListener('click', function (ev) {
    const btn = ev.target.closest('[data-an]');
    if (!btn) return;
    const a = annoById(btn.getAttribute('data-id'));
    if (!a) return;
    const what = btn.getAttribute('data-an');
    if (what === 'goto') gotoAnnotation(a);
    else if (what === 'del') delAnnoById(a.id);
    else if (what === 'edit') {
      // Measured before the dialog closes, when the button still has a place.
      const at = btn.getBoundingClientRect();
      closeModal('modal-anno');
      openAnnoPop(a, at);
    }
  });
  list.addEventListener('keydown', function (ev) {
    const input = ev.target.closest('.an-reply-in');
    if (!input || ev.key !== 'Enter' || isComposingKey(ev)) return;
    ev.preventDefault();
    saveAnnoReply(input.getAttribute('data-id'), input);
  });
}

// ---- Overview of all annotations ----------------------------------------------------------

function panelPlace(a) {
  return a.parentId ? '回复' : annoPlaceLabel(a);
}

function panelRows(query) {
  const all = state.annotations;
  let rows = all;
  if (query) {
    rows = all.filter(function (a) {
      const it = itemById(a.snippetId);
      return [a.note, a.quoteText, it ? it.title : '', panelPlace(a)].some(function (t) {
        return String(t || '').toLowerCase().includes(query);
      });
    });
  }
  return rows.slice().sort(function (a, b) { return textOrder(b.createdAt, a.createdAt); });
}

function panelRowHtml(a) {
  return '<div class="apn-row" data-id="' + escapeHtml(a.id) + '"' + annoStyle(a) + '>' +
    (a.parentId ? '<div class="apn-kind">↳ 回复</div>' : quoteHtml(a, 280)) +
    '<div class="apn-note">' + escapeHtml(noteText(a)) + '</div>' +
    '<div class="apn-meta">' + escapeHtml(panelPlace(a)) + ' · ' + escapeHtml(fmtFull(a.createdAt)) + '</div></div>';
}

function panelGroupsHtml(rows) {
  const groups = new Map();
  for (const a of rows) {
    if (!groups.has(a.snippetId)) groups.set(a.snippetId, []);
    groups.get(a.snippetId).push(a);
  }
  let html = '';
  groups.forEach(function (list, snippetId) {
    const it = itemById(snippetId);
    html += '<div class="apn-group"><div class="apn-title"><span>' + escapeHtml(it ? it.title : '(片段已删除)') + '</span>' +
      '<span class="apn-n">' + list.length + ' 条</span></div>' + list.map(panelRowHtml).join('') + '</div>';
  });
  return html;
}

function renderAnnoPanel() {
  const query = el('apn-search').value.trim().toLowerCase();
  const total = state.annotations.length;
  const rows = panelRows(query);
  el('apn-count').textContent = query ? rows.length + ' / ' + total + ' 条' : total + ' 条';
  const list = el('apn-list');
  if (!total) list.innerHTML = '<div class="an-empty">还没有任何标注。<br>在详情页点代码行号，或选中文字后点「✎ 批注」即可添加。</div>';
  else if (!rows.length) list.innerHTML = '<div class="an-empty">没有匹配的标注</div>';
  else list.innerHTML = panelGroupsHtml(rows);
}

function openAnnoPanel() {
  el('apn-search').value = '';
  renderAnnoPanel();
  openModal('anno-panel');
  el('apn-search').focus();
}

function hideAnnoPanel() {
  closeModal('anno-panel');
}

function openAnnoFromPanel(a) {
  hideAnnoPanel();
  if (!itemById(a.snippetId)) {
    toast('所属片段已删除');
    return;
  }
  state.editingId = null;
  state.activeId = a.snippetId;
  renderSidebar();
  renderWorkspace();
  setTimeout(function () { gotoAnnotation(a, '没能在正文里定位到该处（内容可能已修改）'); }, 80);
}

function bindAnnoPanel() {
  el('btn-annos').addEventListener('click', openAnnoPanel);
  el('apn-search').addEventListener('input', renderAnnoPanel);
  el('apn-list').addEventListener('click', function (ev) {
    const row = ev.target.closest('.apn-row');
    const a = row ? annoById(row.getAttribute('data-id')) : null;
    if (a) openAnnoFromPanel(a);
  });
}

function bindAnnotationUi() {
  bindAnnoPop();
  bindAnnoList();
  bindAnnoPanel();
}
