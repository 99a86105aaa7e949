// The kit's line diff core carries the card compare too: the board's rows, changed
// characters and folding rebuilt on the core equal those of the board's own diff
// before it took the core (fixtures/board-compare-before.cjs), and its options and
// limits hold.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { randomText, seeded } from './fixtures/random-text.mjs';

const require = createRequire(import.meta.url);
const D = require('../../web/lib/linediff.js');
const { escapeHtml } = require('../../web/lib/escape.js');
const Board = require('./fixtures/board-compare-before.cjs');

// The board's rows { l, r, lc, rc } from the core.
function boardRows(oldText, newText, opts) {
  const o = Board.normOpts(opts);
  const rows = D.diffLineArrays(D.splitAnyBreaks(oldText), D.splitAnyBreaks(newText), { ...o, search: 'table' });
  const B = D.splitAnyBreaks(newText);
  return D.splitRows(rows).map((p) => {
    if (p.kind === 'same') return { l: { n: p.row.left, t: p.row.text }, r: { n: p.row.right, t: B[p.row.right - 1] }, lc: '', rc: '' };
    const l = p.left ? { n: p.left.left, t: p.left.text } : null;
    const r = p.right ? { n: p.right.right, t: p.right.text } : null;
    return { l, r, lc: l ? 'del' : 'blank', rc: r ? 'add' : 'blank' };
  });
}

function boardMarks(oldLine, newLine, opts) {
  const m = D.charMarks(oldLine, newLine, Board.normOpts(opts));
  const side = (s, mask) => escapeHtml(s.lead) + Board.charMaskHtml(s.mid, mask) + escapeHtml(s.tail);
  return { left: side(m.left, m.maskA), right: side(m.right, m.maskB) };
}

test('the board\'s rows from the core equal its own', () => {
  const rand = seeded(7);
  const optionSets = [undefined, { ignoreIndent: false, ignoreEol: false }, { ignoreCase: true }, { ignoreIndent: false, ignoreCase: true }];
  for (let k = 0; k < 3000; k++) {
    const a = randomText(rand, Math.floor(rand() * 9));
    const b = randomText(rand, Math.floor(rand() * 9));
    const opts = optionSets[k % optionSets.length];
    assert.deepEqual(boardRows(a, b, opts), Board.diffLines(a, b, opts).rows, JSON.stringify([a, b, opts]));
  }
});

test('beyond the board\'s table the lines pair by position, as the board does', () => {
  // 4,001 × 4,001 lines passes the cell limit; 12,001 lines in all the line limit.
  const many = (n, tag) => Array.from({ length: n }, (_, i) => (i % 3 ? tag : 'same') + i).join('\n');
  for (const [n, m] of [[4001, 4001], [11000, 1001], [3, 3]]) {
    const a = many(n, 'x');
    const b = many(m, 'y');
    assert.deepEqual(boardRows(a, b), Board.diffLines(a, b).rows, `${n}x${m}`);
  }
});

test('the changed characters from the core equal the board\'s', () => {
  const cases = [
    ['let a = 1;', 'let b = 1;'], ['  Foo()', 'foo()  '], ['', 'x'], ['<b>&', '<i>&'],
    ['x'.repeat(300), 'y'.repeat(300)], ['中文😀', '中文😃'],
  ];
  for (const [a, b] of cases) {
    for (const opts of [undefined, { ignoreCase: true }, { ignoreIndent: false, ignoreEol: false }]) {
      assert.deepEqual(boardMarks(a, b, opts), Board.intraDiff(a, b, opts), JSON.stringify([a, b, opts]));
    }
  }
});

test('folding: the board folds every unchanged run but those opened', () => {
  const same = (row) => !row.lc && !row.rc;
  const rows = Board.diffLines('a\nb\nc\nd\ne', 'a\nB\nc\nd\nE').rows;
  const show = (list) => list.map((r) => (r.kind === 'gap' ? `gap ${r.at}+${r.count}` : r.lc ? 'mod' : '=' + r.l.t));
  assert.deepEqual(show(D.foldRows(rows, { over: 0, keep: 0, whole: true, same })), ['gap 0+1', 'mod', 'gap 2+2', 'mod']);
  assert.deepEqual(show(D.foldRows(rows, { over: 0, keep: 0, whole: true, same, open: (at) => at === 2 })),
    ['gap 0+1', 'mod', '=c', '=d', 'mod']);
});

test('options: the ignored blanks and case, each on its own', () => {
  const kinds = (a, b, o) => D.diffLineArrays(a.split('\n'), b.split('\n'), o).map((r) => r.kind).join('');
  assert.equal(kinds('  x\ny', 'x\ny', {}), '-+=');
  assert.equal(kinds('  x\ny', 'x\ny', { ignoreIndent: true }), '==');
  assert.equal(kinds('x  \ny', 'x\ny', { ignoreIndent: true }), '-+=');
  assert.equal(kinds('x  \ny', 'x\ny', { ignoreEol: true }), '==');
  assert.equal(kinds('X\ny', 'x\ny', { ignoreEol: true, ignoreIndent: true }), '-+=');
  assert.equal(kinds('X\ny', 'x\ny', { ignoreCase: true }), '==');
  // An unchanged row keeps the old text; the new one is the other side's line.
  assert.equal(D.diffLineArrays(['  x'], ['x'], { ignoreIndent: true })[0].text, '  x');
});

test('the two searches keep their own alignment where shortest edits tie', () => {
  const a = ['b', 'b', 'a', 'c'];
  const b = ['c', 'b', 'a'];
  const matched = (search) => D.diffLineArrays(a, b, { search }).filter((r) => r.kind === '=').map((r) => `${r.left},${r.right}`);
  assert.deepEqual(matched('shortest'), ['1,2', '3,3']);
  assert.deepEqual(matched('table'), ['2,2', '3,3']);
});

test('pairing: a run of either kind first, the other after, up to an unchanged row or a fold', () => {
  const row = (s) => (s === 'g' ? { kind: 'gap', count: 2 } : { kind: s[0], text: s });
  const show = (pairs) => pairs.map((p) => (p.kind === 'mod' ? `${p.left ? p.left.text : '_'}|${p.right ? p.right.text : '_'}`
    : p.kind === 'same' ? p.row.text : 'gap'));
  const cases = [
    [['-a', '+b', '+c'], ['-a|+b', '_|+c']],
    [['+b', '+c', '-a'], ['-a|+b', '_|+c']],
    [['+b', '-a', '-d', '=x', '+e'], ['-a|+b', '-d|_', '=x', '_|+e']],
    // A third stretch of the first kind starts a run of its own.
    [['-a', '+b', '-c'], ['-a|+b', '-c|_']],
    [['-a', 'g', '+b'], ['-a|_', 'gap', '_|+b']],
    [[], []],
  ];
  for (const [rows, want] of cases) assert.deepEqual(show(D.splitRows(rows.map(row))), want, rows.join(' '));
});
