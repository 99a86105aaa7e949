// Line diff of two texts for the history viewer: rows of kind "=" (in both), "-"
// (only in the old text) and "+" (only in the new one), folding of long unchanged
// stretches, side-by-side pairing, and the split of highlighted markup into lines.
// The workspace loads it as the global LineDiff; under node it is a module.
//
// The diff takes the common head and tail off, then finds the shortest edit of the
// middle greedily along diagonals: its cost grows with the lines that differ times
// the length, not with the product of the lengths, so long texts with a few hundred
// changes stay fast. A middle that needs more edits than MAX_EDITS is shown as all
// removed, then all added.
(function (root) {
  'use strict';

  const MAX_EDITS = 2000;
  const MAX_STEPS = 6e7;
  const FOLD_OVER = 8;
  const FOLD_KEEP = 3;

  function countLines(text) {
    const s = String(text || '');
    if (!s) return 0;
    let n = 1;
    for (let i = s.indexOf('\n'); i !== -1; i = s.indexOf('\n', i + 1)) n++;
    return n;
  }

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

  // Each distinct line as a number, so that the walk compares numbers, not texts.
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

  // Rows of the middle parts, walking the trace back from the end.
  function middleRows(a, b, base) {
    const coded = lineCodes(a, b);
    const found = editTrace(coded[0], coded[1]);
    if (!found) return null;
    const steps = [];
    let x = a.length;
    let y = b.length;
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
    steps.reverse();
    return steps.map(function (s) {
      if (s[0] === '=') return { kind: '=', text: a[s[1]], left: base + s[1] + 1, right: base + s[2] + 1 };
      if (s[0] === '-') return { kind: '-', text: a[s[1]], left: base + s[1] + 1, right: null };
      return { kind: '+', text: b[s[2]], left: null, right: base + s[2] + 1 };
    });
  }

  // Inside each run of changes the removed lines come first, in order, then the added ones.
  function removalsFirst(rows) {
    const out = [];
    let dels = [];
    let adds = [];
    const flush = function () {
      out.push.apply(out, dels);
      out.push.apply(out, adds);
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

  function diffLines(oldText, newText) {
    const a = String(oldText === null || oldText === undefined ? '' : oldText).split('\n');
    const b = String(newText === null || newText === undefined ? '' : newText).split('\n');
    let head = 0;
    while (head < a.length && head < b.length && a[head] === b[head]) head++;
    let tail = 0;
    while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
    const rows = [];
    for (let i = 0; i < head; i++) rows.push({ kind: '=', text: a[i], left: i + 1, right: i + 1 });
    const midA = a.slice(head, a.length - tail);
    const midB = b.slice(head, b.length - tail);
    // With one side empty, or too many edits, the middle is all removed, then all added.
    const mid = (midA.length && midB.length && middleRows(midA, midB, head)) ||
      midA.map(function (t, i) { return { kind: '-', text: t, left: head + i + 1, right: null }; })
        .concat(midB.map(function (t, i) { return { kind: '+', text: t, left: null, right: head + i + 1 }; }));
    rows.push.apply(rows, removalsFirst(mid));
    for (let i = tail; i > 0; i--) {
      rows.push({ kind: '=', text: a[a.length - i], left: a.length - i + 1, right: b.length - i + 1 });
    }
    return rows;
  }

  // Runs of more than FOLD_OVER equal rows keep FOLD_KEEP rows next to each change;
  // the rows between become one row of kind "gap" with their count.
  function foldRows(rows) {
    const out = [];
    let i = 0;
    while (i < rows.length) {
      if (rows[i].kind !== '=') { out.push(rows[i++]); continue; }
      let j = i;
      while (j < rows.length && rows[j].kind === '=') j++;
      const run = rows.slice(i, j);
      const atStart = i === 0;
      const atEnd = j === rows.length;
      if (run.length <= FOLD_OVER || (atStart && atEnd)) {
        out.push.apply(out, run);
      } else {
        const keepHead = atStart ? 0 : FOLD_KEEP;
        const keepTail = atEnd ? 0 : FOLD_KEEP;
        out.push.apply(out, run.slice(0, keepHead));
        out.push({ kind: 'gap', count: run.length - keepHead - keepTail });
        out.push.apply(out, run.slice(run.length - keepTail));
      }
      i = j;
    }
    return out;
  }

  // Pairs for the side-by-side view: same, gap, or mod with a left and/or right row.
  function splitRows(rows) {
    const pairs = [];
    let i = 0;
    while (i < rows.length) {
      const r = rows[i];
      if (r.kind === 'gap') { pairs.push({ kind: 'gap', count: r.count }); i++; continue; }
      if (r.kind === '=') { pairs.push({ kind: 'same', row: r }); i++; continue; }
      const first = r.kind;
      const second = first === '-' ? '+' : '-';
      const lists = { '-': [], '+': [] };
      while (i < rows.length && rows[i].kind === first) lists[first].push(rows[i++]);
      while (i < rows.length && rows[i].kind === second) lists[second].push(rows[i++]);
      const n = Math.max(lists['-'].length, lists['+'].length);
      for (let k = 0; k < n; k++) pairs.push({ kind: 'mod', left: lists['-'][k] || null, right: lists['+'][k] || null });
    }
    return pairs;
  }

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

  const LineDiff = { countLines, diffLines, foldRows, splitRows, splitHighlighted, MAX_EDITS };
  root.LineDiff = LineDiff;
  if (typeof module === 'object' && module && module.exports) module.exports = LineDiff;
})(typeof window !== 'undefined' ? window : globalThis);
