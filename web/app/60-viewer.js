// The workspace region: the empty state, the editor or the open article, drawn
// from the state on every call.
/* global annotateSourceLines, applyAnnotations, applyRailPos, applyRailState, articleDraftsHtml, attsBlockHtml,
  bindAnnotations, bindAttachments, bindRailDrag, bindSlugRow, captureViewLine, closeTocModal, confirmDelete, copyText,
  declineDraft, downloadSnippet, el, enhanceCodeBlocks, enhanceMermaidDom, escapeHtml, exportSnippetHtml, fillEditor,
  flushScrollPos, fmtFull, jumpEditorToLine, langColor, langLabel, loadPos, onWorkspaceScroll, openHistory,
  openStarPop, openTocModal, parseItemTime, persistItem, pickAttachments, pinSnippet, printSnippet, promptDue,
  publicUrl, publishSnippet, refreshAuxPanels, renderRichMarkdown, renderSidebar, restoreDraft, revealRow, setTodo,
  slugRowHtml, SnippetSandbox, starColorOf, state, syncGutter, syncScrollUI, toast, todoActionsHtml, toggleRail,
  unpublishSnippet, updateTopLinks */

// The run tab of the body on display, when the sandbox can run the article.
let viewSandbox = null;

function activeItem() {
  if (!state.activeId) return null;
  return state.items.find(function (it) { return it.id === state.activeId; }) || null;
}

function renderMarkdown(text) {
  try {
    return renderRichMarkdown(text);
  } catch (e) {
    // shown as text below
  }
  return escapeHtml(text);
}

function contentLines(text) {
  return String(text || '').split('\n').length;
}

function setStatus(lang, lines, chars, time) {
  el('sb-lang').textContent = lang;
  el('sb-lines').textContent = lines;
  el('sb-chars').textContent = chars;
  el('sb-time').textContent = time;
}

// Leaving the tracked view (another article, the editor, nothing) saves its place.
// Returns the offset to scroll to, or null to keep the place of a re-render.
function switchView(it, editing) {
  const key = it ? it.id + (editing ? ':edit' : ':view') : null;
  if (key === state._viewKey) return null;
  flushScrollPos();
  state._viewKey = key;
  state._posId = it && !editing ? it.id : null;
  state._resume = state._posId ? loadPos(state._posId) : null;
  return state._resume ? Math.max(0, state._resume.top) : 0;
}

function renderWorkspace() {
  updateTopLinks();
  const it = activeItem();
  const editing = !!it && state.editingId === it.id;
  const planned = switchView(it, editing);
  if (!it) showEmpty();
  else if (editing) showEditor();
  else showArticle(it, planned);
  syncScrollUI();
}

function showEmpty() {
  viewSandbox = null;
  el('snippet').hidden = true;
  el('snippet').replaceChildren();
  el('editor').hidden = true;
  el('empty').hidden = false;
  setStatus('--', '--', '--', '--');
  refreshAuxPanels(null, null);
}

function showEditor() {
  viewSandbox = null;
  el('empty').hidden = true;
  el('snippet').hidden = true;
  el('snippet').replaceChildren();
  el('editor').hidden = false;
  refreshAuxPanels(null, null);
  el('workspace').scrollTop = 0;
  if (state._editLine) {
    jumpEditorToLine(state._editLine);
    state._editLine = null;
  }
  requestAnimationFrame(function () {
    syncGutter(true);
  });
}

function showArticle(it, planned) {
  const article = el('snippet');
  article.innerHTML = articleHtml(it);
  el('empty').hidden = true;
  el('editor').hidden = true;
  article.hidden = false;
  applyRailState();
  applyRailPos();
  bindArticle(it, article);

  const body = article.querySelector('.md-body');
  // Diagrams first, so that they are not taken for code blocks.
  let diagrams = null;
  try {
    diagrams = enhanceMermaidDom(body) || null;
  } catch (e) {
    diagrams = null;
  }
  enhanceCodeBlocks(body);
  annotateSourceLines(body, it.content || '');
  viewSandbox = null;
  try {
    viewSandbox = SnippetSandbox.attach(body, it) || null;
  } catch (e) {
    viewSandbox = null;
  }
  applyAnnotations(body, it);
  bindAnnotations(body, it);
  refreshAuxPanels(it, body);
  if (planned !== null) restoreScroll(planned, diagrams);

  const content = it.content || '';
  setStatus(langLabel(it.lang), contentLines(content) + ' lines', content.length + ' chars', fmtFull(it.createdAt));
}

function restoreScroll(top, diagrams) {
  const ws = el('workspace');
  ws.scrollTop = top;
  if (top > 200) toast('已回到上次阅读位置');
  // Diagrams are drawn later and make the article longer: a place that lay beyond
  // the first height is taken once they are there, unless the reader has moved.
  if (!diagrams || ws.scrollTop >= top - 1) return;
  const key = state._viewKey;
  const reached = ws.scrollTop;
  diagrams.then(function () {
    if (state._viewKey === key && Math.abs(ws.scrollTop - reached) < 1) ws.scrollTop = top;
  });
}

// ---- Markup ------------------------------------------------------------------

function articleHtml(it) {
  const content = it.content || '';
  const group = String(it.group || '未分组').replace(/\\/g, ' / ');
  return '<div class="snippet-path"><span>' + escapeHtml(group) + '</span> › <span>' + escapeHtml(it.lang || 'plaintext') +
      '</span> › <span>snippet</span></div>' +
    '<h1 class="snippet-title">' + escapeHtml(it.title) + '</h1>' +
    articleDraftsHtml(it) +
    railHtml(it) +
    metaHtml(it, content) +
    slugRowHtml(it) +
    resumeHtml(state._resume) +
    tagsHtml(it) +
    noteHtml(it) +
    attsBlockHtml(it.attachments || []) +
    '<div class="md-body">' + renderMarkdown(content || '*（空）*') + '</div>';
}

function actButton(act, label, extra) {
  return '<button type="button" class="btn' + (extra ? ' ' + extra : '') + '" data-act="' + act + '">' + label + '</button>';
}

function canRunArticle(it) {
  try {
    return !!SnippetSandbox.supported(it.lang, it.content || '');
  } catch (e) {
    return false;
  }
}

function railHtml(it) {
  let html = '<div class="snippet-head"><div class="rail-bar">' +
    '<span class="rail-grip" title="按住拖动 · 双击复位到右上角">⋮⋮ 拖动</span>' +
    '<button type="button" class="rail-hide" data-act="rail" title="隐藏右侧操作栏">»</button></div>' +
    actButton('star', it.starred ? '★ 已星标' : '★ 星标', 'btn-star' + (it.starred ? ' on' : '')) +
    todoActionsHtml(it) +
    actButton('edit', '编辑') +
    actButton('copy', '复制全部') +
    actButton('download', '下载') +
    actButton('html', '⤓ HTML') +
    actButton('pdf', '⤓ PDF') +
    actButton('history', '历史');
  if (canRunArticle(it)) html += actButton('run', '▶ 运行');
  html += actButton('attach', '+ 附件');
  if (it.isPublic) {
    html += actButton('public-link', '🔗 已发布') + actButton('pin', it.pinned ? '📌 已置顶' : '📌 置顶') + actButton('unpublish', '下线');
  } else {
    html += actButton('publish', '⬆ 发布');
  }
  return html + actButton('delete', '删除', 'btn-danger') + '</div>';
}

function metaHtml(it, content) {
  const created = parseItemTime(it.createdAt);
  const updated = parseItemTime(it.updatedAt);
  const changed = created !== null && updated !== null && updated - created > 2000;
  return '<div class="snippet-meta">' +
    '<span class="lang-badge"><i style="background:' + langColor(it.lang) + '"></i>' + escapeHtml(langLabel(it.lang)) + '</span>' +
    '<span>创建于 ' + escapeHtml(fmtFull(it.createdAt)) + '</span>' +
    (changed ? '<span>修改于 ' + escapeHtml(fmtFull(it.updatedAt)) + '</span>' : '') +
    '<span>' + contentLines(content) + ' 行</span>' +
    '<span>' + content.length + ' 字符</span></div>';
}

function resumeHtml(pos) {
  if (!pos || !pos.line) return '';
  const where = pos.line.total > 1
    ? '第 ' + pos.line.block + ' 个代码块 · 第 ' + pos.line.line + ' 行'
    : '第 ' + pos.line.line + ' 行';
  return '<div class="resume-hint"><span class="resume-icon">↩</span>上次看到 ' + where + '</div>';
}

function itemTags(it) {
  return Array.isArray(it.tags) ? it.tags.filter(function (t) { return typeof t === 'string' && t; }) : [];
}

function tagsHtml(it) {
  const tags = itemTags(it);
  if (!tags.length) return '';
  return '<div class="snippet-tags">' + tags.map(function (t) {
    return '<button type="button" class="tag-chip' + (state.activeTags.has(t) ? ' active' : '') + '" data-tag="' +
      escapeHtml(t) + '">#' + escapeHtml(t) + '</button>';
  }).join('') + '</div>';
}

function noteHtml(it) {
  if (!it.note || !String(it.note).trim()) return '';
  return '<div class="snippet-note"><div class="note-label">备忘 / 点评</div><div class="note-text">' +
    escapeHtml(it.note) + '</div></div>';
}

// ---- Actions -------------------------------------------------------------------
// The buttons hand over to the parts that own their actions.

const ARTICLE_ACTIONS = {
  edit: startEdit,
  copy: function (it) { copyText(it.content || ''); },
  download: function (it) { downloadSnippet(it); },
  html: function (it) { exportSnippetHtml(it); },
  pdf: function (it) { printSnippet(it); },
  history: function (it) { openHistory(it); },
  run: function () { if (viewSandbox) viewSandbox.open(); },
  attach: function (it) { pickAttachments(it); },
  'public-link': function (it) { copyText(publicUrl(it.pubSlug)); },
  pin: function (it) { pinSnippet(it); },
  unpublish: function (it) { unpublishSnippet(it); },
  publish: function (it) { publishSnippet(it); },
  delete: function (it) { confirmDelete(it.id); },
  rail: function () { toggleRail(); },
  'draft-restore': restoreDraft,
  'draft-drop': declineDraft,
};

function startEdit(it) {
  const line = captureViewLine();
  state.editingId = it.id;
  fillEditor(it, line);
  renderWorkspace();
}

// A star change is drawn at once and saved afterwards.
function setStar(it, starred, color) {
  it.starred = starred;
  it.starColor = color;
  renderSidebar();
  renderWorkspace();
  persistItem(it).then(function () {
    renderSidebar();
  }, function (err) {
    toast('星标保存失败：' + (err && err.message ? err.message : err));
  });
}

// A starred article loses its star; an unstarred one gets its previous colour back.
function toggleStar(it) {
  if (it.starred) setStar(it, false, it.starColor);
  else setStar(it, true, it.starColor || 'gold');
}

// The colour choice of an article's star, by the star pop-up when it is there.
function pickStarColor(it, anchor) {
  openStarPop(anchor, it.starColor, function (key) { setStar(it, !!key, key || null); });
}

function bindStar(it, btn) {
  if (it.starred) btn.style.color = starColorOf(it.starColor);
  btn.addEventListener('click', function (ev) {
    if (ev.shiftKey) return pickStarColor(it, btn);
    toggleStar(it);
  });
  btn.addEventListener('contextmenu', function (ev) {
    ev.preventDefault();
    pickStarColor(it, btn);
  });
}

function toggleTagFilter(tag) {
  if (state.activeTags.has(tag)) state.activeTags.delete(tag);
  else state.activeTags.add(tag);
  renderSidebar();
  renderWorkspace();
}

function bindTodoButtons(it, article) {
  article.querySelectorAll('.tbtn').forEach(function (btn) {
    const m = /(?:^|\s)t-(todo|doing|done)(?:\s|$)/.exec(btn.className);
    if (!m) return;
    btn.addEventListener('click', function () { setTodo(it, { status: it.todoStatus === m[1] ? '' : m[1] }); });
  });
  article.querySelectorAll('.tdue').forEach(function (btn) {
    btn.addEventListener('click', function () { promptDue(it); });
  });
}

function bindArticle(it, article) {
  article.querySelectorAll('[data-act]').forEach(function (btn) {
    const act = btn.getAttribute('data-act');
    if (act === 'star') return bindStar(it, btn);
    const run = ARTICLE_ACTIONS[act];
    if (run) btn.addEventListener('click', function () { run(it, btn); });
  });
  bindTodoButtons(it, article);
  bindSlugRow(it, article);
  article.querySelectorAll('.tag-chip').forEach(function (chip) {
    chip.addEventListener('click', function () { toggleTagFilter(chip.getAttribute('data-tag')); });
  });
  bindAttachments(it, article);
  bindRailDrag(article.querySelector('.snippet-head'));
}

// ---- Address fragment ------------------------------------------------------------
// "index.php#" + id opens that article; the workspace never writes the fragment.

function hashId() {
  const raw = location.hash.slice(1);
  if (!raw) return null;
  try {
    return decodeURIComponent(raw);
  } catch (e) {
    return null;
  }
}

// Makes the article named by the fragment the open one; whether it did.
function applyHash() {
  const id = hashId();
  if (!id || id === state.activeId || !state.items.some(function (it) { return it.id === id; })) return false;
  state.activeId = id;
  return true;
}

function onHashChange() {
  if (!applyHash()) return;
  renderSidebar();
  renderWorkspace();
  // The row may stand in a piece of the list that is not drawn yet.
  revealRow(state.activeId);
}

// ---- Bindings of the region, once at boot ------------------------------------------

function bindViewer() {
  el('workspace').addEventListener('scroll', onWorkspaceScroll, { passive: true });
  el('btn-top').addEventListener('click', function () {
    el('workspace').scrollTo({ top: 0, behavior: 'smooth' });
  });
  el('btn-toc').addEventListener('click', openTocModal);
  el('toc-close').addEventListener('click', closeTocModal);
  window.addEventListener('hashchange', onHashChange);
  // The debounced save would be lost with the page.
  window.addEventListener('pagehide', flushScrollPos);
}
