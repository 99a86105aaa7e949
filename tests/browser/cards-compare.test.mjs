// The card compare's functions under node: its parts of the board's script touch no
// page, so they run here joined with the kit as the build joins them.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { randomText, seeded } from './fixtures/random-text.mjs';
import { scriptParts } from './script-parts.mjs';

const { cardCompare } = scriptParts('cards', ['00-kit.js', '10-compare.js', '12-compare-view.js'], ['cardCompare']);
const {
  buildDiff, diffLines, diffTextOf, extractCodeBlocks, intraDiff, normOpts,
} = cardCompare;
const Before = createRequire(import.meta.url)('./fixtures/board-compare-before.cjs');

// A row as "old|new": a line number, with "-" or "+" when changed, "_" for a blank cell.
function shape(rows) {
  const side = (line, cls) => (line ? String(line.n) : '_') + (cls === 'del' ? '-' : cls === 'add' ? '+' : '');
  return rows.map((r) => side(r.l, r.lc) + '|' + side(r.r, r.rc));
}

const lines = (n, make) => Array.from({ length: n }, (_, k) => make(k)).join('\n');
const STRICT = { ignoreIndent: false, ignoreEol: false, ignoreCase: false };

test('lines are paired, kept or marked as the switches say', () => {
  const cases = [
    ['equal texts', 'a\nb\nc', 'a\nb\nc', {}, ['1|1', '2|2', '3|3']],
    ['one changed character', 'a\nbXb\nc', 'a\nbYb\nc', {}, ['1|1', '2-|2+', '3|3']],
    ['indentation ignored by default', 'f() {\n  x;\n}', 'f() {\n      x;\n}', {}, ['1|1', '2|2', '3|3']],
    ['indentation counted when asked', 'f() {\n  x;\n}', 'f() {\n      x;\n}', { ignoreIndent: false }, ['1|1', '2-|2+', '3|3']],
    ['trailing blanks ignored by default', 'a  \nb', 'a\nb\t', {}, ['1|1', '2|2']],
    ['trailing blanks counted when asked', 'a  \nb', 'a\nb', { ignoreEol: false }, ['1-|1+', '2|2']],
    ['case counted by default', 'SELECT 1', 'select 1', {}, ['1-|1+']],
    ['case ignored when asked', 'SELECT 1', 'select 1', { ignoreCase: true }, ['1|1']],
    ['CRLF, CR and LF are one line break', 'a\r\nb\rc', 'a\nb\nc', STRICT, ['1|1', '2|2', '3|3']],
    ['an inserted line', 'a\nb\nc', 'a\nx\nb\nc', {}, ['1|1', '_|2+', '2|3', '3|4']],
    ['a deleted line', 'a\nb\nc', 'a\nc', {}, ['1|1', '2-|_', '3|2']],
    ['a stretch is laid out in pairs', 'a\nb\nc\nd', 'a\nx\ny\nz\nd', {}, ['1|1', '2-|2+', '3-|3+', '_|4+', '4|5']],
    ['unchanged lines between stretches', 'a\nb\nc\nd\ne', 'a\nB\nc\nD\ne', {}, ['1|1', '2-|2+', '3|3', '4-|4+', '5|5']],
    ['the suffix never reaches into the prefix', 'a\na', 'a\na\na', {}, ['1|1', '2|2', '_|3+']],
    ['an empty side has no lines', '', 'a\nb', {}, ['_|1+', '_|2+']],
    ['a final line break leaves an empty last line', 'a', 'a\n', {}, ['1|1', '_|2+']],
  ];
  for (const [name, oldText, newText, opts, want] of cases) {
    const d = diffLines(oldText, newText, opts);
    assert.deepEqual(shape(d.rows), want, name);
    assert.equal(d.deleted, want.filter((s) => s.includes('-|')).length, name + ': deleted');
    assert.equal(d.added, want.filter((s) => s.endsWith('+')).length, name + ': added');
  }
  // Lines are shown as written, whatever the switches compared.
  const row = diffLines('  MiXed  ', 'mixed', { ignoreCase: true }).rows[0];
  assert.deepEqual([row.l.t, row.r.t, row.lc], ['  MiXed  ', 'mixed', '']);
});

test('middles too large for a table are paired by position', () => {
  // The new text keeps every other old line, behind a new first line.
  const pair = (n, m) => diffLines(lines(n, (k) => 'old ' + k), 'first\n' + lines(m - 1, (k) => 'old ' + (2 * k + 1)), {});
  // 11,000 × 1,001 is within the cell limit, but together they pass the line limit.
  const big = pair(11000, 1001);
  assert.equal(big.rows.length, 11000);
  assert.deepEqual([big.deleted, big.added], [11000, 1001]);
  assert.deepEqual(shape(big.rows.slice(1000, 1002)), ['1001-|1001+', '1002-|_']);
  // One old line fewer and the table finds the kept lines.
  const within = pair(10999, 1001);
  assert.deepEqual([within.deleted, within.added], [9999, 1]);
  // Right at the cell limit (2,000 × 8,000) the table still serves; one line more and
  // it does not.
  const edge = diffLines(lines(2000, (k) => 'l' + (k * 4)), 'first\n' + lines(7999, (k) => 'l' + k), {});
  assert.deepEqual([edge.deleted, edge.added], [0, 6000]);
  const over = diffLines(lines(2000, (k) => 'l' + (k * 4)), 'first\n' + lines(8000, (k) => 'l' + k), {});
  assert.deepEqual([over.deleted, over.added], [2000, 8001]);
});

test('changed characters are marked inside paired lines', () => {
  const cases = [
    ['one character', 'hello world', 'hello World', {}, 'hello <m>w</m>orld', 'hello <m>W</m>orld'],
    ['runs become one mark each', 'abcdef', 'aXcdYf', {}, 'a<m>b</m>cd<m>e</m>f', 'a<m>X</m>cd<m>Y</m>f'],
    ['case ignored', 'Hello', 'hello!', { ignoreCase: true }, 'Hello', 'hello<m>!</m>'],
    ['indentation shown, not marked', '  a = 1', '    a = 2', {}, '  a = <m>1</m>', '    a = <m>2</m>'],
    ['indentation marked when counted', '  a', '    a', STRICT, '  a', '  <m>  </m>a'],
    ['trailing blanks shown, not marked', 'x = 1 ', 'x = 2', {}, 'x = <m>1</m> ', 'x = <m>2</m>'],
    ['an empty middle marks the other whole', '   ', 'abc', {}, '   ', '<m>abc</m>'],
    ['text is escaped', '<a href="x">', '<b href="x">', {}, '&lt;<m>a</m> href=&quot;x&quot;&gt;', '&lt;<m>b</m> href=&quot;x&quot;&gt;'],
    ['characters outside the BMP count as one', 'a😀b', 'a😁b', {}, 'a<m>😀</m>b', 'a<m>😁</m>b'],
  ];
  const mark = (html) => html.replace(/<span class="dch">/g, '<m>').replace(/<\/span>/g, '</m>');
  for (const [name, a, b, opts, left, right] of cases) {
    const got = intraDiff(a, b, opts);
    assert.deepEqual([mark(got.left), mark(got.right)], [left, right], name);
  }
  // 300 × 300 characters is past the table's limit: the middles are marked whole;
  // 200 × 300 is exactly at it and compared character by character.
  const long = (n, c) => 'x'.repeat(n - 1) + c;
  assert.deepEqual(mark(intraDiff(long(300, 'a'), long(300, 'b'), {}).left), '<m>' + long(300, 'a') + '</m>');
  assert.deepEqual(mark(intraDiff(long(200, 'a'), long(300, 'b'), {}).left), 'x'.repeat(199) + '<m>a</m>');
});

test('code blocks are found in the content', () => {
  const cases = [
    ['no fence', 'just text\n``not one``', []],
    ['one block, info text left out', 'intro\n```js\nlet a;\nlet b;\n```\nafter', ['let a;\nlet b;']],
    ['two blocks', '```\na\n```\ntext\n```sql\nb\n```', ['a', 'b']],
    ['an unclosed fence runs to the end', '```py\nx = 1\ny = 2\n\n', ['x = 1\ny = 2']],
    ['CRLF becomes LF, trailing newlines go', '```\r\na\r\nb\r\n\r\n```', ['a\nb']],
    ['an empty block', '```\n```', ['']],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(extractCodeBlocks(text), want, name);
});

test('the text compared follows the mode and the number of blocks', () => {
  const sep = (n) => '──────── 代码块 #' + n + ' ────────';
  assert.equal(diffTextOf('whole\ntext', 'all', ['x'], false), 'whole\ntext');
  assert.equal(diffTextOf('c', 'code', [], false), '');
  assert.equal(diffTextOf('c', 'code', ['one'], false), 'one');
  assert.equal(diffTextOf('c', 'code', ['one'], true), sep(1) + '\none');
  assert.equal(diffTextOf('c', 'code', ['a', 'b'], true), sep(1) + '\na\n\n' + sep(2) + '\nb');
});

test('the compare view: messages, the grid and folded runs', () => {
  const card = (title, content) => ({ title, content });
  const view = (a, b, mode, opts = {}) => buildDiff(a, b, mode, extractCodeBlocks(a.content), extractCodeBlocks(b.content), opts);

  const prose = card('散文', '只有文字');
  const code = card('代码', '```js\nf();\n```');
  const messages = [
    [prose, prose, 'code', '两张卡片都没有可对比的代码块<br>切到「全文」可对比整篇内容', true],
    [prose, code, 'code', '旧卡片没有可对比的代码块', true],
    [code, prose, 'code', '新卡片没有可对比的代码块', true],
    [code, card('改了说明', '新的说明\n```js\nf();\n```'), 'code', '两边的代码完全一致', false],
    [code, card('同', '```js\nf();\n```'), 'all', '两张卡片内容完全一致', false],
  ];
  for (const [a, b, mode, text, empty] of messages) {
    const got = view(a, b, mode);
    assert.ok(got.html.includes(text), text);
    assert.equal(got.empty, empty, text);
    assert.deepEqual([got.added, got.deleted], [0, 0], text);
  }

  // Outside the blocks the texts differ; only the whole-text mode shows it.
  const fork = card('<派生>', '新的说明\n```js\nf();\n```');
  const all = view(code, fork, 'all');
  assert.deepEqual([all.added, all.deleted], [1, 0]);
  assert.ok(all.html.includes('旧 · 代码') && all.html.includes('新 · &lt;派生&gt;'));

  // Two blocks on one side give both sides the separator lines.
  const two = view(code, card('两块', '```js\nf();\n```\n```js\ng();\n```'), 'code');
  assert.deepEqual([two.added, two.deleted], [3, 0]);
  assert.equal((two.html.match(/代码块 #1/g) || []).length, 2);

  // Ten unchanged lines, one change, ten more: each run folds on its own.
  const base = lines(21, (k) => 'line ' + k);
  const changed = base.replace('line 10', 'line X');
  const old = card('旧', base);
  const neu = card('新', changed);
  const folds = (got) => [...got.html.matchAll(/data-fold="(\d+)">⋯ 未改动 (\d+) 行 · 点击展开 ⋯/g)].map((m) => m[1] + ':' + m[2]);
  assert.deepEqual(folds(view(old, neu, 'all')), []);
  assert.deepEqual(folds(view(old, neu, 'all', { onlyDiff: true })), ['0:10', '11:10']);
  const opened = view(old, neu, 'all', { onlyDiff: true, expanded: new Set([0]) });
  assert.deepEqual(folds(opened), ['11:10']);
  assert.ok(opened.html.includes('>line 0<'));
});

test('options take their defaults unless given as booleans', () => {
  assert.deepEqual(normOpts(undefined), { ignoreIndent: true, ignoreEol: true, ignoreCase: false });
  assert.deepEqual(normOpts({ ignoreIndent: 'no', ignoreEol: false, ignoreCase: 1 }),
    { ignoreIndent: true, ignoreEol: false, ignoreCase: false });
});

test('the compare on the kit shows what the board showed with a diff of its own', () => {
  const rand = seeded(31);
  const optionSets = [{}, STRICT, { ignoreCase: true }, { ignoreIndent: false, ignoreCase: true }];
  // Fences among the lines, so that the code mode finds blocks, one or several.
  const words = ['a', 'b', 'A', '  a', 'a  ', '', '```', '```js', 'x😀'];
  const card = (title, content) => ({ title, content });
  for (let k = 0; k < 2000; k++) {
    const a = randomText(rand, Math.floor(rand() * 14), words);
    const b = randomText(rand, Math.floor(rand() * 14), words);
    const opts = optionSets[k % optionSets.length];
    const name = JSON.stringify([a, b, opts]);
    assert.deepEqual(diffLines(a, b, opts), Before.diffLines(a, b, opts), name);
    const view = { ...opts, onlyDiff: k % 3 !== 0, expanded: new Set(k % 2 ? [0, 3] : []) };
    const mode = k % 2 ? 'code' : 'all';
    const [oldB, newB] = [extractCodeBlocks(a), extractCodeBlocks(b)];
    assert.deepEqual(buildDiff(card('旧', a), card('新', b), mode, oldB, newB, view),
      Before.buildDiff(card('旧', a), card('新', b), mode, oldB, newB, view), name + ' ' + mode);
  }
  for (const [a, b] of [['  Foo = 1;  ', 'foo = 2;'], ['中文😀', '中文😃'], ['x'.repeat(250), 'x'.repeat(240) + 'y']]) {
    for (const opts of optionSets) assert.deepEqual(intraDiff(a, b, opts), Before.intraDiff(a, b, opts), JSON.stringify([a, b, opts]));
  }
});
