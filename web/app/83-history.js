// The revision history viewer: a full-screen dialog listing the stored versions of
// one snippet under its current version, the chosen one beside the current text as a
// line diff, and the restore of a version.
/* global ACTION_PRESETS, actionClient, api, closeModal, copyText, el, errText, escapeHtml, fmtFull,
  isModalOpen, langLabel, LineDiff, lsGet, lsSet, openModal, parseItemTime, recountTagsLangs, redrawAll,
  state, toast, workerJobs */

const HIST_INTRO = '左侧挑一个时间点，右边会把「那一版 vs 现在」并排摆出来。<br>满意就点「恢复成这一版」。';
const HIST_LANG_NAMES = { js: 'javascript', ts: 'typescript', html: 'xml', md: 'markdown', sh: 'bash', shell: 'bash', py: 'python', text: 'plaintext', plain: 'plaintext' };

// Present only while the dialog is open.
let histCtx = null;

function histAlive(ctx) {
  return !!ctx && ctx === histCtx && isModalOpen('modal-hist');
}

// The snippet as the workspace holds it now, so a save made meanwhile counts.
function histItem(ctx) {
  return state.items.find(function (x) { return x.id === ctx.id; }) || ctx.item;
}

function histTitle(title) {
  return title ? String(title) : '（无标题）';
}

function fmtAgo(value) {
  const ms = parseItemTime(value);
  if (ms === null) return '';
  const s = (Date.now() - ms) / 1000;
  if (s < 45) return '刚刚';
  const m = Math.floor(s / 60);
  if (m < 60) return m + ' 分钟前';
  const h = Math.floor(m / 60);
  if (h < 24) return h + ' 小时前';
  const d = Math.floor(h / 24);
  if (d === 1) return '昨天';
  if (d < 30) return d + ' 天前';
  return fmtFull(value).slice(0, 10);
}

// ---- Colouring ---------------------------------------------------------------------

function escapedLines(code) {
  return String(code).split('\n').map(escapeHtml);
}

function hlName(lang) {
  const name = String(lang || '').toLowerCase();
  return HIST_LANG_NAMES[name] || name;
}

// Long texts take the highlighter seconds, so it runs in a worker of its own and the
// page stays responsive; without workers it runs here.
function highlightHere(text, name) {
  return window.hljs.highlight(text, { language: name, ignoreIllegals: true }).value;
}

const highlightJob = workerJobs(function () {
  const lib = new URL('assets/vendor/highlight/highlight.min.js', location.href).href;
  const src = 'importScripts(' + JSON.stringify(lib) + ');onmessage=function(e){var d=e.data,h=null;' +
    'try{h=hljs.highlight(d.text,{language:d.name,ignoreIllegals:true}).value}catch(x){}postMessage({id:d.id,value:h})};';
  return new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
});

// The highlighted markup of the text, or null when the highlighter failed.
function highlightOff(text, name) {
  return highlightJob({ text: text, name: name }, function () {
    try { return highlightHere(text, name); } catch (e) { return null; }
  });
}

// The lines of the text as the view shows them, highlighted when colouring is on and
// the language known. The current text is drawn with every selection, so the lines
// of the last texts are kept while the viewer is open.
function hlLines(code, lang) {
  const text = String(code || '');
  const name = hlName(lang);
  if (!histCtx || !histCtx.hl || !window.hljs || !name || !window.hljs.getLanguage(name)) return Promise.resolve(escapedLines(text));
  const memo = histCtx.hlMemo;
  const key = name + '\u0000' + text;
  if (!memo.has(key)) {
    if (memo.size >= 4) memo.delete(memo.keys().next().value);
    memo.set(key, highlightOff(text, name).then(function (html) {
      return html === null ? escapedLines(text) : LineDiff.splitHighlighted(html, text.split('\n').length);
    }));
  }
  return memo.get(key);
}

// ---- Diff drawing ------------------------------------------------------------------

function diffLines(a, b) {
  return LineDiff.diffLines(a, b);
}

function renderDiff(rows) {
  return LineDiff.foldRows(rows);
}

function splitRows(rows) {
  return LineDiff.splitRows(rows);
}

function foldText(count) {
  return '…… 中间 ' + count + ' 行一模一样，已折叠 ……';
}

function cellHtml(row, num, lines, cls) {
  if (!row) return '<td class="hd-n hd-empty"></td><td class="hd-l hd-empty"></td>';
  const line = lines && lines[num - 1] !== undefined ? lines[num - 1] : escapeHtml(row.text);
  return '<td class="hd-n' + cls + '">' + num + '</td><td class="hd-l' + cls + '">' + (line === '' ? '&nbsp;' : line) + '</td>';
}

function pairHtml(p, left, right) {
  if (p.kind === 'gap') return '<tr class="hd-gap"><td colspan="4">' + foldText(p.count) + '</td></tr>';
  if (p.kind === 'same') return '<tr>' + cellHtml(p.row, p.row.left, left, '') + cellHtml(p.row, p.row.right, right, '') + '</tr>';
  return '<tr>' + cellHtml(p.left, p.left && p.left.left, left, ' hd-del') +
    cellHtml(p.right, p.right && p.right.right, right, ' hd-add') + '</tr>';
}

// A long diff is drawn as parts of this many rows, each its own table laid out only
// while near the view; the columns line up because every part has the same widths.
const HIST_PART_ROWS = 100;
const HIST_COLS = '<colgroup><col class="hd-ncol"><col class="hd-lcol"><col class="hd-ncol"><col></colgroup>';
const HIST_ROW_PX = 20;
const HIST_GAP_PX = 26;

// Columns a line takes in a monospace font: East Asian and emoji characters two, a
// tab up to the next stop of eight.
function lineCells(text) {
  let w = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    if (ch === '\t') w += 8 - (w % 8);
    else if (cp >= 0x1100 && (cp <= 0x115f || (cp >= 0x2e80 && cp <= 0xa4cf) || (cp >= 0xac00 && cp <= 0xd7a3) ||
      (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
      (cp >= 0xffe0 && cp <= 0xffe6) || cp >= 0x1f300)) w += 2;
    else w++;
  }
  return w;
}

// Without wrapping each text column is as wide as its longest line, set once for all parts.
function splitWidths(pairs) {
  const widest = { left: 0, right: 0 };
  const see = function (side, row) {
    if (row) widest[side] = Math.max(widest[side], lineCells(row.text));
  };
  for (const p of pairs) {
    see('left', p.kind === 'same' ? p.row : p.left);
    see('right', p.kind === 'same' ? p.row : p.right);
  }
  return '--hist-wl:' + widest.left + 'ch;--hist-wr:' + widest.right + 'ch';
}

function splitOpenHtml(pairs) {
  return '<div class="hist-diff" style="' + splitWidths(pairs) + '"><table class="hist-split hist-split-head">' + HIST_COLS +
    '<thead><tr><th colspan="2">◷ 这一版（存档）</th><th colspan="2">▸ 现在（正在编辑）</th></tr></thead></table>';
}

function splitPartHtml(pairs, part, left, right) {
  const rows = pairs.slice(part * HIST_PART_ROWS, (part + 1) * HIST_PART_ROWS);
  let html = '';
  let px = 0;
  for (const p of rows) {
    html += pairHtml(p, left, right);
    px += p.kind === 'gap' ? HIST_GAP_PX : HIST_ROW_PX;
  }
  return '<div class="hist-part" style="contain-intrinsic-block-size:auto ' + px + 'px"><table class="hist-split">' + HIST_COLS +
    '<tbody>' + html + '</tbody></table></div>';
}

function splitPartCount(pairs) {
  return Math.ceil(pairs.length / HIST_PART_ROWS);
}

// The whole side-by-side view as markup; the viewer draws the same parts a few at a time.
function renderSplit(pairs, left, right) {
  let html = splitOpenHtml(pairs);
  for (let i = 0; i < splitPartCount(pairs); i++) html += splitPartHtml(pairs, i, left, right);
  return html + '</div>';
}

const HIST_PRE_LINES = 200;

function prePartHtml(lines, part) {
  return '<span class="hist-pre-part">' + lines.slice(part * HIST_PRE_LINES, (part + 1) * HIST_PRE_LINES)
    .map(function (l) { return l === '' ? ' ' : l; }).join('\n') + '</span>';
}

// Parts go into the box a few at a time, each batch a task of its own, so the page
// never waits for a whole long text; a newer drawing, or closing the viewer, stops an
// older one.
const HIST_BATCH_MS = 10;

function drawParts(ctx, box, count, partHtml) {
  const token = {};
  ctx.drawing = token;
  let next = 0;
  const step = function () {
    if (!histAlive(ctx) || ctx.drawing !== token) return;
    const start = performance.now();
    do box.insertAdjacentHTML('beforeend', partHtml(next++));
    while (next < count && performance.now() - start < HIST_BATCH_MS);
    if (next < count) setTimeout(step, 0);
    else ctx.drawing = null;
  };
  if (count) step();
}

function drawSplit(ctx, pairs) {
  drawParts(ctx, el('hist-view').querySelector('.hist-diff'), splitPartCount(pairs), function (i) {
    return splitPartHtml(pairs, i, ctx.left, ctx.right);
  });
}

function drawPre(ctx, lines) {
  drawParts(ctx, el('hist-view').querySelector('.hist-pre'), Math.ceil(lines.length / HIST_PRE_LINES), function (i) {
    return prePartHtml(lines, i);
  });
}

// ---- Dialog ----------------------------------------------------------------------------

function histMarkup() {
  return '<div class="hist-top"><span class="hist-brand">◷ 历史版本 · HISTORY</span><span class="hist-doc" id="hist-doc"></span>' +
    '<span class="hist-tools"><button type="button" class="tb-btn" id="hist-hl" title="语法高亮">高亮</button>' +
    '<button type="button" class="tb-btn" id="hist-wrap-toggle" title="长行自动换行">换行</button>' +
    '<button type="button" class="tb-btn" id="hist-copy" title="复制正在看的这一版全文">复制全文</button>' +
    '<button type="button" class="tb-btn" id="hist-full" title="切回窗口大小 / 再点回到全屏">⛶ 全屏</button>' +
    '<button type="button" class="tb-btn" id="hist-close" title="关闭（Esc）">✕</button></span></div>' +
    '<div class="hist-main"><div class="hist-list" id="hist-list"></div><div class="hist-view" id="hist-view"></div></div>' +
    '<div class="hist-foot"><span><kbd>↑</kbd> <kbd>↓</kbd> 在列表里上下走（含「现在」）</span>' +
    '<span><kbd>Enter</kbd> 恢复成选中的那一版</span><span><kbd>Esc</kbd> 关闭</span><span class="hist-stat" id="hist-stat"></span></div>';
}

function bindHistory() {
  const box = el('modal-hist').querySelector('.modal');
  box.classList.add('hist-box');
  box.innerHTML = histMarkup();
  el('hist-hl').addEventListener('click', toggleHistHl);
  el('hist-wrap-toggle').addEventListener('click', toggleHistWrap);
  el('hist-copy').addEventListener('click', copyHistVersion);
  el('hist-full').addEventListener('click', toggleHistFull);
  el('hist-close').addEventListener('click', closeHist);
  el('modal-hist').addEventListener('click', function (ev) {
    if (ev.target === el('modal-hist')) closeHist();
  });
  el('hist-list').addEventListener('click', function (ev) {
    const entry = ev.target.closest('[data-rev]');
    if (!entry || !histCtx) return;
    const id = entry.getAttribute('data-rev');
    if (id === 'cur') showCurrent();
    else showRevision(id);
  });
}

function applyHistSwitches() {
  el('hist-hl').classList.toggle('active', histCtx.hl);
  el('hist-wrap-toggle').classList.toggle('active', histCtx.wrap);
  el('hist-view').classList.toggle('no-wrap', !histCtx.wrap);
  el('hist-view').classList.toggle('nohl', !histCtx.hl);
}

function histStatus(text) {
  el('hist-stat').textContent = text;
}

function renderHistHead() {
  const it = histItem(histCtx);
  const count = histCtx.list ? histCtx.list.length : 0;
  el('hist-doc').innerHTML = escapeHtml(histTitle(it.title)) + ' <span class="hist-doc-meta">' + escapeHtml(langLabel(it.lang)) +
    ' · <b>' + LineDiff.countLines(it.content) + '</b> 行 · 存档 <b>' + count + '</b> 版</span>';
}

// The revision list and one revision: a plain GET of the whole address, without the
// session statuses of the action client.
const histFetch = actionClient(ACTION_PRESETS.history());

async function openHistory(it) {
  const ctx = {
    id: it.id, item: it, list: null, sel: 'cur', rev: null, rows: null, left: null, right: null, drawing: null,
    wrap: lsGet('histwrap') !== '0', hl: lsGet('histhl') !== '0', curLines: 0, hlMemo: new Map(),
  };
  histCtx = ctx;
  renderHistHead();
  applyHistSwitches();
  el('hist-list').innerHTML = '<div class="hist-empty">加载中…</div>';
  el('hist-view').innerHTML = '<div class="hist-intro">' + HIST_INTRO + '</div>';
  histStatus('');
  openModal('modal-hist');
  let data;
  try {
    data = await histFetch('api.php?action=revisions&id=' + encodeURIComponent(it.id));
  } catch (err) {
    if (histAlive(ctx)) el('hist-list').innerHTML = '<div class="hist-empty hist-err">加载失败：' + escapeHtml(err.message) + '</div>';
    return;
  }
  if (!histAlive(ctx)) return;
  ctx.list = Array.isArray(data.items) ? data.items : [];
  renderHistHead();
  showCurrent();
  if (ctx.list.length) showRevision(ctx.list[0].id, true);
}

function closeHist() {
  closeModal('modal-hist');
  histCtx = null;
}

function lineDelta(rev, curLines) {
  const d = (Number(rev.lines) || 0) - curLines;
  if (d === 0) return '<span class="hist-delta">行数相同</span>';
  if (d > 0) return '<span class="hist-delta more">比当前多 ' + d + ' 行</span>';
  return '<span class="hist-delta less">比当前少 ' + (-d) + ' 行</span>';
}

function renderHistList() {
  const ctx = histCtx;
  if (!ctx || !ctx.list) return;
  const list = el('hist-list');
  if (!ctx.list.length) {
    list.innerHTML = '<div class="hist-empty">还没有历史版本。<br>把这段内容改一改、保存一次，旧版本就会出现在这里（每个片段最多留 20 份）。</div>';
    return;
  }
  const it = histItem(ctx);
  const curLines = LineDiff.countLines(it.content);
  let html = '<div class="hist-item hist-cur' + (ctx.sel === 'cur' ? ' on' : '') + '" data-rev="cur">' +
    '<div class="hi-top"><b>现在</b><span class="hi-tag">当前版本</span></div>' +
    '<div class="hi-title">' + escapeHtml(histTitle(it.title)) + '</div>' +
    '<div class="hi-meta">' + escapeHtml(langLabel(it.lang)) + ' · ' + curLines + ' 行 · 正在编辑的这一版</div></div>' +
    '<div class="hist-sep">存档 ' + ctx.list.length + ' 版<span>从新到旧</span></div>';
  for (const rev of ctx.list) {
    html += '<div class="hist-item' + (ctx.sel === rev.id ? ' on' : '') + '" data-rev="' + escapeHtml(rev.id) +
      '" title="保存于 ' + escapeHtml(fmtFull(rev.createdAt)) + '">' +
      '<div class="hi-top"><b>' + escapeHtml(fmtAgo(rev.createdAt)) + '</b>' + lineDelta(rev, curLines) + '</div>' +
      '<div class="hi-title">' + escapeHtml(histTitle(rev.title)) + '</div>' +
      '<div class="hi-meta">' + escapeHtml(fmtFull(rev.createdAt)) + ' · ' + escapeHtml(langLabel(rev.lang)) + ' · ' +
      (Number(rev.lines) || 0) + ' 行</div></div>';
  }
  list.innerHTML = html;
}

function figuresHtml(figs) {
  return '<div class="hist-figs">' + figs.map(function (f) {
    return '<div class="hist-fig' + (f[2] ? ' ' + f[2] : '') + '"><small>' + f[0] + '</small><b>' + escapeHtml(f[1]) + '</b></div>';
  }).join('') + '</div>';
}

async function showCurrent() {
  const ctx = histCtx;
  if (!ctx) return;
  ctx.sel = 'cur';
  ctx.rev = null;
  ctx.rows = null;
  ctx.drawing = null;
  renderHistList();
  const it = histItem(ctx);
  const lines = await hlLines(it.content || '', it.lang);
  if (!histAlive(ctx) || ctx.sel !== 'cur') return;
  ctx.curLines = LineDiff.countLines(it.content);
  ctx.right = lines;
  ctx.left = lines;
  histStatus('正在看：当前版本 · ' + ctx.curLines + ' 行');
  el('hist-view').innerHTML = figuresHtml([['版本', '现在'], ['总行数', String(ctx.curLines)], ['标题', histTitle(it.title)]]) +
    '<div class="hist-note">你正在看的这一版就是现在的内容，不用恢复。</div><pre class="hist-pre"></pre>';
  drawPre(ctx, lines);
}

function fieldRowHtml(name, was, now) {
  const show = function (v) { return escapeHtml(v === '' ? '（空）' : v); };
  const value = was === now ? show(now)
    : '<s class="hist-was">' + show(was) + '</s> → <span class="hist-now">' + show(now) + '</span>';
  return '<div class="hist-field"><span>' + name + '</span>' + value + '</div>';
}

function revisionViewHtml(ctx, rev, it, counts, pairs) {
  const age = fmtAgo(rev.createdAt);
  const revLines = LineDiff.countLines(rev.content);
  const titleWas = String(rev.title || '');
  const titleNow = String(it.title || '');
  let html = '<div class="hist-fields">' + fieldRowHtml('标题', titleWas, titleNow) +
    fieldRowHtml('语言', langLabel(rev.lang), langLabel(it.lang)) + '</div>' +
    figuresHtml([['这一版', age], ['新增行（现在有）', '+' + counts.add, 'add'], ['找回行（这一版有）', '−' + counts.del, 'del'],
      ['行数 这一版 / 现在', revLines + ' / ' + ctx.curLines]]);
  if (counts.add || counts.del) {
    html += '<div class="hist-restore-row">保存于 ' + escapeHtml(fmtFull(rev.createdAt)) +
      '<button type="button" class="tb-btn tb-primary" id="hist-restore">恢复成这一版</button></div>' +
      '<div class="hist-legend"><span class="del">−</span> 这一版有、现在已经被删掉的行　<span class="add">+</span> 现在新写的、这一版还没有的行' +
      '　恢复后：找回 ' + counts.del + ' 行，删掉 ' + counts.add + ' 行</div>' +
      splitOpenHtml(pairs) + '</div>';
    return html;
  }
  const changed = [];
  if (titleWas !== titleNow) changed.push('标题');
  if ((rev.lang || '') !== (it.lang || '')) changed.push('语言');
  html += '<div class="hist-note">' + (changed.length ? '这一版只改了 ' + changed.join(' 和 ') + '，正文一个字没动。'
    : '这一版和现在完全一样（多是连续保存留下的存档）。') + '</div><pre class="hist-pre"></pre>';
  return html;
}

async function showRevision(id, quiet) {
  const ctx = histCtx;
  if (!ctx) return;
  ctx.sel = id;
  ctx.drawing = null;
  renderHistList();
  if (!quiet) el('hist-view').innerHTML = '<div class="hist-empty">加载中…</div>';
  let data;
  try {
    data = await histFetch('api.php?action=revision_get&id=' + encodeURIComponent(id));
  } catch (err) {
    if (histAlive(ctx) && ctx.sel === id) el('hist-view').innerHTML = '<div class="hist-empty hist-err">加载失败：' + escapeHtml(err.message) + '</div>';
    return;
  }
  if (!histAlive(ctx) || ctx.sel !== id) return;
  const rev = data.revision || {};
  const it = histItem(ctx);
  const sides = await Promise.all([hlLines(rev.content || '', rev.lang), hlLines(it.content || '', it.lang)]);
  if (!histAlive(ctx) || ctx.sel !== id) return;
  ctx.rev = rev;
  ctx.curLines = LineDiff.countLines(it.content);
  ctx.left = sides[0];
  ctx.right = sides[1];
  ctx.rows = diffLines(rev.content || '', it.content || '');
  const counts = { add: 0, del: 0 };
  for (const r of ctx.rows) {
    if (r.kind === '+') counts.add++;
    else if (r.kind === '-') counts.del++;
  }
  const age = fmtAgo(rev.createdAt);
  histStatus(counts.add || counts.del ? '正在看：' + age + ' 那一版 · +' + counts.add + ' / −' + counts.del + ' 行'
    : '正在看：' + age + ' 那一版 · 正文没变');
  const pairs = counts.add || counts.del ? splitRows(renderDiff(ctx.rows)) : null;
  el('hist-view').innerHTML = revisionViewHtml(ctx, rev, it, counts, pairs);
  if (pairs) drawSplit(ctx, pairs);
  else drawPre(ctx, ctx.left);
  const restore = el('hist-restore');
  if (restore) restore.addEventListener('click', function () { restoreRevision(id); });
}

async function restoreRevision(id) {
  const ctx = histCtx;
  if (!ctx) return;
  if (!confirm('恢复成这一版？\n现在的内容会先自动存成一份历史，随时可以再换回来。')) return;
  let reply;
  try {
    reply = await api('revision_restore', { id: id });
  } catch (err) {
    toast('恢复失败：' + errText(err));
    return;
  }
  const index = state.items.findIndex(function (x) { return x.id === ctx.id; });
  if (index !== -1) state.items[index] = Object.assign({}, state.items[index], reply.item || {});
  if (state.editingId === ctx.id) state.editingId = null;
  closeHist();
  recountTagsLangs();
  redrawAll();
  toast('已恢复（恢复前的内容已存入历史）');
}

// ↑ and ↓ walk from "现在" (-1) through the revisions; Enter restores the chosen one.
function histKey(ev) {
  const ctx = histCtx;
  if (!ctx || !ctx.list || !ctx.list.length) return false;
  const pos = ctx.sel === 'cur' ? -1 : ctx.list.findIndex(function (r) { return r.id === ctx.sel; });
  if (ev.key === 'Enter') {
    if (pos >= 0) restoreRevision(ctx.list[pos].id);
    return true;
  }
  if (ev.key !== 'ArrowDown' && ev.key !== 'ArrowUp') return false;
  const next = Math.max(-1, Math.min(ctx.list.length - 1, pos + (ev.key === 'ArrowDown' ? 1 : -1)));
  if (next !== pos) {
    if (next === -1) showCurrent();
    else showRevision(ctx.list[next].id);
  }
  const on = el('hist-list').querySelector('.hist-item.on');
  if (on) on.scrollIntoView({ block: 'nearest' });
  return true;
}

function redrawHistSelection() {
  if (!histCtx) return;
  if (histCtx.sel === 'cur') showCurrent();
  else showRevision(histCtx.sel);
}

function toggleHistHl() {
  if (!histCtx) return;
  histCtx.hl = !histCtx.hl;
  lsSet('histhl', histCtx.hl ? '1' : '0');
  applyHistSwitches();
  redrawHistSelection();
}

function toggleHistWrap() {
  if (!histCtx) return;
  histCtx.wrap = !histCtx.wrap;
  lsSet('histwrap', histCtx.wrap ? '1' : '0');
  applyHistSwitches();
}

function toggleHistFull() {
  const windowed = el('modal-hist').classList.toggle('windowed');
  const btn = el('hist-full');
  if (windowed) {
    btn.textContent = '⛶ 全屏';
    btn.title = '再点回到全屏';
  } else {
    btn.textContent = '⛶ 窗口';
  }
}

function copyHistVersion() {
  if (!histCtx) return;
  if (histCtx.rev && histCtx.sel !== 'cur') {
    toast('已复制这一版全文');
    copyText(histCtx.rev.content || '');
  } else {
    toast('已复制当前版本全文');
    copyText(histItem(histCtx).content || '');
  }
}
