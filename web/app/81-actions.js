// What the article's action bar and slug row do besides editing and history: the
// downloads, the HTML export and print, star colours, publishing, pinning, the
// public links and the todo state with its reminder date.
/* global api, copyText, downloadText, escapeHtml, fmtFull, openStarPicker, renderSidebar, renderWorkspace,
  safeFileName, STAR_COLORS, state, toast, todayYmd, TODO_LABELS, tzLabel */

const TODO_ICONS = { '': '○', todo: '◇', doing: '◆', done: '✓' };

function errText(err) {
  return err && err.message ? err.message : String(err);
}

function redrawAll() {
  renderSidebar();
  renderWorkspace();
}

// ---- Public links --------------------------------------------------------------------

function appBaseUrl() {
  return location.origin + location.pathname.slice(0, location.pathname.lastIndexOf('/') + 1);
}

function publicUrl(slug) {
  return appBaseUrl() + 'index.php?p=pub&slug=' + encodeURIComponent(slug || '');
}

function postLinkMarkdown(it) {
  return '[' + (it.title || '') + '](/post.php?slug=' + it.pubSlug + ')';
}

function slugRowHtml(it) {
  if (!it.isPublic || !it.pubSlug) {
    return '<div class="slug-row muted"><span class="slug-label">slug</span>' +
      '<span>未发布 · 发布后才有固定 slug，可用于站内内链</span>' +
      '<button type="button" class="btn btn-xs" data-act="publish">⬆ 发布</button></div>';
  }
  return '<div class="slug-row"><span class="slug-label" title="这篇文章的公开标识">slug</span>' +
    '<code class="slug-code" data-slug-copy title="点击复制 slug">' + escapeHtml(it.pubSlug) + '</code>' +
    '<button type="button" class="btn btn-xs" data-slug-link title="复制可直接粘进正文的 Markdown 内链">复制内链</button>' +
    '<button type="button" class="btn btn-xs" data-slug-open title="打开公开页面">打开</button>' +
    '<span class="slug-hint">内链写法 <code>' + escapeHtml(postLinkMarkdown(it)) + '</code></span></div>';
}

// The slug row's own buttons; its publish button goes through the action table.
function bindSlugRow(it, article) {
  const on = function (sel, run) {
    const node = article.querySelector(sel);
    if (node) node.addEventListener('click', run);
  };
  on('[data-slug-copy]', function () { copyText(it.pubSlug); });
  on('[data-slug-link]', function () {
    copyText(postLinkMarkdown(it)).then(function (ok) { if (ok) toast('已复制内链 Markdown'); });
  });
  on('[data-slug-open]', function () { window.open(publicUrl(it.pubSlug), '_blank', 'noopener'); });
}

// ---- Publishing ------------------------------------------------------------------------

async function publishSnippet(it) {
  let reply;
  try {
    reply = await api('publish', { id: it.id });
  } catch (err) {
    toast('发布失败：' + errText(err));
    return;
  }
  it.isPublic = true;
  if (reply.item && reply.item.pubSlug) it.pubSlug = reply.item.pubSlug;
  redrawAll();
  let copied = false;
  try {
    await navigator.clipboard.writeText(publicUrl(it.pubSlug));
    copied = true;
  } catch (e) {
    copied = false;
  }
  toast(copied ? '已发布，公开链接已复制' : '已发布到公域');
}

async function unpublishSnippet(it) {
  if (!confirm('从公域下线？内容与已有留言都会保留，之后可以再次发布')) return;
  try {
    await api('unpublish', { id: it.id });
  } catch (err) {
    toast('下线失败：' + errText(err));
    return;
  }
  it.isPublic = false;
  redrawAll();
  toast('已下线');
}

async function pinSnippet(it) {
  const want = !it.pinned;
  let reply;
  try {
    reply = await api('pin', { id: it.id, pinned: want });
  } catch (err) {
    toast('操作失败：' + errText(err));
    return;
  }
  it.pinned = want;
  if (reply.item) Object.assign(it, reply.item);
  toast(want ? '已置顶到博客首页最前面' : '已取消置顶');
  redrawAll();
}

// ---- Todo state and reminder -----------------------------------------------------------

function todoActionsHtml(it) {
  const current = it.todoStatus || '';
  let html = ['todo', 'doing', 'done'].map(function (key) {
    return '<button type="button" class="btn tbtn t-' + key + (current === key ? ' on' : '') +
      '" title="标记为' + TODO_LABELS[key] + '">' + TODO_ICONS[key] + ' ' + TODO_LABELS[key] + '</button>';
  }).join('');
  const due = it.dueAt ? String(it.dueAt) : '';
  const today = todayYmd();
  let cls = 'btn tdue';
  let label = '⏰ 提醒';
  if (due) {
    if (due < today) {
      cls += ' overdue';
      label = '⏰ 逾期 ' + due;
    } else {
      if (due === today) cls += ' duetoday';
      label = '⏰ ' + due;
    }
  }
  html += '<button type="button" class="' + cls + '" title="设一个「过几天回来看」的日期；再点一次可清除">' + escapeHtml(label) + '</button>';
  return html;
}

async function setTodo(it, patch) {
  const status = patch.status !== undefined ? patch.status : it.todoStatus || '';
  const due = patch.due !== undefined ? patch.due : it.dueAt || '';
  let reply;
  try {
    reply = await api('todo_set', { id: it.id, status: status, due: due });
  } catch (err) {
    toast('设置失败：' + errText(err));
    return;
  }
  const fields = { todoStatus: reply.item ? reply.item.todoStatus : status, dueAt: reply.item ? reply.item.dueAt : due };
  Object.assign(it, fields);
  const listed = state.items.find(function (x) { return x.id === it.id; });
  if (listed && listed !== it) Object.assign(listed, fields);
  redrawAll();
  toast('已更新待办状态');
}

function promptDue(it) {
  const answer = prompt('提醒日期（YYYY-MM-DD，留空＝不提醒）\n到期后会在「今天」页提醒你', it.dueAt || '');
  if (answer === null) return;
  const due = answer.trim();
  if (due && !/^\d{4}-\d{2}-\d{2}$/.test(due)) {
    toast('日期格式应为 YYYY-MM-DD');
    return;
  }
  setTodo(it, { due: due });
}

// ---- Star colour picker ------------------------------------------------------------------

function isStarTrigger(node) {
  return !!(node && node.closest &&
    node.closest('[data-star], [data-gstar-parent], [data-gstar-child], .snippet-head [data-act="star"]'));
}

function openStarPop(anchor, current, onPick) {
  openStarPicker(anchor, { colors: STAR_COLORS, current: current, onPick: onPick, isTrigger: isStarTrigger });
}

// ---- Download, export and print --------------------------------------------------------

function downloadSnippet(it) {
  const name = safeFileName(it.title) + '.md';
  downloadText(name, it.content || '', 'text/markdown;charset=utf-8');
  toast('已下载 ' + name);
}

// The rendered body of the article on display, else its text in a pre element.
function articleBodyHtml(it) {
  const body = state.activeId === it.id && !state.editingId ? document.querySelector('#snippet .md-body') : null;
  if (body) return '<div class="md-body">' + body.innerHTML + '</div>';
  return '<pre>' + escapeHtml(it.content || '') + '</pre>';
}

function exportTime(value) {
  const text = fmtFull(value);
  return text === '--' ? String(value || '') : text;
}

function annoEntryHtml(a, tag) {
  return '<div class="ex-i"><div class="ex-meta"><b>' + escapeHtml(a.author || '我') + '</b>' +
    '<span class="ex-tag">' + tag + '</span><span class="ex-time">' + escapeHtml(exportTime(a.createdAt)) + '</span></div>' +
    '<div class="ex-body">' + escapeHtml(a.note || '') + '</div></div>';
}

const ANNO_TAGS = { line: '行批注', quote: '划词批注' };

// The article's annotations with their replies, and how many entries that is.
function annoBlockFor(it) {
  const mine = (Array.isArray(state.annotations) ? state.annotations : []).filter(function (a) { return a.snippetId === it.id; });
  const tops = mine.filter(function (a) { return !a.parentId; });
  if (!tops.length) return { html: '', count: 0 };
  let count = tops.length;
  const blocks = tops.map(function (a) {
    const replies = mine.filter(function (r) { return r.parentId === a.id; });
    count += replies.length;
    const quote = a.quoteText && String(a.quoteText).trim() ? '<div class="ex-quote">' + escapeHtml(a.quoteText) + '</div>' : '';
    return '<div class="ex-anno">' + quote + annoEntryHtml(a, ANNO_TAGS[a.kind] || '批注') +
      replies.map(function (r) { return '<div class="ex-reply">' + annoEntryHtml(r, '回复') + '</div>'; }).join('') + '</div>';
  });
  return {
    html: '<section class="ex-sec"><h2>批注 <span class="ex-n">' + tops.length + '</span></h2>' + blocks.join('') + '</section>',
    count: count,
  };
}

const EX_CSS_BASE =
  'body{margin:0;padding:40px 20px;background:#f6f8fa;color:#24292f;font:15px/1.8 -apple-system,BlinkMacSystemFont,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif}' +
  'main{max-width:860px;margin:0 auto;background:#fff;border:1px solid #d0d7de;border-radius:8px;padding:32px 40px}' +
  'h1,h2,h3,h4{line-height:1.4}h1{font-size:1.7em}h2{font-size:1.25em;border-bottom:1px solid #d0d7de;padding-bottom:.3em}h3{font-size:1.05em;color:#424a53}' +
  'pre{background:#f6f8fa;border:1px solid #d0d7de;border-radius:6px;padding:12px;white-space:pre-wrap;word-break:break-word}' +
  'code{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.92em}' +
  'blockquote{margin:0;padding:0 1em;color:#57606a;border-left:4px solid #d0d7de}' +
  'table{border-collapse:collapse}th,td{border:1px solid #d0d7de;padding:6px 12px}img{max-width:100%}a{color:#0969da}' +
  '.ex-sec{margin-top:2.4em;padding-top:1em;border-top:1px dashed #d0d7de}' +
  '.ex-anno{margin:12px 0;padding:10px 14px;border-left:3px solid #bf8700;background:#fffdf5}' +
  '.ex-quote{margin-bottom:6px;padding-left:8px;color:#57606a;font-style:italic;border-left:2px solid #d0d7de}' +
  '.ex-reply{margin-left:18px}.ex-meta{display:flex;gap:8px;align-items:baseline;font-size:.9em}' +
  '.ex-time{margin-left:auto;color:#57606a}.ex-tag{color:#bf8700}.ex-body{white-space:pre-wrap}';

function exCss() {
  return EX_CSS_BASE;
}

function printCss() {
  return EX_CSS_BASE + 'main{border-radius:0;padding:0;max-width:800px}' +
    '@media print{body{padding:0;background:#fff}main{border:0}}';
}

function articleTitle(it) {
  return it.title || '文章';
}

function exportSnippetHtml(it) {
  const anno = annoBlockFor(it);
  const title = escapeHtml(articleTitle(it));
  const doc = '<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="UTF-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<title>' + title + '</title><style>' + exCss() + '</style></head><body><main><h1>' + title + '</h1>' +
    articleBodyHtml(it) + anno.html + '</main>' +
    '<!-- 导出自 tarnwick/local · ' + fmtFull(Date.now()) + '（' + tzLabel() + '）' + ' · 含批注 ' + anno.count + ' 条 -->' +
    '</body></html>';
  const name = safeFileName(it.title || 'article') + '.html';
  downloadText(name, doc, 'text/html;charset=utf-8');
  toast('已导出 ' + name + (anno.count ? '（含 ' + anno.count + ' 条批注）' : ''));
}

// The print window shares the workspace's origin, so it gets only sanitised markup
// (no run frames, no scripts) under a policy that runs none; the opener prints it.
function printableBodyHtml(it) {
  const html = articleBodyHtml(it);
  if (!window.DOMPurify) return '<pre>' + escapeHtml(it.content || '') + '</pre>';
  return window.DOMPurify.sanitize(html, { FORBID_TAGS: ['iframe', 'frame', 'object', 'embed', 'script', 'form'] });
}

function printSnippet(it) {
  const win = window.open('', '_blank');
  if (!win) {
    toast('浏览器拦下了弹出窗口，请允许后再试');
    return;
  }
  const anno = annoBlockFor(it);
  const title = escapeHtml(articleTitle(it));
  win.document.open();
  win.document.write('<!DOCTYPE html><html lang="zh-CN"><head><meta charset="UTF-8">' +
    '<meta http-equiv="Content-Security-Policy" content="script-src \'none\'; object-src \'none\'; frame-src \'none\'">' +
    '<title>' + title + '</title><style>' + printCss() + '</style></head><body><main><h1>' + title + '</h1>' +
    printableBodyHtml(it) + anno.html + '</main></body></html>');
  win.document.close();
  setTimeout(function () {
    try { win.print(); } catch (e) { /* the window was closed meanwhile */ }
  }, 300);
}
