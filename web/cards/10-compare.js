// The card compare's rows: which text of each card is compared, and how its lines
// and characters differ, on the kit's line diff with the board's limits (a middle
// beyond them is paired by position; a long changed line is marked whole). It
// touches no page, so the tests run it under node.
/* global charMarks, diffLineArrays, escapeHtml, splitAnyBreaks, splitRows */

const DIFF_DEFAULTS = { ignoreIndent: true, ignoreEol: true, ignoreCase: false };

function normOpts(opts) {
  const out = {};
  for (const key of Object.keys(DIFF_DEFAULTS)) {
    out[key] = opts && typeof opts[key] === 'boolean' ? opts[key] : DIFF_DEFAULTS[key];
  }
  return out;
}

// Fenced blocks: the fence's info text stays out, an unclosed fence runs to the end.
function extractCodeBlocks(text) {
  const blocks = [];
  const fence = /```[^\n`]*\n([\s\S]*?)(?:\n?```|$)/g;
  let m;
  while ((m = fence.exec(String(text || ''))) !== null) {
    blocks.push(m[1].replace(/\r\n?/g, '\n').replace(/\n+$/, ''));
    if (m[0].length === 0) fence.lastIndex++;
  }
  return blocks;
}

function blockSeparator(n) {
  return '──────── 代码块 #' + n + ' ────────';
}

function diffTextOf(content, mode, blocks, forceSeparators) {
  if (mode === 'all') return String(content || '');
  if (!blocks.length) return '';
  if (blocks.length === 1 && !forceSeparators) return blocks[0];
  return blocks.map(function (b, i) { return blockSeparator(i + 1) + '\n' + b; }).join('\n\n');
}

// Line n (1-based) of a text's lines.
function lineAt(lines, n) {
  return { n: n, t: lines[n - 1] };
}

// The compare's line rows (the kit's diffLines is the history viewer's).
// Rows: { l, r, lc, rc }: each side a line { n, t } or null, its class "" (unchanged),
// "del" / "add", or "blank"; a stretch of changes lays its k-th deleted line beside
// its k-th inserted one. Unchanged lines show as written on each side.
function compareLines(oldText, newText, opts) {
  const o = normOpts(opts);
  const A = splitAnyBreaks(oldText);
  const B = splitAnyBreaks(newText);
  const rows = [];
  let added = 0;
  let deleted = 0;
  for (const p of splitRows(diffLineArrays(A, B, Object.assign({ search: 'table' }, o)))) {
    if (p.kind === 'same') {
      rows.push({ l: lineAt(A, p.row.left), r: lineAt(B, p.row.right), lc: '', rc: '' });
      continue;
    }
    const l = p.left ? lineAt(A, p.left.left) : null;
    const r = p.right ? lineAt(B, p.right.right) : null;
    if (l) deleted++;
    if (r) added++;
    rows.push({ l: l, r: r, lc: l ? 'del' : 'blank', rc: r ? 'add' : 'blank' });
  }
  return { rows: rows, added: added, deleted: deleted };
}

// Every maximal run of marked characters goes into one span.
function charMaskHtml(chars, mask) {
  let out = '';
  let k = 0;
  while (k < chars.length) {
    let end = k;
    while (end < chars.length && !!mask[end] === !!mask[k]) end++;
    const text = escapeHtml(chars.slice(k, end).join(''));
    out += mask[k] ? '<span class="dch">' + text + '</span>' : text;
    k = end;
  }
  return out;
}

// One side of a paired line: the ignored indentation and line end shown, never marked.
function markedSideHtml(side, mask) {
  return escapeHtml(side.lead) + charMaskHtml(side.mid, mask) + escapeHtml(side.tail);
}

// The changed characters of a paired line, as the two cells' HTML.
function intraDiff(oldLine, newLine, opts) {
  const m = charMarks(oldLine, newLine, normOpts(opts));
  return { left: markedSideHtml(m.left, m.maskA), right: markedSideHtml(m.right, m.maskB) };
}
