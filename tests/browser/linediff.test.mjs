// The history viewer's line diff under node: rows, folding, pairing and the split of
// highlighted markup into lines.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const D = require('../../web/lib/linediff.js');

// A row as "<kind><text>@<left>,<right>" ("_" for no number).
const show = (rows) => rows.map((r) => r.kind === 'gap' ? `gap ${r.count}` : `${r.kind}${r.text}@${r.left ?? '_'},${r.right ?? '_'}`);
const lines = (n, tag = 'l') => Array.from({ length: n }, (_, i) => `${tag}${i + 1}`);

test('rows of the line diff', () => {
  const cases = [
    ['both empty', '', '', ['=@1,1']],
    ['equal', 'a\nb', 'a\nb', ['=a@1,1', '=b@2,2']],
    ['all changed: removals first', 'a\nb', 'c\nd', ['-a@1,_', '-b@2,_', '+c@_,1', '+d@_,2']],
    ['one line changed in the middle', 'a\nb\nc', 'a\nx\nc', ['=a@1,1', '-b@2,_', '+x@_,2', '=c@3,3']],
    ['added at the end', 'a', 'a\nb', ['=a@1,1', '+b@_,2']],
    ['removed at the start', 'a\nb', 'b', ['-a@1,_', '=b@2,1']],
    ['a line moved to the end', 'a\nb\nc\nd', 'b\nc\nd\na', ['-a@1,_', '=b@2,1', '=c@3,2', '=d@4,3', '+a@_,4']],
    ['two lines swapped', 'x\na\nb\ny', 'x\nb\na\ny', ['=x@1,1', '-a@2,_', '=b@3,2', '+a@_,3', '=y@4,4']],
    ['repeated lines: head and tail are taken first', 'a\na\nb', 'a\nb\nb', ['=a@1,1', '-a@2,_', '+b@_,2', '=b@3,3']],
    ['a trailing newline is an empty last line', 'a\n', 'a', ['=a@1,1', '-@2,_']],
  ];
  for (const [name, a, b, want] of cases) assert.deepEqual(show(D.diffLines(a, b)), want, name);
});

test('the diff of long texts keeps every line and numbers both sides', () => {
  const old = lines(5000);
  const now = old.slice();
  for (let i = 0; i < 300; i++) {
    const at = (i * 7919) % now.length;
    if (i % 3 === 0) now[at] = `changed ${i}`;
    else if (i % 3 === 1) now.splice(at, 0, `new ${i}`);
    else now.splice(at, 1);
  }
  const rows = D.diffLines(old.join('\n'), now.join('\n'));
  assert.deepEqual(rows.filter((r) => r.kind !== '+').map((r) => r.text), old);
  assert.deepEqual(rows.filter((r) => r.kind !== '-').map((r) => r.text), now);
  assert.deepEqual(rows.filter((r) => r.left !== null).map((r) => r.left), old.map((_, i) => i + 1));
  assert.deepEqual(rows.filter((r) => r.right !== null).map((r) => r.right), now.map((_, i) => i + 1));
  // The shortest edit: no more changed rows than the 300 edits made (a replaced line is two).
  assert.ok(rows.filter((r) => r.kind !== '=').length <= 400);
});

test('a middle needing too many edits is all removed, then all added', () => {
  const old = lines(2001, 'a');
  const now = lines(2000, 'b');
  const rows = D.diffLines(['top', ...old, 'end'].join('\n'), ['top', ...now, 'end'].join('\n'));
  assert.deepEqual(rows.map((r) => r.kind).join(''), '=' + '-'.repeat(2001) + '+'.repeat(2000) + '=');
  assert.deepEqual([rows.at(-1).left, rows.at(-1).right], [2003, 2002]);
});

test('texts of hundreds of thousands of lines keep every line', () => {
  // Both ends changed, so nothing is taken off as head or tail: once a few changes in
  // a long middle, once a middle given up on.
  const old = lines(200000);
  const few = old.map((l, i) => (i % 50000 === 0 || i === old.length - 1 ? `changed ${i}` : l));
  const all = lines(150000, 'b');
  for (const [name, now] of [['a few changes', few], ['every line changed', all]]) {
    const rows = D.diffLines(old.join('\n'), now.join('\n'));
    assert.deepEqual(rows.filter((r) => r.kind !== '+').map((r) => r.text), old, name);
    assert.deepEqual(rows.filter((r) => r.kind !== '-').map((r) => r.text), now, name);
  }
});

test('folding keeps three rows beside each change', () => {
  const base = lines(100);
  const changed = base.slice();
  changed[49] = 'x';
  const fold = (a, b) => show(D.foldRows(D.diffLines(a.join('\n'), b.join('\n'))));
  assert.deepEqual(fold(base, changed), [
    'gap 46', '=l47@47,47', '=l48@48,48', '=l49@49,49', '-l50@50,_', '+x@_,50', '=l51@51,51', '=l52@52,52', '=l53@53,53', 'gap 47',
  ]);
  // Runs of eight stay whole; a diff that is one run is not folded.
  const short = lines(8);
  assert.deepEqual(fold([...short, 'a'], [...short, 'b']).length, 10);
  assert.deepEqual(fold(base, base).length, 100);
  // A run at the end keeps only its first three.
  assert.deepEqual(fold(['a', ...base], ['b', ...base]), ['-a@1,_', '+b@_,1', '=l1@2,2', '=l2@3,3', '=l3@4,4', 'gap 97']);
});

test('pairs put the k-th removed row beside the k-th added one', () => {
  const rows = D.diffLines('a\nb\nc\nz', 'x\nz\ny');
  const pairs = D.splitRows(rows).map((p) => p.kind === 'mod'
    ? `mod ${p.left ? p.left.text : '_'}|${p.right ? p.right.text : '_'}`
    : p.kind === 'same' ? `same ${p.row.text}` : `gap ${p.count}`);
  assert.deepEqual(pairs, ['mod a|x', 'mod b|_', 'mod c|_', 'same z', 'mod _|y']);
  assert.deepEqual(D.splitRows([{ kind: 'gap', count: 5 }]), [{ kind: 'gap', count: 5 }]);
});

test('highlighted markup splits into lines with spans reopened', () => {
  const cases = [
    ['<span class="c">/* a\nb */</span>\nx', 3, ['<span class="c">/* a</span>', '<span class="c">b */</span>', 'x']],
    ['<span class="a"><span class="b">p\nq</span>r\ns</span>', 3,
      ['<span class="a"><span class="b">p</span></span>', '<span class="a"><span class="b">q</span>r</span>', '<span class="a">s</span>']],
    ['&lt;a&gt;\n&amp;', 2, ['&lt;a&gt;', '&amp;']],
    ['x & y <b>z</b>\n&', 2, ['x & y <b>z</b>', '&']],
    ['one', 3, ['one', '', '']],
    ['a\nb\nc', 2, ['a', 'b']],
  ];
  for (const [html, n, want] of cases) assert.deepEqual(D.splitHighlighted(html, n), want, html);
});

test('line counts: empty is none, else newlines plus one', () => {
  assert.deepEqual(['', 'a', 'a\n', 'a\nb\nc'].map(D.countLines), [0, 1, 2, 3]);
});
