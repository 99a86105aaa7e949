// The reader: the links of the top bar, the article's head, buttons and body, and
// opening an item.
/* global $, BASE, bindActs, bindDraftOffer, buildToc, BY, detailId, enhanceMermaidDom, esc, fmtFull, focusTreeOn,
  foldCode, groupPath, highlightCode, itemDraftsHtml, loadContent, placeBubbles, renderDetailAnnos,
  renderDictAnnos, renderNote, renderRichMarkdown, rowsOf, sandbox, showBubbles, SnippetSandbox */

function updateEditBtn(it) {
  const btn = $('btn-edit');
  btn.classList.remove('hide');
  btn.href = BASE + '/index.php#' + encodeURIComponent(it.id);
  btn.title = '在编辑器里打开《' + it.title + '》（改完保存即生效）';
}

function updateCrossLinks(it) {
  const id = encodeURIComponent(it.id);
  const links = [
    ['btn-map', '/mindmap.php?id=' + id, '思维导图：在图上定位《' + it.title + '》'],
    ['btn-board', '/index.php?p=cards#' + id, '看板：滚到《' + it.title + '》这张卡并高亮'],
    ['btn-home', '/index.php#' + id, '在工作台打开《' + it.title + '》'],
  ];
  links.forEach(function (l) {
    $(l[0]).href = BASE + l[1];
    $(l[0]).title = l[2];
  });
}

function canRun(it) {
  try {
    return !!SnippetSandbox.supported(it.lang, it.content || '');
  } catch (e) {
    return false;
  }
}

function docHeadHtml(it) {
  const content = String(it.content || '');
  const tags = Array.isArray(it.tags) ? it.tags.filter(function (t) { return typeof t === 'string' && t; }) : [];
  return '<div class="crumb">' + esc(groupPath(it.group)) + '<span class="sep">›</span>' + esc(it.lang) + '</div>' +
    '<h1 class="doc-title">' + esc(it.title) + (it.starred ? '<span class="star" title="已星标">★</span>' : '') + '</h1>' +
    '<div class="meta"><span class="badge">' + esc(it.lang) + '</span><span>创建 ' + esc(fmtFull(it.createdAt)) + '</span>' +
    '<span>修改 ' + esc(fmtFull(it.updatedAt)) + '</span><span>' + content.split('\n').length + ' 行</span>' +
    '<span>' + content.length + ' 字符</span>' + (it.isPublic ? '<span>已公开</span>' : '') + '</div>' +
    (tags.length ? '<div class="tags">' + tags.map(function (t) { return '<span>#' + esc(t) + '</span>'; }).join('') + '</div>' : '');
}

function actsHtml(it) {
  const b = function (act, label, title) {
    return '<button type="button" class="btn" data-act="' + act + '"' + (title ? ' title="' + esc(title) + '"' : '') + '>' + label + '</button>';
  };
  return '<div class="acts">' + (canRun(it) ? b('run', '▶ 运行') : '') + b('copy', '复制全部') + b('download', '下载') +
    b('fold', '折叠全部代码', '一键收起 / 展开正文里所有代码块') +
    b('html', '导出 HTML', '把这篇文章导出成独立 HTML 文件（正文 + 批注 / 留言，双击即看）') +
    b('pdf', '导出 PDF', '打印 / 另存为 PDF（含批注 / 留言）') +
    b('bubbles', showBubbles ? '隐藏批注气泡' : '显示批注气泡') +
    (it.isPublic && it.pubSlug ? b('public', '公开链接') : '') + '</div>';
}

function bodyHtml(it) {
  const content = String(it.content || '');
  try {
    return renderRichMarkdown(content);
  } catch (e) {
    // shown as text below
  }
  return '<pre class="raw">' + esc(content) + '</pre>';
}

// The item asked for last: a slow read of an earlier one does not open it over it.
let wantedId = null;

// Opens the item once its content is there; resolves true when it opened.
async function select(id, push) {
  const it = BY[id];
  if (!it) return false;
  wantedId = id;
  if (!(await loadContent(it)) || wantedId !== id) return false;
  detailId = id;
  document.querySelectorAll('.sel').forEach(function (e) { e.classList.remove('sel'); });
  rowsOf(id).forEach(function (e) { e.classList.add('sel'); });
  focusTreeOn(id);
  $('empty').classList.add('hide');
  $('doc').classList.remove('hide');
  updateEditBtn(it);
  updateCrossLinks(it);
  renderDoc(it);
  if (push !== false) history.replaceState(null, '', location.pathname + location.search + '#' + encodeURIComponent(id));
  return true;
}

function renderDoc(it) {
  const doc = $('doc');
  doc.innerHTML = docHeadHtml(it) + itemDraftsHtml(it) + '<div class="sec" id="dnote"></div><div class="sec" id="dannos"></div>' +
    actsHtml(it) + '<div class="md-body">' + bodyHtml(it) + '</div>';
  const body = doc.querySelector('.md-body');
  // Diagrams first, so that they are not counted as code blocks.
  try {
    const drawn = enhanceMermaidDom(body);
    if (drawn && typeof drawn.then === 'function') drawn.then(placeBubbles, function () {});
  } catch (e) {
    // a diagram that fails stays as it is
  }
  foldCode(body);
  highlightCode(body);
  sandbox = null;
  if (canRun(it)) {
    try {
      sandbox = SnippetSandbox.attach(body, it) || null;
    } catch (e) {
      sandbox = null;
    }
  }
  bindActs(it, body);
  renderNote(it);
  renderDetailAnnos(it.id);
  renderDictAnnos(body, it);
  bindDraftOffer(it);
  $('view').scrollTop = 0;
  buildToc(body);
}
