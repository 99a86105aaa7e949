// The dictionary page. The server writes the constants ITEMS, SEL, BASE, CSRF, BY,
// SEARCH_MODE, ANNOS and COMMENTS just above this text. Nothing is loaded again:
// notes and annotations are written through the action API and the constants are
// kept current with the replies. This text goes into an inline script element, so
// it never spells out a closing script tag or a comment opener.

// ---- fixed tables ---------------------------------------------------------------

const VT_LABEL = { tree: '目录', note: '备注', anno: '批注', comment: '留言' };
const COMMENT_ST = {
  approved: { cls: 'ok', label: '已通过' },
  rejected: { cls: 'no', label: '已拒绝' },
  pending: { cls: 'pending', label: '待审' },
};
const EXT = {
  plaintext: 'txt', text: 'txt', php: 'php', sql: 'sql', js: 'js', javascript: 'js', ts: 'ts', typescript: 'ts',
  html: 'html', css: 'css', scss: 'scss', json: 'json', python: 'py', py: 'py', go: 'go', rust: 'rs', rs: 'rs',
  java: 'java', c: 'c', cpp: 'cpp', csharp: 'cs', shell: 'sh', bash: 'sh', sh: 'sh', yaml: 'yml', yml: 'yml',
  markdown: 'md', md: 'md', xml: 'xml', vue: 'vue', ini: 'ini', diff: 'diff',
};
const ANNO_PALETTE = AnnoAnchor.COLORS.map(function (c) { return c[0]; });
const ANNO_CSS = Object.fromEntries(AnnoAnchor.COLORS);
const LS_PREFIX = 'tarnwick.dict.';
const FEED_EMPTY = {
  note: '还没有任何备注<br>在详情页给片段写「备注 / 点评」后会汇总到这里',
  anno: '还没有任何批注<br>在详情页选中文字或某一行即可添加批注',
  comment: '还没有任何留言<br>把帖子发布到公域后，读者的留言会汇总到这里',
};

// ---- state ------------------------------------------------------------------------

let NOTES = [];
let ANNO_REPLIES = new Map();
let ANNO_TOP = [];
let BUBBLES = new Map();
let view = 'tree';
let sortBy = 'created';
let groupBy = 'file';
let detailId = null;
let feedBase = { label: '', total: 0, extra: '' };
let showBubbles = true;
let tocCollapsed = false;
let sandbox = null;
let tocHeads = [];

// ---- small helpers ------------------------------------------------------------------

function $(id) {
  return document.getElementById(id);
}

function esc(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function lsGet(key) {
  try {
    return localStorage.getItem(LS_PREFIX + key);
  } catch (e) {
    return null;
  }
}

function lsSet(key, value) {
  try {
    localStorage.setItem(LS_PREFIX + key, value);
  } catch (e) {
    // the preference is just not kept
  }
}

let toastTimer = null;
function toast(text) {
  const box = $('toast');
  box.textContent = text;
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { box.classList.remove('show'); }, 1500);
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

function timeOf(text) {
  if (!text) return NaN;
  return Date.parse(text);
}

// "2024-03-05 15:08" in local time; "--" for none, the text itself when unreadable.
function fmtFull(text) {
  if (!text) return '--';
  const ms = timeOf(text);
  if (isNaN(ms)) return String(text);
  const d = new Date(ms);
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

function fmtShort(text) {
  if (!text) return '--';
  const ms = timeOf(text);
  if (isNaN(ms)) return String(text);
  const d = new Date(ms);
  return pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

function groupPath(group) {
  return String(group || '').split(' / ').join(' › ');
}

function safeName(title, fallback) {
  return (String(title || '').trim() ? String(title) : fallback).replace(/[\\/:*?"<>|]+/g, '_');
}

function saveFile(name, text, type) {
  const url = URL.createObjectURL(new Blob([text], { type: type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 2000);
}

function copyText(text) {
  const fallback = function () {
    const area = document.createElement('textarea');
    area.value = text;
    area.style.cssText = 'position:fixed;top:0;left:0;opacity:0';
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    area.remove();
    toast(ok ? '已复制到剪贴板' : '复制失败');
  };
  if (!navigator.clipboard || !navigator.clipboard.writeText || window.isSecureContext === false) return fallback();
  navigator.clipboard.writeText(text).then(function () { toast('已复制到剪贴板'); }, fallback);
}

// POST to the action API with the page's token; the reply, or null after the toast
// told what failed ("保存失败：" and the reason).
async function apiPost(action, body, what) {
  let res;
  try {
    res = await fetch(BASE + '/api.php?action=' + action, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': CSRF },
      body: JSON.stringify(body),
    });
  } catch (e) {
    toast('网络错误：' + (e && e.message ? e.message : e));
    return null;
  }
  let data;
  try {
    data = await res.json();
  } catch (e) {
    data = { ok: false, error: '服务器响应异常' };
  }
  if (!res.ok || !data || data.ok === false) {
    toast(what + '失败：' + ((data && data.error) || 'HTTP ' + res.status));
    return null;
  }
  return data;
}

// ---- derived state ---------------------------------------------------------------------

function rebuildNotes() {
  NOTES = ITEMS.filter(function (it) { return String(it.note || '').trim() !== ''; });
}

function rebuildAnnos() {
  ANNO_REPLIES = new Map();
  ANNO_TOP = [];
  ANNOS.forEach(function (a) {
    if (!a.parentId) {
      ANNO_TOP.push(a);
      return;
    }
    if (!ANNO_REPLIES.has(a.parentId)) ANNO_REPLIES.set(a.parentId, []);
    ANNO_REPLIES.get(a.parentId).push(a);
  });
  ANNO_TOP.sort(function (a, b) {
    const x = String(a.createdAt || '');
    const y = String(b.createdAt || '');
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

function writeCounts() {
  $('n-note').textContent = NOTES.length;
  $('n-anno').textContent = ANNO_TOP.length;
  $('n-comment').textContent = COMMENTS.length;
}

function repliesOf(id) {
  return ANNO_REPLIES.get(id) || [];
}

function isMine(a) {
  return a.mine !== false;
}

// ---- views of the left pane ---------------------------------------------------------------

function setView(v, remember) {
  if (v !== 'note' && v !== 'anno' && v !== 'comment') v = 'tree';
  view = v;
  document.querySelectorAll('.vt').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-v') === v); });
  $('tree').classList.toggle('hide', v !== 'tree');
  $('feed').classList.toggle('hide', v === 'tree');
  $('tree-pane').classList.toggle('feed-mode', v !== 'tree');
  $('q').placeholder = v === 'tree' ? '筛选目录 / 回车搜全文…' : '在' + VT_LABEL[v] + '里筛选…';
  if (v === 'tree') {
    applyFilter();
    if (detailId) focusTreeOn(detailId);
  } else {
    renderFeed();
  }
  if (remember) lsSet('view', v);
}

function filterText() {
  return $('q').value.trim().toLowerCase();
}

// Narrows the tree as the user types; the server's search results stay as they are.
function applyFilter() {
  if (SEARCH_MODE) return;
  const q = filterText();
  const tree = $('tree');
  const rows = tree.querySelectorAll('.f');
  let shown = 0;
  rows.forEach(function (row) {
    const keep = !q || (row.getAttribute('data-s') || '').includes(q);
    row.classList.toggle('hide', !keep);
    if (keep) shown++;
  });
  tree.querySelectorAll('.sub, .grp').forEach(function (g) {
    g.classList.toggle('hide', !!q && !g.querySelector('.f:not(.hide)'));
  });
  $('cnt').textContent = q ? shown + ' / ' + rows.length + ' 项' : rows.length + ' 项';
}

function rowsOf(id) {
  return document.querySelectorAll('[data-id="' + CSS.escape(id) + '"]');
}

function focusTreeOn(id) {
  const tree = $('tree');
  const row = tree.querySelector('[data-id="' + CSS.escape(id) + '"]');
  if (!row) return;
  tree.querySelectorAll('.grp, .sub').forEach(function (g) { g.classList.add('col'); });
  for (let g = row.parentElement; g && g !== tree; g = g.parentElement) {
    if (g.matches('.grp, .sub')) g.classList.remove('col');
  }
  if (tree.classList.contains('hide')) return;
  const box = tree.getBoundingClientRect();
  const r = row.getBoundingClientRect();
  if (r.top < box.top + 4 || r.bottom > box.bottom - 4) {
    tree.scrollTop = Math.max(0, tree.scrollTop + (r.top - box.top) - (box.height - r.height) / 2);
  }
}

// ---- feeds --------------------------------------------------------------------------------

function feedRows() {
  if (view === 'note') return NOTES;
  if (view === 'anno') return ANNO_TOP;
  return COMMENTS;
}

function firstPresent(list) {
  for (let i = 0; i < list.length; i++) if (list[i]) return list[i];
  return '';
}

function sortTimeOf(row) {
  const t = sortBy === 'updated' ? firstPresent([row.updatedAt, row.reviewedAt, row.createdAt]) : row.createdAt;
  const ms = timeOf(t);
  return isNaN(ms) ? 0 : ms;
}

function cardTimes(row) {
  const changed = [row.updatedAt, row.reviewedAt].find(function (t) { return t && t !== row.createdAt; });
  return fmtShort(row.createdAt) + (changed ? ' · 改 ' + fmtShort(changed) : '');
}

function snippetOfRow(row) {
  return view === 'note' ? row.id : row.snippetId;
}

function titleOf(id) {
  const it = BY[id];
  return it ? it.title : '(已删除的片段)';
}

function kindLabel(a) {
  return a.kind === 'quote' ? '选区' : '第 ' + a.lineNo + ' 行';
}

function noteCard(it) {
  const s = [it.title, it.group, it.note].join(' ').toLowerCase();
  return '<div class="fc" data-id="' + esc(it.id) + '" data-s="' + esc(s) + '">' +
    '<div class="fc-h"><span class="ttl">' + esc(it.title) + '</span></div>' +
    '<div class="fc-m">' + esc(groupPath(it.group)) + ' · ' + esc(cardTimes(it)) + '</div>' +
    '<div class="fc-b">' + esc(it.note) + '</div></div>';
}

function annoCard(a) {
  const it = BY[a.snippetId];
  const title = titleOf(a.snippetId);
  const replies = repliesOf(a.id);
  const quote = String(a.quoteText || '').trim();
  const s = [title, it ? it.group : '', quote, a.note].concat(replies.map(function (r) { return r.note; })).join(' ').toLowerCase();
  return '<div class="fc" data-id="' + esc(a.snippetId) + '" data-anno="' + esc(a.id) + '" data-s="' + esc(s) +
    '" style="--ac:' + AnnoAnchor.colorOf(a.color) + '">' +
    '<div class="fc-h"><span class="adot"></span><span class="ttl">' + esc(title) + '</span><span class="fc-m">' +
    esc(kindLabel(a)) + (replies.length ? ' · ' + replies.length + ' 回复' : '') + '</span></div>' +
    '<div class="fc-m">' + esc(cardTimes(a)) + '</div>' +
    (quote ? '<div class="fc-q">' + esc(quote) + '</div>' : '') +
    (a.note ? '<div class="fc-b">' + esc(a.note) + '</div>' : '') +
    replies.map(function (r) { return '<div class="fc-r">↳ ' + esc(r.note) + '</div>'; }).join('') + '</div>';
}

function commentCard(c) {
  const it = BY[c.snippetId];
  const title = titleOf(c.snippetId);
  const st = COMMENT_ST[c.status] || COMMENT_ST.pending;
  const path = groupPath(it ? it.group : '');
  const author = c.authorName || '匿名';
  const s = [title, path, author, c.content].join(' ').toLowerCase();
  return '<div class="fc" data-id="' + esc(c.snippetId) + '" data-s="' + esc(s) + '">' +
    '<div class="fc-h"><span class="ttl">' + esc(title) + '</span><span class="st2 ' + st.cls + '">' + st.label + '</span></div>' +
    '<div class="fc-m">' + esc(cardTimes(c)) + (path ? ' · ' + esc(path) : '') + '</div>' +
    '<div class="fc-b"><b>' + esc(author) + '</b>：' + esc(c.content) + '</div></div>';
}

function cardOf(row) {
  if (view === 'note') return noteCard(row);
  if (view === 'anno') return annoCard(row);
  return commentCard(row);
}

function monthOf(ms) {
  if (!ms) return '未知时间';
  const d = new Date(ms);
  return d.getFullYear() + ' 年 ' + (d.getMonth() + 1) + ' 月';
}

function feedGroupHtml(head, cards) {
  return '<div class="fgrp"><div class="fgrp-h"><span class="caret">▼</span>' + head +
    '<span class="cnt2">' + cards.length + '</span></div><div class="fgrp-b">' + cards.join('') + '</div></div>';
}

function renderFeed() {
  const list = $('feed-list');
  const rows = feedRows().map(function (r) { return { row: r, t: sortTimeOf(r) }; });
  if (!rows.length) {
    feedBase = { label: VT_LABEL[view], total: 0, extra: '' };
    list.innerHTML = '<div class="none">' + FEED_EMPTY[view] + '</div>';
    writeFeedHead(0, false);
    return;
  }
  rows.sort(function (a, b) { return b.t - a.t; });
  const groups = [];
  if (groupBy === 'month') {
    rows.forEach(function (r) {
      const key = monthOf(r.t);
      const last = groups[groups.length - 1];
      if (last && last.key === key) last.rows.push(r.row);
      else groups.push({ key: key, rows: [r.row] });
    });
  } else {
    const byId = new Map();
    rows.forEach(function (r) {
      const key = snippetOfRow(r.row);
      if (!byId.has(key)) {
        byId.set(key, { key: key, rows: [] });
        groups.push(byId.get(key));
      }
      byId.get(key).rows.push(r.row);
    });
  }
  list.innerHTML = groups.map(function (g) {
    if (groupBy === 'month') return feedGroupHtml('<span class="nm">' + esc(g.key) + '</span>', g.rows.map(cardOf));
    const it = BY[g.key];
    const title = it ? it.title : (g.rows[0].snippetTitle || '(已删除的片段)');
    const path = it && it.group ? groupPath(it.group) : '未分组';
    return feedGroupHtml('<span class="nm" title="' + esc(title) + '">' + esc(title) + '</span><span class="path">' + esc(path) + '</span>',
      g.rows.map(cardOf));
  }).join('');
  const files = new Set(rows.map(function (r) { return snippetOfRow(r.row); }));
  feedBase = { label: VT_LABEL[view], total: rows.length, extra: files.size + ' 个文件' };
  if (detailId) rowsOf(detailId).forEach(function (e) { e.classList.add('sel'); });
  filterFeed();
}

function writeFeedHead(shown, filtering) {
  $('feed-head').innerHTML = esc(feedBase.label) + ' · 共 <b>' + feedBase.total + '</b> 条' +
    (feedBase.extra ? ' · ' + esc(feedBase.extra) : '') + (filtering ? ' · 筛出 <b>' + shown + '</b>' : '');
}

function filterFeed() {
  const q = filterText();
  let shown = 0;
  $('feed-list').querySelectorAll('.fgrp').forEach(function (g) {
    let inGroup = 0;
    g.querySelectorAll('.fc').forEach(function (card) {
      const keep = !q || (card.getAttribute('data-s') || '').includes(q);
      card.classList.toggle('hide', !keep);
      if (keep) inGroup++;
    });
    g.classList.toggle('hide', inGroup === 0);
    g.querySelector('.fgrp-h .cnt2').textContent = inGroup;
    shown += inGroup;
  });
  writeFeedHead(shown, !!q);
}

// ---- the reader ---------------------------------------------------------------------------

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
    return !!(window.SnippetSandbox && window.SnippetSandbox.supported(it.lang, it.content || ''));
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
  if (typeof window.renderRichMarkdown === 'function') {
    try {
      return window.renderRichMarkdown(content);
    } catch (e) {
      // shown as text below
    }
  }
  return '<pre class="raw">' + esc(content) + '</pre>';
}

function select(id, push) {
  const it = BY[id];
  if (!it) return;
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
}

function renderDoc(it) {
  const doc = $('doc');
  doc.innerHTML = docHeadHtml(it) + '<div class="sec" id="dnote"></div><div class="sec" id="dannos"></div>' +
    actsHtml(it) + '<div class="md-body">' + bodyHtml(it) + '</div>';
  const body = doc.querySelector('.md-body');
  // Diagrams first, so that they are not counted as code blocks.
  if (typeof window.enhanceMermaidDom === 'function') {
    try {
      const drawn = window.enhanceMermaidDom(body);
      if (drawn && typeof drawn.then === 'function') drawn.then(placeBubbles, function () {});
    } catch (e) {
      // a diagram that fails stays as it is
    }
  }
  foldCode(body);
  highlightCode(body);
  sandbox = null;
  if (canRun(it)) {
    try {
      sandbox = window.SnippetSandbox.attach(body, it) || null;
    } catch (e) {
      sandbox = null;
    }
  }
  bindActs(it, body);
  renderNote(it);
  renderDetailAnnos(it.id);
  renderDictAnnos(body, it);
  $('view').scrollTop = 0;
  buildToc(body);
}

function codeLines(text) {
  return text.replace(/\n+$/, '').split('\n').length;
}

// Every pre of the body becomes a numbered block with a bar and a line gutter; the
// number is the block index that annotations refer to.
function foldCode(body) {
  body.querySelectorAll('pre').forEach(function (pre, i) {
    const code = pre.querySelector('code');
    const m = code ? /(?:^|\s)language-([\w+#.-]+)/.exec(code.className || '') : null;
    const lines = codeLines((code || pre).textContent);
    let gutter = '';
    for (let n = 1; n <= lines; n++) gutter += '<span class="ln" data-block="' + i + '" data-line="' + n + '">' + n + '</span>';
    const wrap = document.createElement('div');
    wrap.className = 'code-wrap';
    wrap.setAttribute('data-block', String(i));
    wrap.innerHTML = '<div class="code-bar"><span class="cl">' + esc(m ? m[1] : 'code') + '</span><span>' + lines +
      ' 行</span><span class="grow"></span><button type="button" class="fold-btn">折叠</button></div>' +
      '<div class="code-main"><div class="code-gutter" data-block="' + i + '">' + gutter + '</div></div>';
    pre.parentNode.replaceChild(wrap, pre);
    wrap.querySelector('.code-main').appendChild(pre);
  });
}

function setFolded(wrap, folded) {
  wrap.classList.toggle('col', folded);
  wrap.querySelector('.fold-btn').textContent = folded ? '展开' : '折叠';
}

function highlightCode(body) {
  if (!window.hljs) return;
  body.querySelectorAll('pre code').forEach(function (code) {
    try {
      window.hljs.highlightElement(code);
    } catch (e) {
      // uncoloured code is still code
    }
  });
}

function bindActs(it, body) {
  const doc = $('doc');
  const acts = {
    run: function () { if (sandbox) sandbox.open(); },
    copy: function () { copyText(String(it.content || '')); },
    download: function () { downloadItem(it); },
    fold: function () { foldAll(body); },
    html: function () { exportArticleHtml(it, body); },
    pdf: function () { printArticle(it, body); },
    bubbles: function (btn) { toggleBubbles(btn); },
    public: function () { window.open(BASE + '/index.php?p=pub&slug=' + encodeURIComponent(it.pubSlug), '_blank'); },
  };
  doc.querySelectorAll('.acts [data-act]').forEach(function (btn) {
    btn.addEventListener('click', function () { acts[btn.getAttribute('data-act')](btn); });
  });
  body.addEventListener('click', function (ev) {
    const fold = ev.target.closest('.fold-btn');
    if (fold) {
      const wrap = fold.closest('.code-wrap');
      setFolded(wrap, !wrap.classList.contains('col'));
      placeBubbles();
      return;
    }
    const hl = ev.target.closest('mark.anno-hl, .ln.has-anno');
    if (hl) toggleBubble(hl.getAttribute('data-anno') || hl.getAttribute('data-anno-id'));
  });
}

function downloadItem(it) {
  const name = safeName(it.title, 'snippet') + '.' + (EXT[String(it.lang || '').toLowerCase()] || 'txt');
  saveFile(name, String(it.content || ''), 'text/plain;charset=utf-8');
  toast('已下载 ' + name);
}

function foldAll(body) {
  const blocks = body.querySelectorAll('.code-wrap');
  const anyOpen = Array.prototype.some.call(blocks, function (b) { return !b.classList.contains('col'); });
  blocks.forEach(function (b) { setFolded(b, anyOpen); });
  placeBubbles();
  toast(anyOpen ? '已折叠全部代码块' : '已展开全部代码块');
}

// ---- note section --------------------------------------------------------------------------

function renderNote(it) {
  const sec = $('dnote');
  const note = String(it.note || '');
  const head = '<div class="sec-h"><span>备忘 / 点评</span><span class="grow"></span>' +
    (note.trim() ? '<button type="button" class="mini" data-act="edit">编辑</button><button type="button" class="mini danger" data-act="del">删除</button>' : '') + '</div>';
  sec.innerHTML = head + (note.trim()
    ? '<div class="note-text">' + esc(note) + '</div>'
    : '<button type="button" class="btn" data-act="add">＋ 添加备忘 / 点评</button>');
  sec.querySelectorAll('[data-act]').forEach(function (btn) {
    const act = btn.getAttribute('data-act');
    btn.addEventListener('click', function () {
      if (act === 'del') {
        if (window.confirm('删除这条备忘 / 点评？')) saveNote(it, '');
      } else {
        editNote(it);
      }
    });
  });
}

function editNote(it) {
  const sec = $('dnote');
  sec.innerHTML = '<div class="sec-h"><span>备忘 / 点评</span></div><textarea placeholder="写点什么…"></textarea>' +
    '<div class="row-btns"><button type="button" class="btn primary" data-act="save">保存</button><button type="button" class="btn" data-act="cancel">取消</button></div>';
  const area = sec.querySelector('textarea');
  area.value = String(it.note || '');
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
  sec.querySelector('[data-act="save"]').addEventListener('click', function () { saveNote(it, area.value.trim()); });
  sec.querySelector('[data-act="cancel"]').addEventListener('click', function () { renderNote(it); });
}

async function saveNote(it, note) {
  const data = await apiPost('note', { id: it.id, note: note }, '保存');
  if (!data) return;
  it.note = typeof data.note === 'string' ? data.note : note;
  rebuildNotes();
  writeCounts();
  if (detailId === it.id) renderNote(it);
  if (view === 'note') renderFeed();
  toast(it.note ? '备忘已保存' : '备忘已删除');
}

// ---- table of contents -----------------------------------------------------------------------

function headingId(text, used) {
  const base = String(text || '').trim().toLowerCase().replace(/\s+/g, '-').replace(/[^\w\u4e00-\u9fa5-]/g, '')
    .replace(/^-+|-+$/g, '') || 'sec';
  let id = base;
  for (let n = 2; used.has(id) || document.getElementById(id); n++) id = base + '-' + n;
  return id;
}

function buildToc(body) {
  const toc = $('dtoc');
  const pane = $('view');
  tocHeads = Array.from(body.querySelectorAll('h2, h3, h4'));
  if (tocHeads.length < 2) {
    tocHeads = [];
    toc.classList.add('hide');
    pane.classList.remove('has-toc');
    return;
  }
  const used = new Set();
  tocHeads.forEach(function (h) {
    if (!h.id) h.id = headingId(h.textContent, used);
    used.add(h.id);
  });
  $('dtoc-n').textContent = tocHeads.length;
  $('dtoc-list').innerHTML = tocHeads.map(function (h, i) {
    return '<a href="#' + esc(h.id) + '" class="lv' + h.tagName.slice(1) + '" data-i="' + i + '">' + esc(h.textContent) + '</a>';
  }).join('');
  toc.classList.remove('hide');
  pane.classList.add('has-toc');
  syncToc();
}

function scrollToHeading(h) {
  const pane = $('view');
  const top = pane.scrollTop + h.getBoundingClientRect().top - pane.getBoundingClientRect().top - 16;
  pane.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
  h.classList.add('dtoc-hit');
  setTimeout(function () { h.classList.remove('dtoc-hit'); }, 1400);
}

function setTocCollapsed(collapsed) {
  tocCollapsed = collapsed;
  $('dtoc').classList.toggle('col', collapsed);
  $('view').classList.toggle('col-toc', collapsed);
}

function syncToc() {
  const toc = $('dtoc');
  const pane = $('view');
  if (!tocHeads.length) return;
  const paneTop = pane.getBoundingClientRect().top;
  let current = 0;
  tocHeads.forEach(function (h, i) {
    if (h.getBoundingClientRect().top - paneTop <= 24) current = i;
  });
  const links = $('dtoc-list').querySelectorAll('a');
  links.forEach(function (a, i) { a.classList.toggle('on', i === current); });
  const list = $('dtoc-list');
  const on = links[current];
  if (on) {
    if (on.offsetTop < list.scrollTop + 8) list.scrollTop = on.offsetTop - 8;
    else if (on.offsetTop + on.offsetHeight > list.scrollTop + list.clientHeight - 8) {
      list.scrollTop = on.offsetTop + on.offsetHeight - list.clientHeight + 8;
    }
  }
  toc.style.top = getComputedStyle(toc).position === 'absolute' ? pane.scrollTop + 10 + 'px' : '';
}

let tocFrame = 0;
function onViewScroll() {
  $('to-top').classList.toggle('show', $('view').scrollTop > 320);
  if (tocFrame) return;
  tocFrame = requestAnimationFrame(function () {
    tocFrame = 0;
    syncToc();
  });
}

// ---- exports -------------------------------------------------------------------------------------

const EXPORT_CSS = [
  'body{margin:0;background:#f6f8fa;color:#24292f;font:15px/1.75 -apple-system,"Segoe UI","PingFang SC","Noto Sans CJK SC",sans-serif}',
  'main{max-width:880px;margin:0 auto;padding:32px 28px 60px;background:#fff}',
  'h1{font-size:26px;line-height:1.35;margin:0 0 18px}',
  'h2{font-size:20px;border-bottom:1px solid #d8dee4;padding-bottom:4px}',
  'a{color:#0969da}',
  'img{max-width:100%}',
  'table{border-collapse:collapse}th,td{border:1px solid #d8dee4;padding:5px 10px}',
  'blockquote{margin:1em 0;padding:2px 14px;border-left:3px solid #d0d7de;color:#57606a}',
  ':not(pre)>code{padding:1px 5px;border-radius:4px;background:#eff1f3;font-size:.92em}',
  '.code-wrap{margin:14px 0;border:1px solid #d0d7de;border-radius:8px;overflow:hidden}',
  '.code-bar{display:flex;gap:10px;align-items:center;padding:4px 10px;font:12px ui-monospace,monospace;color:#57606a;background:#f6f8fa;border-bottom:1px solid #d0d7de}',
  '.code-bar .grow{flex:1}.code-bar button{font:inherit;border:1px solid #d0d7de;border-radius:4px;background:#fff;cursor:pointer}',
  '.code-main{display:flex;align-items:flex-start}',
  '.code-gutter{min-width:44px;padding:14px 8px 14px 6px;text-align:right;color:#8c959f;user-select:none;font:13px/1.7 ui-monospace,monospace;border-right:1px solid #eaeef2}',
  '.code-gutter .ln{display:block}',
  '.code-main pre{flex:1;min-width:0;margin:0;padding:14px;overflow-x:auto;font:13px/1.7 ui-monospace,monospace;white-space:pre}',
  '.code-wrap.col .code-main{display:none}',
  'mark.anno-hl{background:rgba(227,179,65,.25);color:inherit;border-bottom:2px solid var(--anno-c,#e3b341)}',
  '.ax{margin-top:36px;border-top:2px solid #d0d7de;padding-top:10px}.ax h2{border:0}',
  '.ax-i{margin:10px 0;padding:8px 12px;border:1px solid #d8dee4;border-left:3px solid var(--ac,#e3b341);border-radius:6px;break-inside:avoid}',
  '.ax-q{color:#57606a;font-size:13px;white-space:pre-wrap}.ax-m{font-size:12px;color:#6e7781}.ax-n{white-space:pre-wrap}',
  '.ax-t{font-size:11px;padding:0 5px;border-radius:4px;background:#eaeef2;margin-left:6px}',
  '.ax-r{margin:4px 0 0 14px;font-size:13px;white-space:pre-wrap}',
].join('\n');

const PRINT_CSS = [
  'main{padding:0;max-width:800px}',
  '@media print{body{background:#fff;padding:0}main{border:0;box-shadow:none}.code-bar button{display:none}.ax,.ax-i{break-inside:auto}}',
].join('\n');

// Toggles folded code blocks in an exported file.
const EXPORT_FOLD_SCRIPT = 'document.addEventListener("click",function(e){var b=e.target.closest(".code-bar button");' +
  'if(!b)return;var w=b.closest(".code-wrap");w.classList.toggle("col");b.textContent=w.classList.contains("col")?"展开":"折叠";});';

function cleanBody(body) {
  const copy = body.cloneNode(true);
  copy.querySelectorAll('iframe, .sb-run, .code-run, .anno-bubble').forEach(function (e) { e.remove(); });
  copy.querySelectorAll('.inline-run').forEach(function (e) { e.classList.remove('inline-run'); });
  return copy.innerHTML;
}

function exportRow(who, time, note, tag, extra) {
  return '<div class="ax-m">' + esc(who || '—') + ' · ' + esc(fmtFull(time)) + (tag ? '<span class="ax-t"' + (extra || '') + '>' + tag + '</span>' : '') +
    '</div>' + (note ? '<div class="ax-n">' + esc(note) + '</div>' : '');
}

const EXPORT_STATUS = {
  approved: ['已通过', '#1a7f37', '#dafbe1'],
  rejected: ['已拒绝', '#cf222e', '#ffebe9'],
  pending: ['待审', '#9a6700', '#fff8c5'],
};

// The annotations and comments of an article for its exported file: the markup and
// the number of entries.
function annoExportBlock(it) {
  const annos = ANNOS.filter(function (a) { return !a.parentId && a.snippetId === it.id; });
  const comments = COMMENTS.filter(function (c) { return c.snippetId === it.id; });
  const total = annos.length + comments.length;
  if (!total) return { html: '', count: 0 };
  const kindTag = { line: '行批注', quote: '划词批注' };
  const annoHtml = annos.map(function (a) {
    const quote = String(a.quoteText || '').trim();
    return '<div class="ax-i" style="--ac:' + AnnoAnchor.colorOf(a.color) + '">' + (quote ? '<div class="ax-q">' + esc(quote) + '</div>' : '') +
      exportRow(a.author || '我', a.createdAt, a.note, kindTag[a.kind] || '批注') +
      repliesOf(a.id).map(function (r) { return '<div class="ax-r">' + exportRow(r.author || '我', r.createdAt, r.note, '回复') + '</div>'; }).join('') +
      '</div>';
  }).join('');
  const commentHtml = comments.map(function (c) {
    const st = EXPORT_STATUS[c.status] || ['', '#57606a', '#f6f8fa'];
    return '<div class="ax-i">' + exportRow(c.authorName || '访客', c.createdAt, c.content, st[0] || ' ',
      ' style="color:' + st[1] + ';background:' + st[2] + '"') + '</div>';
  }).join('');
  return {
    count: total,
    html: '<section class="ax"><h2>批注 / 留言 <small>' + total + '</small></h2>' +
      (annos.length ? '<h3>批注 <small>' + annos.length + '</small></h3>' + annoHtml : '') +
      (comments.length ? '<h3>留言 <small>' + comments.length + '</small></h3>' + commentHtml : '') + '</section>',
  };
}

function richStyles() {
  const style = document.querySelector('style[data-richmd]');
  return style ? style.textContent : '';
}

// The article as one document; the print form carries no script.
function exportDoc(it, body, forPrint) {
  const block = annoExportBlock(it);
  const title = String(it.title || '').trim() || '文章';
  const css = (EXPORT_CSS + '\n' + richStyles() + (forPrint ? '\n' + PRINT_CSS : '')).replace(/<\/(style)/gi, '<\\/$1');
  const main = body ? cleanBody(body) : '<pre>' + esc(it.content) + '</pre>';
  const closing = '<' + '!-- 导出自 tarnwick · ' + fmtFull(new Date().toISOString()) + ' · 含批注/留言 ' + block.count + ' 条 --' + '>';
  const script = forPrint ? '' : '<' + 'script>' + EXPORT_FOLD_SCRIPT + '</' + 'script>';
  return {
    count: block.count,
    html: '<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>' + esc(title) + '</title><style>' + css +
      '</style></head><body><main><h1>' + esc(title) + '</h1>' + main + block.html + '</main>' + script + closing + '</body></html>',
  };
}

function exportArticleHtml(it, body) {
  const out = exportDoc(it, body, false);
  const name = safeName(it.title, 'article') + '.html';
  saveFile(name, out.html, 'text/html;charset=utf-8');
  toast('已导出 ' + name + (out.count ? '（含 ' + out.count + ' 条批注/留言）' : ''));
}

// The print window gets the article the reader shows (already sanitised), without
// frames or scripts; this page calls its print dialog.
function printArticle(it, body) {
  const w = window.open('', '_blank');
  if (!w) {
    toast('浏览器拦下了弹出窗口，请允许后再试');
    return;
  }
  w.document.open();
  w.document.write(exportDoc(it, body, true).html);
  w.document.close();
  const print = function () {
    setTimeout(function () {
      try {
        w.focus();
        w.print();
      } catch (e) {
        // a closed window prints nothing
      }
    }, 300);
  };
  if (w.document.readyState === 'complete') print();
  else w.addEventListener('load', print, { once: true });
}

// ---- annotations: cards -----------------------------------------------------------------------

function articleAnnos(snippetId) {
  return ANNOS.filter(function (a) { return !a.parentId && a.snippetId === snippetId; });
}

function replyHtml(r) {
  return '<div class="acard-r" data-reply="' + esc(r.id) + '">↳ ' + esc(r.author || '匿名') + '：' + esc(r.note) +
    (isMine(r) ? ' <button type="button" class="mini danger" data-act="del-reply">删除</button>' : '') + '</div>';
}

function renderDetailAnnos(snippetId) {
  const sec = $('dannos');
  if (!sec) return;
  const list = articleAnnos(snippetId);
  let html = '<div class="sec-h"><span>批注</span><span class="n">' + list.length + '</span></div>';
  if (!list.length) html += '<div class="empty-line">还没有批注 —— 在主应用详情页选中文字或某一行即可添加。</div>';
  html += list.map(function (a) {
    const quote = String(a.quoteText || '').trim();
    return '<div class="acard" data-anno="' + esc(a.id) + '" style="--ac:' + AnnoAnchor.colorOf(a.color) + '">' +
      '<div class="acard-h"><span class="adot"></span><span>' + esc(kindLabel(a)) + '</span><span>' + esc(a.author || '匿名') +
      '</span><span>' + esc(fmtShort(a.createdAt)) + '</span><span class="grow"></span>' +
      (isMine(a) ? '<button type="button" class="mini" data-act="edit">编辑</button><button type="button" class="mini danger" data-act="del">删除</button>' : '') +
      '</div>' + (quote ? '<div class="acard-q">' + esc(quote) + '</div>' : '') + '<div class="acard-n">' + esc(a.note) + '</div>' +
      repliesOf(a.id).map(replyHtml).join('') + '</div>';
  }).join('');
  sec.innerHTML = html;
  sec.querySelectorAll('.acard').forEach(function (card) {
    const a = ANNOS.find(function (x) { return x.id === card.getAttribute('data-anno'); });
    card.addEventListener('click', function (ev) {
      const btn = ev.target.closest('button');
      if (btn) {
        const act = btn.getAttribute('data-act');
        if (act === 'edit') editCardNote(card, a);
        else if (act === 'del') deleteAnno(a);
        else if (act === 'del-reply') deleteReply(btn.closest('[data-reply]').getAttribute('data-reply'));
        return;
      }
      if (ev.target.closest('textarea, input')) return;
      gotoDictAnno(a.id);
    });
  });
}

function editCardNote(card, a) {
  const noteBox = card.querySelector('.acard-n');
  noteBox.innerHTML = '<textarea></textarea><div class="row-btns"><button type="button" class="btn primary" data-act="save-note">保存</button>' +
    '<button type="button" class="btn" data-act="cancel-note">取消</button></div>';
  const area = noteBox.querySelector('textarea');
  area.value = a.note || '';
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
  noteBox.addEventListener('click', function (ev) {
    const btn = ev.target.closest('button');
    ev.stopPropagation();
    if (!btn) return;
    if (btn.getAttribute('data-act') === 'cancel-note') return renderDetailAnnos(a.snippetId);
    const note = area.value.trim();
    if (!note) return toast('批注内容不能为空');
    saveAnno(a, { note: note }, '批注已保存');
  });
}

// ---- annotations: writes -----------------------------------------------------------------------

function replaceAnno(item) {
  const i = ANNOS.findIndex(function (x) { return x.id === item.id; });
  if (i >= 0) ANNOS[i] = item;
  else ANNOS.push(item);
}

// Whatever the write, the cards, counts, feed and the drawn text follow it.
function afterAnnoWrite() {
  rebuildAnnos();
  writeCounts();
  if (detailId) renderDetailAnnos(detailId);
  if (view === 'anno') renderFeed();
}

function anchorBody(a) {
  return {
    id: a.id, snippetId: a.snippetId, kind: a.kind, blockIndex: a.blockIndex, lineNo: a.lineNo,
    offsetStart: a.offsetStart, offsetEnd: a.offsetEnd, quoteText: a.quoteText, color: a.color || '', note: a.note || '',
  };
}

async function saveAnno(a, change, done) {
  const data = await apiPost('anno_save', Object.assign(anchorBody(a), change), '批注保存');
  if (!data || !data.item) return false;
  replaceAnno(data.item);
  afterAnnoWrite();
  refreshDrawn(data.item);
  toast(done);
  return true;
}

// Removes an annotation or reply and everything that answers it.
function dropAnnoTree(id) {
  const gone = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    ANNOS.forEach(function (a) {
      if (a.parentId && gone.has(a.parentId) && !gone.has(a.id)) {
        gone.add(a.id);
        grew = true;
      }
    });
  }
  for (let i = ANNOS.length - 1; i >= 0; i--) if (gone.has(ANNOS[i].id)) ANNOS.splice(i, 1);
}

// The server deletes only the caller's own annotations and replies; what it did not
// delete stays, and the toast says so.
async function deleteById(id, question, done) {
  if (!window.confirm(question)) return false;
  const data = await apiPost('anno_del', { id: id }, '删除');
  if (!data) return false;
  if (!(data.deleted > 0)) {
    toast('删除失败：只能删除自己写的批注和回复');
    return false;
  }
  dropAnnoTree(id);
  afterAnnoWrite();
  toast(done);
  return true;
}

async function deleteAnno(a) {
  if (!(await deleteById(a.id, '删除这条批注？其下的回复也会一起删除。', '批注已删除'))) return;
  const body = currentBody();
  if (!body) return;
  AnnoAnchor.unwrapAnno(body, a.id);
  body.querySelectorAll('.ln[data-anno-id="' + CSS.escape(a.id) + '"]').forEach(clearLine);
  const bubble = BUBBLES.get(a.id);
  if (bubble) bubble.el.remove();
  BUBBLES.delete(a.id);
  placeBubbles();
}

async function deleteReply(id) {
  const reply = ANNOS.find(function (x) { return x.id === id; });
  if (!reply || !(await deleteById(id, '删除这条回复？', '回复已删除'))) return;
  refreshDrawn(ANNOS.find(function (x) { return x.id === reply.parentId; }));
}

async function answerAnno(a, input) {
  const note = input.value.trim();
  if (!note) return;
  const data = await apiPost('anno_save', { kind: 'reply', parentId: a.id, note: note }, '回复');
  if (!data || !data.item) return;
  ANNOS.push(data.item);
  afterAnnoWrite();
  input.value = '';
  refreshDrawn(a);
  toast('已回复');
}

// ---- annotations: in the text ---------------------------------------------------------------------

function currentBody() {
  return $('doc').querySelector('.md-body');
}

function markTitle(a) {
  return '批注：' + (a.note || String(a.quoteText || '').trim() || '（空）') + '（点击展开 / 收起气泡）';
}

function decorateMark(mark, a) {
  mark.className = 'anno-hl';
  mark.setAttribute('data-anno', a.id);
  mark.style.setProperty('--anno-c', AnnoAnchor.colorOf(a.color));
  mark.title = markTitle(a);
}

function lineOf(body, a) {
  return body.querySelector('.code-gutter .ln[data-block="' + Number(a.blockIndex) + '"][data-line="' + Number(a.lineNo) + '"]');
}

function markLine(ln, a) {
  ln.classList.add('has-anno');
  ln.setAttribute('data-anno-id', a.id);
  ln.style.setProperty('--anno-c', AnnoAnchor.colorOf(a.color));
  ln.title = '批注：' + (a.note || '（空）');
}

function clearLine(ln) {
  ln.classList.remove('has-anno');
  ln.removeAttribute('data-anno-id');
  ln.style.removeProperty('--anno-c');
  ln.removeAttribute('title');
}

function anchorOf(body, a) {
  if (a.kind === 'line') return body.querySelector('.ln[data-anno-id="' + CSS.escape(a.id) + '"]');
  return body.querySelector('mark.anno-hl[data-anno="' + CSS.escape(a.id) + '"]');
}

function renderDictAnnos(body, it) {
  BUBBLES.forEach(function (b) { b.el.remove(); });
  BUBBLES = new Map();
  const tops = articleAnnos(it.id);
  AnnoAnchor.wrapQuotes(body, tops.filter(function (a) { return a.kind === 'quote'; }), decorateMark);
  tops.forEach(function (a) {
    if (a.kind !== 'line') return;
    const ln = lineOf(body, a);
    if (ln) markLine(ln, a);
  });
  tops.forEach(function (a) {
    const anchor = anchorOf(body, a);
    if (!anchor) return;
    const el = document.createElement('div');
    el.className = 'anno-bubble hide';
    el.setAttribute('data-anno', a.id);
    BUBBLES.set(a.id, { el: el, anchor: anchor, open: showBubbles && String(a.note || '').trim() !== '' });
    fillBubble(el, a);
  });
  placeBubbles();
}

function placeLabel(a) {
  if (a.kind === 'line') return '代码块 #' + (Number(a.blockIndex) + 1) + ' · 第 ' + a.lineNo + ' 行';
  return Number(a.blockIndex) >= 0 ? '代码块 #' + (Number(a.blockIndex) + 1) + ' 选区' : '正文选区';
}

function bubbleRepliesHtml(a) {
  return repliesOf(a.id).map(function (r) {
    return '<div class="ab-r">↳ ' + esc(r.author || '匿名') + '：' + esc(r.note) + '</div>';
  }).join('');
}

function fillBubble(el, a) {
  const color = ANNO_CSS[a.color] ? a.color : 'gold';
  const quote = String(a.quoteText || '').trim();
  el.style.setProperty('--anno-c', AnnoAnchor.colorOf(a.color));
  el.innerHTML = '<div class="ab-h"><span class="adot"></span><span class="grow">' + esc(placeLabel(a)) + ' · ' + esc(a.author || '匿名') +
    '</span><span class="ab-colors">' + ANNO_PALETTE.map(function (k) {
      return '<button type="button" data-color="' + k + '" title="' + k + '" style="background:' + ANNO_CSS[k] + '"' +
        (k === color ? ' class="on"' : '') + '></button>';
    }).join('') + '</span><button type="button" class="ab-x" title="收起气泡">×</button></div>' +
    (a.kind === 'quote' && quote ? '<div class="ab-q">“' + esc(quote.slice(0, 200)) + '”</div>' : '') +
    '<div class="ab-n' + (String(a.note || '').trim() ? '' : ' hide') + '">' + esc(String(a.note || '').trim()) + '</div>' +
    '<div class="ab-rs">' + bubbleRepliesHtml(a) + '</div>' +
    '<div class="ab-reply"><input type="text" placeholder="回复…（Enter 提交）"><button type="button" class="mini" data-act="reply">回复</button></div>' +
    '<div class="ab-btns"><button type="button" class="mini" data-act="edit">编辑文字</button>' +
    (isMine(a) ? '<button type="button" class="mini danger" data-act="del">删除</button>' : '') + '</div>';
  bindBubble(el, a.id);
}

function bindBubble(el, id) {
  const annoNow = function () { return ANNOS.find(function (x) { return x.id === id; }); };
  el.onclick = function (ev) {
    ev.stopPropagation();
    const btn = ev.target.closest('button');
    const a = annoNow();
    if (!btn || !a) return;
    if (btn.classList.contains('ab-x')) return setBubbleOpen(id, false);
    if (btn.hasAttribute('data-color')) return recolour(a, btn.getAttribute('data-color'));
    const act = btn.getAttribute('data-act');
    if (act === 'reply') answerAnno(a, el.querySelector('.ab-reply input'));
    else if (act === 'edit') editBubbleNote(el, a);
    else if (act === 'del') deleteAnno(a);
  };
  el.querySelector('.ab-reply input').onkeydown = function (ev) {
    if (ev.key !== 'Enter' || ev.isComposing) return;
    ev.preventDefault();
    const a = annoNow();
    if (a) answerAnno(a, ev.target);
  };
}

function editBubbleNote(el, a) {
  const box = el.querySelector('.ab-n');
  box.classList.remove('hide');
  box.innerHTML = '<textarea class="ab-ta"></textarea><div class="ab-btns"><button type="button" class="mini" data-act="save-text">保存</button>' +
    '<button type="button" class="mini" data-act="cancel-text">取消</button></div>';
  const area = box.querySelector('textarea');
  area.value = a.note || '';
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
  box.onclick = function (ev) {
    ev.stopPropagation();
    const btn = ev.target.closest('button');
    if (!btn) return;
    if (btn.getAttribute('data-act') === 'cancel-text') return fillBubble(el, a);
    const note = area.value.trim();
    saveAnno(a, { note: note }, note ? '批注已保存' : '已清除批注文字');
  };
  placeBubbles();
}

function recolour(a, key) {
  if ((a.color || 'gold') === key || (!ANNO_CSS[a.color] && key === 'gold')) return;
  saveAnno(a, { color: key }, '批注颜色已更新');
}

// Brings the drawn text up to date with a stored annotation: colour and titles of its
// highlights and gutter line, its bubble's content and whether the bubble shows.
function refreshDrawn(a) {
  const body = currentBody();
  if (!a || !body || a.snippetId !== detailId) return;
  body.querySelectorAll('mark.anno-hl[data-anno="' + CSS.escape(a.id) + '"]').forEach(function (m) { decorateMark(m, a); });
  body.querySelectorAll('.ln[data-anno-id="' + CSS.escape(a.id) + '"]').forEach(function (ln) { markLine(ln, a); });
  const b = BUBBLES.get(a.id);
  if (!b) return;
  fillBubble(b.el, a);
  b.open = showBubbles && String(a.note || '').trim() !== '';
  placeBubbles();
}

function setBubbleOpen(id, open) {
  const b = BUBBLES.get(id);
  if (!b) return;
  b.open = open;
  placeBubbles();
  if (open && !b.el.classList.contains('hide')) b.el.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

function toggleBubble(id) {
  const b = BUBBLES.get(id);
  if (b) setBubbleOpen(id, !b.open);
}

function toggleBubbles(btn) {
  showBubbles = !showBubbles;
  lsSet('bubbles', showBubbles ? '1' : '0');
  btn.textContent = showBubbles ? '隐藏批注气泡' : '显示批注气泡';
  BUBBLES.forEach(function (b, id) {
    const a = ANNOS.find(function (x) { return x.id === id; });
    b.open = showBubbles && !!a && String(a.note || '').trim() !== '';
  });
  placeBubbles();
}

// Open bubbles stand below their anchors, in the anchor's positioned container, and
// are stacked top to bottom over the whole body so that none covers another.
function placeBubbles() {
  const body = currentBody();
  if (!body) return;
  const bodyTop = body.getBoundingClientRect().top;
  const shown = [];
  BUBBLES.forEach(function (b, id) {
    const a = ANNOS.find(function (x) { return x.id === id; });
    const container = b.anchor.offsetParent;
    if (!b.open || !a || !container || !b.anchor.isConnected) {
      b.el.classList.add('hide');
      return;
    }
    if (b.el.parentNode !== container) container.appendChild(b.el);
    b.el.classList.remove('hide');
    const box = b.anchor.getBoundingClientRect();
    shown.push({ b: b, a: a, container: container, top: box.bottom - bodyTop + 4 });
  });
  shown.sort(function (x, y) { return x.top - y.top; });
  let free = 0;
  shown.forEach(function (s) {
    const el = s.b.el;
    const top = Math.max(s.top, free);
    free = top + el.offsetHeight + 10;
    let left;
    if (s.a.kind === 'line') {
      const wrap = s.b.anchor.closest('.code-wrap');
      const pre = wrap && wrap.querySelector('pre');
      left = pre ? pre.offsetLeft + 14 : s.b.anchor.offsetLeft + 44;
    } else {
      left = s.b.anchor.offsetLeft;
    }
    const maxLeft = s.container.clientWidth - el.offsetWidth - 10;
    if (left > maxLeft) left = Math.max(6, maxLeft);
    const containerTop = s.container.getBoundingClientRect().top - bodyTop + s.container.clientTop;
    el.style.top = top - containerTop + 'px';
    el.style.left = left + 'px';
  });
}

function gotoDictAnno(id) {
  const a = ANNOS.find(function (x) { return x.id === id; });
  const body = currentBody();
  if (!a || !body) return;
  const anchor = anchorOf(body, a);
  if (!anchor) {
    toast(a.kind === 'line' ? '这一行的批注没能在正文里定位到（代码块可能已改动）' : '没能定位到这段文字（它可能已经被删掉或改写过了）');
    return;
  }
  const wrap = anchor.closest('.code-wrap.col');
  if (wrap) setFolded(wrap, false);
  anchor.scrollIntoView({ block: 'center', behavior: 'smooth' });
  anchor.classList.add('anno-flash');
  setTimeout(function () { anchor.classList.remove('anno-flash'); }, 1600);
  setBubbleOpen(id, true);
}

// ---- theme ---------------------------------------------------------------------------------

function currentTheme() {
  const t = document.documentElement.getAttribute('data-theme');
  if (t === 'light' || t === 'dark') return t;
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

function paintThemeBtn() {
  const dark = currentTheme() === 'dark';
  $('theme-txt').textContent = dark ? '深色' : '亮色';
  $('theme-btn').title = dark ? '当前深色，点击切到亮色' : '当前亮色，点击切到深色';
}

// ---- start-up ----------------------------------------------------------------------------------

function fragmentId() {
  const raw = location.hash.slice(1);
  if (!raw) return '';
  try {
    return decodeURIComponent(raw);
  } catch (e) {
    return '';
  }
}

function bindPage() {
  document.querySelectorAll('.vt').forEach(function (b) {
    b.addEventListener('click', function () { setView(b.getAttribute('data-v'), true); });
  });
  $('tree').addEventListener('click', function (ev) {
    const head = ev.target.closest('.grp-h, .sub-h');
    if (head) {
      head.parentElement.classList.toggle('col');
      return;
    }
    const row = ev.target.closest('.f, .hit');
    if (row) select(row.getAttribute('data-id'), true);
  });
  $('expand-all').addEventListener('click', function () {
    $('tree').querySelectorAll('.grp, .sub').forEach(function (g) { g.classList.remove('col'); });
  });
  $('collapse-all').addEventListener('click', function () {
    $('tree').querySelectorAll('.grp, .sub').forEach(function (g) { g.classList.add('col'); });
  });
  $('feed-list').addEventListener('click', function (ev) {
    const head = ev.target.closest('.fgrp-h');
    if (head) {
      head.parentElement.classList.toggle('col');
      return;
    }
    const card = ev.target.closest('.fc');
    if (!card) return;
    select(card.getAttribute('data-id'), true);
    const anno = card.getAttribute('data-anno');
    if (anno && detailId === card.getAttribute('data-id')) gotoDictAnno(anno);
  });
  const q = $('q');
  q.addEventListener('input', function () {
    if (view === 'tree') applyFilter();
    else filterFeed();
  });
  q.form.addEventListener('submit', function (ev) {
    if (view === 'tree') return;
    ev.preventDefault();
    filterFeed();
  });
  q.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape') return;
    if (q.value) {
      q.value = '';
      if (view === 'tree') applyFilter();
      else filterFeed();
    } else {
      q.blur();
    }
  });
  document.addEventListener('keydown', function (ev) {
    if (ev.key !== '/' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const t = ev.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
    ev.preventDefault();
    q.focus();
  });
  const pane = $('view');
  pane.addEventListener('scroll', onViewScroll, { passive: true });
  window.addEventListener('resize', function () {
    syncToc();
    placeBubbles();
  });
  $('to-top').addEventListener('click', function () { pane.scrollTo({ top: 0, behavior: 'smooth' }); });
  $('dtoc-list').addEventListener('click', function (ev) {
    const a = ev.target.closest('a');
    if (!a) return;
    ev.preventDefault();
    const h = tocHeads[Number(a.getAttribute('data-i'))];
    if (h) scrollToHeading(h);
  });
  const tocHead = $('dtoc-h');
  const flipToc = function () {
    setTocCollapsed(!tocCollapsed);
    lsSet('toc.col', tocCollapsed ? '1' : '0');
    syncToc();
  };
  tocHead.addEventListener('click', flipToc);
  tocHead.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    ev.preventDefault();
    flipToc();
  });
  $('theme-btn').addEventListener('click', function () {
    const next = currentTheme() === 'dark' ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', next);
    lsSet('theme', next);
    paintThemeBtn();
  });
  if (window.matchMedia) {
    window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', function () {
      if (!lsGet('theme')) paintThemeBtn();
    });
  }
  const bindSelect = function (id, key, apply) {
    $(id).addEventListener('change', function () {
      apply($(id).value);
      lsSet(key, $(id).value);
      if (view !== 'tree') renderFeed();
    });
  };
  bindSelect('sort', 'sort', function (v) { sortBy = v === 'updated' ? 'updated' : 'created'; });
  bindSelect('groupBy', 'group', function (v) { groupBy = v === 'month' ? 'month' : 'file'; });
}

function boot() {
  rebuildNotes();
  rebuildAnnos();
  setTocCollapsed(lsGet('toc.col') === '1');
  paintThemeBtn();
  sortBy = lsGet('sort') === 'updated' ? 'updated' : 'created';
  groupBy = lsGet('group') === 'month' ? 'month' : 'file';
  showBubbles = lsGet('bubbles') !== '0';
  $('sort').value = sortBy;
  $('groupBy').value = groupBy;
  bindPage();
  writeCounts();
  const asked = new URLSearchParams(location.search).get('v');
  setView(SEARCH_MODE ? 'tree' : asked || lsGet('view') || 'tree', false);
  const open = SEL || fragmentId();
  if (open && BY[open]) select(open, false);
  if (!SEL && !fragmentId() && location.search.includes('q=')) $('q').focus();
}

boot();
