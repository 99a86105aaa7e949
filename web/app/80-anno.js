// Annotations in the open article: notes on code lines and on selected text,
// drawn as highlights, written and edited in a small pop-up. Where an annotation
// sits is decided by the shared anchor module (assets/anno-anchor.js), which the
// dictionary page uses as well.
/* global activeItem, AnnoAnchor, api, dropDraft, el, escapeHtml, hideAnnoPanel, isComposingKey, isModalOpen,
  renderAnnoList, renderAnnoPanel, renderWorkspace, state, toast */

const ANNO_COLORS = AnnoAnchor.COLORS;
const ANNO_POP_W = 272;
const ANNO_POP_H = 246;

// The selection the "✎ 批注" button would annotate, until the next mouse-up.
let annoPending = null;
// The annotation the pop-up edits (a draft without id for a new one).
let annoEditing = null;

function annoById(id) {
  return state.annotations.find(function (a) { return a.id === id; }) || null;
}

function topAnnosOf(snippetId) {
  return state.annotations.filter(function (a) { return a.snippetId === snippetId && !a.parentId; });
}

function repliesOf(id) {
  return state.annotations.filter(function (a) { return a.parentId === id; })
    .sort(function (a, b) { return textOrder(a.createdAt, b.createdAt); });
}

function textOrder(a, b) {
  a = String(a || '');
  b = String(b || '');
  return a < b ? -1 : a > b ? 1 : 0;
}

function annoColorKey(key) {
  return ANNO_COLORS.some(function (c) { return c[0] === key; }) ? key : 'gold';
}

function annoPlaceLabel(a) {
  const block = Number(a.blockIndex);
  if (a.kind === 'line') return '代码块 #' + (block + 1) + ' · 第 ' + a.lineNo + ' 行';
  return block >= 0 ? '代码块 #' + (block + 1) + ' 选区' : '正文选区';
}

function isOwnAnno(a) {
  return a.mine !== false;
}

// ---- Drawing -----------------------------------------------------------------------

function gutterLineOf(root, block, line) {
  return root.querySelector('.code-gutter .ln[data-block="' + Number(block) + '"][data-line="' + Number(line) + '"]');
}

function decorateAnnoMark(mark, a) {
  mark.className = 'anno-hl';
  mark.setAttribute('data-anno', a.id);
  mark.style.setProperty('--anno-c', AnnoAnchor.colorOf(a.color));
  mark.title = (a.note || String(a.quoteText || '').trim() || '标注') + '（点击查看 / 编辑）';
}

function applyAnnotations(root, article) {
  const tops = topAnnosOf(article.id);
  for (const a of tops) {
    if (a.kind !== 'line') continue;
    const ln = gutterLineOf(root, a.blockIndex, a.lineNo);
    if (!ln) continue;
    ln.classList.add('has-anno');
    ln.setAttribute('data-anno', a.id);
    ln.style.setProperty('--anno-c', AnnoAnchor.colorOf(a.color));
    ln.title = '批注：' + (a.note || '（空）');
  }
  AnnoAnchor.wrapQuotes(root, tops.filter(function (a) { return a.kind === 'quote'; }), decorateAnnoMark);
}

// The article's line annotation on that block and line, else a draft of one.
function lineAnnoFor(article, block, line) {
  return topAnnosOf(article.id).find(function (a) {
    return a.kind === 'line' && Number(a.blockIndex) === block && Number(a.lineNo) === line;
  }) || { snippetId: article.id, kind: 'line', blockIndex: block, lineNo: line, offsetStart: 0, offsetEnd: 0, quoteText: '', note: '', color: 'gold' };
}

function bindAnnotations(root, article) {
  root.addEventListener('click', function (ev) {
    const mark = ev.target.closest('mark.anno-hl');
    if (mark) {
      const a = annoById(mark.getAttribute('data-anno'));
      if (a) openAnnoPop(a, mark);
      return;
    }
    const ln = ev.target.closest('.code-gutter .ln');
    if (!ln) return;
    const block = Number(ln.getAttribute('data-block'));
    const line = Number(ln.getAttribute('data-line'));
    openAnnoPop(lineAnnoFor(article, block, line), ln);
  });
}

// Re-renders the open article where it stands, so that its highlights are drawn anew.
function refreshAnnotations() {
  const ws = el('workspace');
  const top = ws.scrollTop;
  renderWorkspace();
  ws.scrollTop = top;
  if (isModalOpen('modal-anno')) renderAnnoList();
  if (isModalOpen('anno-panel')) renderAnnoPanel();
}

// ---- Selection button --------------------------------------------------------------

function hideAnnoFab() {
  el('anno-fab').hidden = true;
}

function clampInto(value, size, room, margin) {
  return Math.max(margin, Math.min(value, room - size - margin));
}

function showAnnoFab(rect) {
  const fab = el('anno-fab');
  fab.textContent = '✎ 批注';
  fab.hidden = false;
  const w = fab.offsetWidth;
  const h = fab.offsetHeight;
  fab.style.left = clampInto(rect.left + rect.width / 2 - w / 2, w, window.innerWidth, 8) + 'px';
  fab.style.top = clampInto(rect.top - 32, h, window.innerHeight, 8) + 'px';
}

// The selection as a quote anchor: {host, blockIndex, start, end, text}, or null.
function selectionAnchor() {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount || sel.isCollapsed) return null;
  const text = sel.toString().trim();
  if (!text) return null;
  const range = sel.getRangeAt(0);
  const found = AnnoAnchor.findAnnoHost(range.commonAncestorContainer || range.startContainer);
  if (!found || !el('snippet').contains(found.host)) return null;
  const offsets = AnnoAnchor.rangeToOffsets(found.host, range);
  if (!offsets) return null;
  return { range: range, blockIndex: found.blockIndex, start: offsets.start, end: offsets.end, text: text };
}

function onWorkspaceMouseUp(ev) {
  if (ev.target.closest && ev.target.closest('#anno-pop, #anno-fab')) return;
  const anchor = selectionAnchor();
  annoPending = anchor;
  if (!anchor) return hideAnnoFab();
  showAnnoFab(anchor.range.getBoundingClientRect());
}

function openPendingAnno() {
  const it = activeItem();
  if (!annoPending || !it) return;
  const p = annoPending;
  openAnnoPop({
    snippetId: it.id, kind: 'quote', blockIndex: p.blockIndex, lineNo: 0,
    offsetStart: p.start, offsetEnd: p.end, quoteText: p.text, note: '', color: 'gold',
  }, el('anno-fab'));
}

// ---- Pop-up ------------------------------------------------------------------------

function annoQuoteLabel(a) {
  if (a.kind === 'line') return '第 ' + a.lineNo + ' 行';
  const quote = String(a.quoteText || '').trim();
  return quote ? Array.from(quote).slice(0, 200).join('') : '（选中文字）';
}

function annoPopHtml(a) {
  const chosen = annoColorKey(a.color);
  return '<div class="ap-head">' + (a.id ? '编辑批注' : '写批注') + '</div>' +
    '<div class="ap-quote">' + escapeHtml(annoQuoteLabel(a)) + '</div>' +
    '<textarea class="ap-note" id="ap-note" placeholder="写点什么…（Ctrl+Enter 保存）">' + escapeHtml(a.note || '') + '</textarea>' +
    '<div class="ap-colors">' + ANNO_COLORS.map(function (c) {
      return '<button type="button" class="ap-color' + (c[0] === chosen ? ' on' : '') + '" data-color="' + c[0] + '" title="' + c[0] +
        '" style="--anno-c:' + c[1] + '"></button>';
    }).join('') + '</div>' +
    '<div class="ap-foot">' + (a.id ? '<button type="button" class="tb-btn tb-danger" data-ap="del">删除</button>' : '') +
    '<span class="ap-gap"></span><button type="button" class="tb-btn" data-ap="cancel">取消</button>' +
    '<button type="button" class="tb-btn tb-primary" data-ap="save">保存</button></div>';
}

// `anchor`: the element the pop-up stands below, or its rectangle.
function openAnnoPop(a, anchor) {
  annoEditing = Object.assign({}, a, { color: annoColorKey(a.color) });
  const pop = el('anno-pop');
  pop.innerHTML = annoPopHtml(annoEditing);
  pop.hidden = false;
  const r = anchor && anchor.getBoundingClientRect ? anchor.getBoundingClientRect() : anchor || { left: 10, bottom: 10 };
  pop.style.left = clampInto(r.left, ANNO_POP_W, window.innerWidth, 10) + 'px';
  pop.style.top = clampInto(r.bottom + 6, ANNO_POP_H, window.innerHeight, 10) + 'px';
  el('ap-note').focus();
}

// The anchor, colour and note of the annotation, as saving sends them.
function annoBody(a, note) {
  const body = {
    snippetId: a.snippetId, kind: a.kind, blockIndex: Number(a.blockIndex) || 0, lineNo: Number(a.lineNo) || 0,
    offsetStart: Number(a.offsetStart) || 0, offsetEnd: Number(a.offsetEnd) || 0, quoteText: a.quoteText || '',
    note: note, color: a.color,
  };
  if (a.id) body.id = a.id;
  return body;
}

// The annotation of the open pop-up when its note is not the stored one (as saving
// would send it, the note untrimmed), else null.
function unsavedAnno() {
  const a = annoEditing;
  if (!a || el('anno-pop').hidden) return null;
  const note = el('ap-note').value;
  const stored = a.id && annoById(a.id) ? annoById(a.id).note : '';
  return note.trim() === String(stored || '').trim() ? null : annoBody(a, note);
}

// Opens the pop-up on a kept annotation, at its line or else below the title; `key`
// names the set it was kept in, whose annotation goes once this one is saved.
function reopenAnno(article, root, kept, key) {
  const anchor = (kept.kind === 'line' && gutterLineOf(root, kept.blockIndex, kept.lineNo)) || root.querySelector('.snippet-title');
  openAnnoPop(Object.assign({}, kept, { snippetId: article.id, draftKey: key }), anchor);
}

function hideAnnoPop() {
  el('anno-pop').hidden = true;
  annoEditing = null;
}

function putAnno(item) {
  const at = state.annotations.findIndex(function (a) { return a.id === item.id; });
  if (at >= 0) state.annotations[at] = item;
  else state.annotations.push(item);
}

// Drops the annotation and everything that answers it, replies of replies too.
function dropAnnoTree(id) {
  const gone = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const a of state.annotations) {
      if (a.parentId && gone.has(a.parentId) && !gone.has(a.id)) {
        gone.add(a.id);
        grew = true;
      }
    }
  }
  state.annotations = state.annotations.filter(function (a) { return !gone.has(a.id); });
}

async function saveAnno() {
  const a = annoEditing;
  if (!a) return;
  const note = el('ap-note').value.trim();
  let reply;
  try {
    reply = await api('anno_save', annoBody(a, note));
  } catch (err) {
    toast('批注保存失败：' + err.message);
    return;
  }
  if (a.draftKey) dropDraft(a.draftKey, ['anno']);
  putAnno(reply.item);
  hideAnnoPop();
  hideAnnoFab();
  refreshAnnotations();
  toast(note ? '批注已保存' : '已清除批注文字');
}

async function delAnno() {
  const a = annoEditing;
  if (!a || !a.id) return;
  try {
    await api('anno_del', { id: a.id });
  } catch (err) {
    toast('删除失败：' + err.message);
    return;
  }
  dropAnnoTree(a.id);
  hideAnnoPop();
  refreshAnnotations();
  toast('批注已删除');
}

function bindAnnoPop() {
  const pop = el('anno-pop');
  pop.addEventListener('click', function (ev) {
    const color = ev.target.closest('[data-color]');
    if (color && annoEditing) {
      annoEditing.color = color.getAttribute('data-color');
      pop.querySelectorAll('.ap-color').forEach(function (b) { b.classList.toggle('on', b === color); });
      return;
    }
    const btn = ev.target.closest('[data-ap]');
    if (!btn) return;
    const what = btn.getAttribute('data-ap');
    if (what === 'save') saveAnno();
    else if (what === 'del') delAnno();
    else hideAnnoPop();
  });
  pop.addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey) && !isComposingKey(ev)) {
      ev.preventDefault();
      saveAnno();
    }
  });
  const fab = el('anno-fab');
  // The selection stays while the button is pressed.
  fab.addEventListener('mousedown', function (ev) { ev.preventDefault(); });
  fab.addEventListener('click', openPendingAnno);
  document.addEventListener('mousedown', function (ev) {
    if (el('anno-pop').hidden || ev.target.closest('#anno-pop, #anno-fab')) return;
    hideAnnoPop();
  });
  document.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape' || isComposingKey(ev)) return;
    hideAnnoPop();
    hideAnnoFab();
    hideAnnoPanel();
  });
}
