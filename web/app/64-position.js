// Where the reader is: source lines of the rendered blocks, the line at the top of
// the view, and the remembered reading position of each article.
/* global currentUser, editorLineTop, el, lsGet, lsSet, railElement, state, toast */

const LEAF_BLOCKS = 'p,li,h1,h2,h3,h4,h5,h6,blockquote,pre,td,th,dt,dd,figcaption';
// The view's top edge is measured this far into the workspace.
const VIEW_PROBE_PX = 6;

let posTimer = null;

function clamp(value, low, high) {
  return Math.max(low, Math.min(high, value));
}

// Marks each leaf block with the source lines its text stands on. Rendered text
// and source are compared without white space, in one forward scan, so that two
// equal blocks map to their own lines.
function annotateSourceLines(container, source) {
  const kept = [];
  const lineOf = [];
  let line = 1;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '\n') line++;
    else if (!/\s/.test(c)) {
      kept.push(c);
      lineOf.push(line);
    }
  }
  const stripped = kept.join('');
  if (!stripped) return;
  let cursor = 0;
  container.querySelectorAll(LEAF_BLOCKS).forEach(function (leaf) {
    if (leaf.querySelector(LEAF_BLOCKS)) return;
    const text = leaf.textContent.replace(/\s+/g, '');
    if (!text) return;
    const at = stripped.indexOf(text, cursor);
    if (at < 0) return;
    leaf.setAttribute('data-src-line', String(lineOf[at]));
    leaf.setAttribute('data-src-end', String(lineOf[at + text.length - 1]));
    cursor = at + text.length;
  });
}

function probeY() {
  return el('workspace').getBoundingClientRect().top + VIEW_PROBE_PX;
}

function viewCodeBlocks() {
  return Array.from(el('snippet').querySelectorAll('.md-body .code-block'));
}

// The line of a gutter under the height y, from its height shared evenly.
function gutterLineAt(rect, lines, y) {
  if (rect.height <= 0) return 1;
  return Math.floor((y - rect.top) / rect.height * lines) + 1;
}

// The source line at the top of the view, for opening the editor there; null when
// it cannot be told.
function captureViewLine() {
  if (el('snippet').hidden) return null;
  const y = probeY();
  for (const block of viewCodeBlocks()) {
    const numbers = block.querySelector('.code-gutter');
    const rect = numbers.getBoundingClientRect();
    if (rect.height <= 0 || rect.bottom < y) continue;
    if (rect.top > y) break;
    const first = parseInt(block.querySelector('pre').getAttribute('data-src-line'), 10);
    if (!first) return null;
    const lines = numbers.querySelectorAll('.ln');
    let hit = 0;
    for (const ln of lines) {
      if (ln.getBoundingClientRect().bottom > y) {
        hit = parseInt(ln.getAttribute('data-line'), 10);
        break;
      }
    }
    if (!hit) hit = gutterLineAt(rect, lines.length, y);
    return Math.max(1, first + hit - 1);
  }
  const body = el('snippet').querySelector('.md-body');
  if (!body) return null;
  for (const node of body.querySelectorAll('[data-src-line]')) {
    const rect = node.getBoundingClientRect();
    if (rect.bottom <= y) continue;
    const start = parseInt(node.getAttribute('data-src-line'), 10);
    const end = parseInt(node.getAttribute('data-src-end'), 10) || start;
    const share = rect.height > 0 ? clamp((y - rect.top) / rect.height, 0, 1) : 0;
    return start + Math.round(share * (end - start));
  }
  return null;
}

// The code line at the top of the view: {line, block, total}, or null when the
// top of the view is not inside a code block.
function currentLineNo() {
  const y = probeY();
  const blocks = viewCodeBlocks();
  for (let i = 0; i < blocks.length; i++) {
    const numbers = blocks[i].querySelector('.code-gutter');
    const rect = numbers.getBoundingClientRect();
    if (rect.height <= 0 || rect.bottom <= y) continue;
    if (rect.top > y) return null;
    const lines = numbers.querySelectorAll('.ln').length || 1;
    return { line: clamp(gutterLineAt(rect, lines, y), 1, lines), block: i + 1, total: blocks.length };
  }
  return null;
}

function jumpEditorToLine(line) {
  const area = el('ed-content');
  if (!area) return;
  const lines = area.value.split('\n');
  const target = clamp(Math.floor(line) || 1, 1, lines.length);
  let offset = 0;
  for (let i = 0; i < target - 1; i++) offset += lines[i].length + 1;
  area.focus();
  area.setSelectionRange(offset, offset);
  // Wrapped lines above the target take more than one row each.
  area.scrollTop = Math.max(0, editorLineTop(target) - 12);
  if (target > 4) toast('已定位到第 ' + target + ' 行');
}

// ---- Remembered positions ------------------------------------------------------

function posKey(id) {
  const u = currentUser;
  let who = 'anon';
  if (u && u.id !== undefined && u.id !== null && u.id !== '') who = String(u.id);
  else if (u && u.username) who = u.username;
  return 'pos.' + who + '.' + id;
}

function validPosLine(line) {
  if (!line || typeof line !== 'object') return null;
  const n = Math.floor(Number(line.line));
  if (!(n >= 1)) return null;
  return { line: n, block: Math.max(1, Math.floor(Number(line.block)) || 1), total: Math.max(1, Math.floor(Number(line.total)) || 1) };
}

function loadPos(id) {
  const raw = lsGet(posKey(id));
  if (!raw) return null;
  try {
    const p = JSON.parse(raw);
    if (!p || typeof p !== 'object') return null;
    const top = Number(p.top);
    return { top: isFinite(top) ? top : 0, line: validPosLine(p.line), t: Number(p.t) || 0 };
  } catch (e) {
    return null;
  }
}

function savePos(id, top, line) {
  lsSet(posKey(id), JSON.stringify({ top: Math.round(top), line: line || null, t: Date.now() }));
}

function hasPos(id) {
  const p = loadPos(id);
  return !!p && (p.top > 80 || !!p.line);
}

// Saves the place of the tracked article at once (leaving it, leaving the page).
function flushScrollPos() {
  clearTimeout(posTimer);
  posTimer = null;
  if (!state._posId || el('snippet').hidden) return;
  savePos(state._posId, el('workspace').scrollTop, currentLineNo());
}

function syncScrollUI() {
  const top = el('workspace').scrollTop;
  const rail = railElement();
  if (rail) rail.classList.toggle('stuck', top > 6);
  el('btn-top').classList.toggle('show', !el('snippet').hidden && top > 240);
}

function onWorkspaceScroll() {
  syncScrollUI();
  const top = el('workspace').scrollTop;
  if (state._resume && Math.abs(top - state._resume.top) > 40) {
    const hint = el('snippet').querySelector('.resume-hint');
    if (hint) hint.remove();
    state._resume = null;
  }
  if (!state._posId) return;
  clearTimeout(posTimer);
  posTimer = setTimeout(flushScrollPos, 260);
}
