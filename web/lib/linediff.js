// Line diff of two texts, for the history viewer and the card compare: rows of kind
// "=" (in both), "-" (only in the old text) and "+" (only in the new one), with the
// removed lines of each run of changes before the added ones; folding of unchanged
// runs; side-by-side pairing; the changed characters of a paired line; and the split
// of highlighted markup into lines.
//
// Both callers take the common head and tail off first and treat a middle beyond
// their limit as all removed, then all added. They find the middle differently, and
// each keeps its alignment (they differ where several shortest edits exist):
//  - "shortest" (the history viewer) walks the shortest edit greedily along diagonals:
//    its cost grows with the lines that differ times the length, not with the product
//    of the lengths, so long texts with a few hundred changes stay fast; beyond
//    MAX_EDITS edits it gives up;
//  - "table" (the card compare) fills a table of longest common subsequences and walks
//    it from the start, a removal before an addition where both keep the length; it
//    gives up beyond TABLE_CELLS cells or TABLE_LINES lines.

const MAX_EDITS = 2000;
const MAX_STEPS = 6e7;
const TABLE_CELLS = 16000000;
const TABLE_LINES = 12000;
const CHAR_TABLE_CELLS = 60000;
const FOLD_OVER = 8;
const FOLD_KEEP = 3;

function countLines(text) {
  const s = String(text || '');
  if (!s) return 0;
  let n = 1;
  for (let i = s.indexOf('\n'); i !== -1; i = s.indexOf('\n', i + 1)) n++;
  return n;
}

// The card compare's lines: any line break; an empty text has no lines at all, a final
// break leaves an empty last line.
function splitAnyBreaks(text) {
  if (!text) return [];
  return String(text).split(/\r\n|\r|\n/);
}

// The history viewer's lines: "\n" only; an empty text is one empty line.
function splitLineFeeds(text) {
  return String(text === null || text === undefined ? '' : text).split('\n');
}

// What is compared of a line under the ignore options.
function diffNorm(line, opts) {
  let s = line;
  if (opts.ignoreIndent) s = s.trimStart();
  if (opts.ignoreEol) s = s.trimEnd();
  if (opts.ignoreCase) s = s.toLowerCase();
  return s;
}

// ---- Shortest edit -----------------------------------------------------------------

// The furthest points reached on each diagonal before each step of the shortest
// edit of a and b (line codes), and the number of steps; null beyond the limit.
function editTrace(a, b) {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, MAX_EDITS, Math.max(1, Math.floor(MAX_STEPS / (n + m + 1))));
  const off = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace = [];
  for (let d = 0; d <= max; d++) {
    trace.push(v.slice(off - d - 1, off + d + 2));
    for (let k = -d; k <= d; k += 2) {
      // Ties go to the removal, so removed lines come before added ones.
      let x = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) { x++; y++; }
      v[off + k] = x;
      if (x >= n && y >= m) return { trace: trace, d: d };
    }
  }
  return null;
}

// Each distinct line as a number, so that the walks compare numbers, not texts.
function lineCodes(a, b) {
  const codes = new Map();
  const code = function (lines) {
    const out = new Int32Array(lines.length);
    for (let i = 0; i < lines.length; i++) {
      let c = codes.get(lines[i]);
      if (c === undefined) { c = codes.size; codes.set(lines[i], c); }
      out[i] = c;
    }
    return out;
  };
  return [code(a), code(b)];
}

// The steps ["=" | "-" | "+", index in a, index in b] of the shortest edit, walking
// the trace back from the end; null beyond the limit.
function shortestSteps(ca, cb) {
  const found = editTrace(ca, cb);
  if (!found) return null;
  const steps = [];
  let x = ca.length;
  let y = cb.length;
  for (let d = found.d; d > 0; d--) {
    const vd = found.trace[d];
    const at = function (k) { return vd[k + d + 1]; };
    const k = x - y;
    const prevK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) { x--; y--; steps.push(['=', x, y]); }
    if (x === prevX) { y--; steps.push(['+', x, y]); } else { x--; steps.push(['-', x, y]); }
  }
  while (x > 0 && y > 0) { x--; y--; steps.push(['=', x, y]); }
  return steps.reverse();
}

// ---- Longest common subsequence table ----------------------------------------------

const OP_SAME = 0;
const OP_DEL = 1;
const OP_INS = 2;

// The operations of a longest common subsequence of two arrays of comparable values,
// walked from the start: a deletion wins over an insertion when both keep the length.
function lcsOps(a, b) {
  const n = a.length;
  const m = b.length;
  const w = m + 1;
  const table = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    const row = i * w;
    const below = row + w;
    const ai = a[i];
    for (let j = m - 1; j >= 0; j--) {
      if (ai === b[j]) {
        table[row + j] = table[below + j + 1] + 1;
      } else {
        const down = table[below + j];
        const right = table[row + j + 1];
        table[row + j] = down >= right ? down : right;
      }
    }
  }
  const ops = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      ops.push(OP_SAME);
      i++;
      j++;
    } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) {
      ops.push(OP_DEL);
      i++;
    } else {
      ops.push(OP_INS);
      j++;
    }
  }
  for (; i < n; i++) ops.push(OP_DEL);
  for (; j < m; j++) ops.push(OP_INS);
  return ops;
}

function tableFits(n, m) {
  return n * m <= TABLE_CELLS && n + m <= TABLE_LINES;
}

function tableSteps(ca, cb) {
  if (!tableFits(ca.length, cb.length)) return null;
  const steps = [];
  let i = 0;
  let j = 0;
  for (const op of lcsOps(ca, cb)) {
    if (op === OP_SAME) steps.push(['=', i++, j++]);
    else if (op === OP_DEL) steps.push(['-', i++, j]);
    else steps.push(['+', i, j++]);
  }
  return steps;
}

// ---- Rows ---------------------------------------------------------------------------

// One push per item: a spread or apply of a long array overflows the stack.
function pushAll(out, items) {
  for (let k = 0; k < items.length; k++) out.push(items[k]);
}

// Inside each run of changes the removed lines come first, in order, then the added ones.
function removalsFirst(rows) {
  const out = [];
  let dels = [];
  let adds = [];
  const flush = function () {
    pushAll(out, dels);
    pushAll(out, adds);
    dels = [];
    adds = [];
  };
  for (const r of rows) {
    if (r.kind === '-') dels.push(r);
    else if (r.kind === '+') adds.push(r);
    else { flush(); out.push(r); }
  }
  flush();
  return out;
}

// Rows of two arrays of lines; the text of a "=" row is the old line. opts: the three
// switches ignoreIndent, ignoreEol, ignoreCase (all off by default), and search
// ("shortest" by default, or "table").
function diffLineArrays(a, b, opts) {
  const o = opts || {};
  const normalised = o.ignoreIndent || o.ignoreEol || o.ignoreCase;
  const na = normalised ? a.map(function (l) { return diffNorm(l, o); }) : a;
  const nb = normalised ? b.map(function (l) { return diffNorm(l, o); }) : b;
  let head = 0;
  while (head < na.length && head < nb.length && na[head] === nb[head]) head++;
  let tail = 0;
  while (tail < na.length - head && tail < nb.length - head && na[na.length - 1 - tail] === nb[nb.length - 1 - tail]) tail++;
  const rows = [];
  for (let i = 0; i < head; i++) rows.push({ kind: '=', text: a[i], left: i + 1, right: i + 1 });
  const endA = a.length - tail;
  const endB = b.length - tail;
  let steps = null;
  // A middle too large for the table is not coded at all.
  if (endA > head && endB > head && (o.search !== 'table' || tableFits(endA - head, endB - head))) {
    const coded = lineCodes(na.slice(head, endA), nb.slice(head, endB));
    steps = o.search === 'table' ? tableSteps(coded[0], coded[1]) : shortestSteps(coded[0], coded[1]);
  }
  if (steps) {
    pushAll(rows, removalsFirst(steps.map(function (s) {
      const i = head + s[1];
      const j = head + s[2];
      if (s[0] === '=') return { kind: '=', text: a[i], left: i + 1, right: j + 1 };
      if (s[0] === '-') return { kind: '-', text: a[i], left: i + 1, right: null };
      return { kind: '+', text: b[j], left: null, right: j + 1 };
    })));
  } else {
    // With one side empty, or beyond the limit, the middle is all removed, then all added.
    for (let i = head; i < endA; i++) rows.push({ kind: '-', text: a[i], left: i + 1, right: null });
    for (let j = head; j < endB; j++) rows.push({ kind: '+', text: b[j], left: null, right: j + 1 });
  }
  for (let i = tail; i > 0; i--) {
    rows.push({ kind: '=', text: a[a.length - i], left: a.length - i + 1, right: b.length - i + 1 });
  }
  return rows;
}

// The history viewer's diff of two texts.
function diffLines(oldText, newText) {
  return diffLineArrays(splitLineFeeds(oldText), splitLineFeeds(newText));
}

function isSameRow(row) {
  return row.kind === '=';
}

// Runs of unchanged rows folded into one row {kind: "gap", count, at} (at: the index in
// rows of the first row folded). Default: runs of more than FOLD_OVER rows keep
// FOLD_KEEP rows next to each change, and a text without changes stays whole.
// opts: over (fold runs longer than this), keep (rows kept beside a change), whole
// (fold a text without changes too), open(at) (a run the reader unfolded), same(row)
// (whether a row is unchanged, for rows of another form).
function foldRows(rows, opts) {
  const o = opts || {};
  const over = o.over !== undefined ? o.over : FOLD_OVER;
  const keep = o.keep !== undefined ? o.keep : FOLD_KEEP;
  const same = o.same || isSameRow;
  const out = [];
  let i = 0;
  while (i < rows.length) {
    if (!same(rows[i])) { out.push(rows[i++]); continue; }
    let j = i;
    while (j < rows.length && same(rows[j])) j++;
    const atStart = i === 0;
    const atEnd = j === rows.length;
    if (j - i <= over || (atStart && atEnd && !o.whole) || (o.open && o.open(i))) {
      for (let k = i; k < j; k++) out.push(rows[k]);
    } else {
      const keepHead = atStart ? 0 : keep;
      const keepTail = atEnd ? 0 : keep;
      for (let k = i; k < i + keepHead; k++) out.push(rows[k]);
      out.push({ kind: 'gap', count: j - i - keepHead - keepTail, at: i + keepHead });
      for (let k = j - keepTail; k < j; k++) out.push(rows[k]);
    }
    i = j;
  }
  return out;
}

// Pairs for the side-by-side view: same, gap, or mod with a left and/or right row
// (the k-th removed line of a run beside its k-th added one).
function splitRows(rows) {
  const pairs = [];
  let i = 0;
  while (i < rows.length) {
    const r = rows[i];
    if (r.kind === 'gap') { pairs.push({ kind: 'gap', count: r.count }); i++; continue; }
    if (r.kind === '=') { pairs.push({ kind: 'same', row: r }); i++; continue; }
    // The run's rows of its first kind stand at [i, mid), of the other at [mid, end).
    const second = r.kind === '-' ? '+' : '-';
    let mid = i;
    while (mid < rows.length && rows[mid].kind === r.kind) mid++;
    let end = mid;
    while (end < rows.length && rows[end].kind === second) end++;
    const del = r.kind === '-' ? i : mid;
    const add = r.kind === '-' ? mid : i;
    const nDel = r.kind === '-' ? mid - i : end - mid;
    const nAdd = end - i - nDel;
    for (let k = 0; k < Math.max(nDel, nAdd); k++) {
      pairs.push({ kind: 'mod', left: k < nDel ? rows[del + k] : null, right: k < nAdd ? rows[add + k] : null });
    }
    i = end;
  }
  return pairs;
}

// ---- Changed characters --------------------------------------------------------------

// The indentation and the line end that the options ignore are shown, never marked.
function splitEdges(line, o) {
  const lead = o.ignoreIndent ? line.match(/^\s*/)[0] : '';
  let rest = line.slice(lead.length);
  const tail = o.ignoreEol ? rest.match(/\s*$/)[0] : '';
  rest = rest.slice(0, rest.length - tail.length);
  return { lead: lead, mid: Array.from(rest), tail: tail };
}

// The changed characters of a paired line: each side's {lead, mid (characters), tail}
// and a mask of its mid (1: changed). A long pair is marked whole.
function charMarks(oldLine, newLine, opts) {
  const o = opts || {};
  const a = splitEdges(oldLine, o);
  const b = splitEdges(newLine, o);
  const maskA = new Uint8Array(a.mid.length);
  const maskB = new Uint8Array(b.mid.length);
  if (!a.mid.length || !b.mid.length || a.mid.length * b.mid.length > CHAR_TABLE_CELLS) {
    maskA.fill(1);
    maskB.fill(1);
  } else {
    const key = function (c) { return o.ignoreCase ? c.toLowerCase() : c; };
    let i = 0;
    let j = 0;
    for (const op of lcsOps(a.mid.map(key), b.mid.map(key))) {
      if (op === OP_SAME) {
        i++;
        j++;
      } else if (op === OP_DEL) {
        maskA[i++] = 1;
      } else {
        maskB[j++] = 1;
      }
    }
  }
  return { left: a, right: b, maskA: maskA, maskB: maskB };
}

// ---- Highlighted markup ----------------------------------------------------------------

// Highlighted markup cut into lines: every span open at a line break is closed
// there and opened again on the next line; entities stay whole. The result has
// exactly `count` lines.
function splitHighlighted(html, count) {
  const lines = [];
  const open = [];
  // Plain text between the characters that matter is copied in one piece.
  const special = /[\n<&]/g;
  let cur = '';
  let i = 0;
  while (i < html.length) {
    special.lastIndex = i;
    const found = special.exec(html);
    const at = found ? found.index : html.length;
    cur += html.slice(i, at);
    i = at;
    if (!found) break;
    const c = html[i];
    if (c === '\n') {
      lines.push(cur + '</span>'.repeat(open.length));
      cur = open.join('');
      i++;
    } else if (c === '<') {
      const end = html.indexOf('>', i);
      const tag = end === -1 ? html.slice(i) : html.slice(i, end + 1);
      if (/^<span\b/i.test(tag)) open.push(tag);
      else if (/^<\/span\s*>/i.test(tag)) open.pop();
      cur += tag;
      i += tag.length;
    } else if (c === '&') {
      const semi = html.indexOf(';', i);
      const len = semi !== -1 && semi - i < 12 ? semi - i + 1 : 1;
      cur += html.slice(i, i + len);
      i += len;
    }
  }
  lines.push(cur);
  while (lines.length < count) lines.push('');
  lines.length = count;
  return lines;
}

if (typeof module === 'object' && module && module.exports) {
  module.exports = {
    countLines, splitAnyBreaks, splitLineFeeds, diffNorm, diffLineArrays, diffLines, foldRows, splitRows,
    charMarks, lcsOps, splitHighlighted, MAX_EDITS,
  };
}
