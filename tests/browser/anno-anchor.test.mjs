// The annotation anchor rule under node: texts, selections and edits on a small
// stand-in of the DOM (elements with classes, text nodes). Wrapping, which changes
// the DOM, is tested in a real browser by the dictionary tests.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const A = require('../../web/assets/anno-anchor.js');

function text(value) {
  return { nodeType: 3, nodeValue: value, parentNode: null, childNodes: [] };
}

function elem(cls, kids = []) {
  const node = {
    nodeType: 1,
    classList: { contains: (c) => cls.split(' ').includes(c) },
    parentNode: null,
    childNodes: kids.map((k) => (typeof k === 'string' ? text(k) : k)),
  };
  node.childNodes.forEach((k) => { k.parentNode = node; });
  return node;
}

// A body as the pages draw it: a paragraph, a code block with its bar and gutter,
// and the text after it.
function article(before, code, after) {
  const lines = code.split('\n');
  const codeEl = elem('', [code]);
  const body = elem('md-body', [
    elem('p', [before]),
    elem('code-wrap', [
      elem('code-bar', [elem('', ['js']), elem('', [lines.length + ' 行']), elem('', ['折叠'])]),
      elem('code-main', [elem('code-gutter', lines.map((_, i) => elem('ln', [String(i + 1)]))), elem('pre', [codeEl])]),
    ]),
    elem('p', [after]),
  ]);
  return { body, code: codeEl, chrome: 'js' + lines.length + ' 行折叠' + lines.map((_, i) => i + 1).join('') };
}

test('texts compare and are found with white space folded', () => {
  // [a, b, same]
  for (const [a, b, same] of [['a  b\n', 'a b', true], ['\ta\n\nb ', 'a b', true], ['a b', 'ab', false], ['', '  ', true]]) {
    assert.equal(A.sameText(a, b), same, JSON.stringify([a, b]));
  }
  // [text, quote, from, position]
  const cases = [
    ['abc abc', 'abc', 0, 0],
    ['abc abc', 'abc', 1, 4],
    ['第一段\n\n第二段', '第一段\n第二段', 0, 0],
    ['x  第一段   第二段', '第一段 第二段', 0, 3],
    ['a b a  b', 'a b', 1, 4],
    ['abc', 'abc', 99, 0],
    ['abc', 'zz', 0, -1],
    ['abc', '', 0, -1],
  ];
  for (const [t, q, from, want] of cases) assert.equal(A.findText(t, q, from), want, JSON.stringify([t, q, from]));
});

test('the host text leaves out code bars and line gutters', () => {
  const { body, code } = article('前言。', 'let a = 1;\nlet b = 2;', '后记：缓存要失效。');
  assert.equal(A.hostTextOf(body), '前言。let a = 1;\nlet b = 2;后记：缓存要失效。');
  assert.equal(A.hostTextOf(code), 'let a = 1;\nlet b = 2;');
  const bar = body.childNodes[1].childNodes[0];
  assert.equal(A.isChromeNode(bar.childNodes[0].childNodes[0]), true);
  assert.equal(A.isChromeNode(code.childNodes[0]), false);
});

test('a selection after a code block gets offsets without the interface text', () => {
  const { body } = article('前言。', 'x = 1', '后记：缓存要失效。');
  const after = body.childNodes[2].childNodes[0];
  const got = A.rangeToOffsets(body, { startContainer: after, startOffset: 3, endContainer: after, endOffset: 7 });
  const host = A.hostTextOf(body);
  assert.deepEqual(got, { start: host.indexOf('缓存要失'), end: host.indexOf('缓存要失') + 4 });
  // starting on a line number, or empty: no anchor
  const gutterLine = body.childNodes[1].childNodes[1].childNodes[0].childNodes[0].childNodes[0];
  assert.equal(A.rangeToOffsets(body, { startContainer: gutterLine, startOffset: 0, endContainer: after, endOffset: 2 }), null);
  assert.equal(A.rangeToOffsets(body, { startContainer: after, startOffset: 2, endContainer: after, endOffset: 2 }), null);
});

test('stored anchors are found again after edits', () => {
  const filler = '填充文字。'.repeat(60);  // 300 characters
  const cases = [
    // [name, body parts, annotation, the text the range must cover, or null]
    ['offsets still fit', ['前言。', 'x', '后记：缓存要失效。'], { offsetStart: 7, offsetEnd: 9, quoteText: '缓存' }, '缓存'],
    ['no quote: offsets alone', ['前言。', 'x', '后记。'], { offsetStart: 0, offsetEnd: 2, quoteText: '' }, '前言'],
    ['no quote, offsets past the end', ['前言。', 'x', '后记。'], { offsetStart: 5, offsetEnd: 90, quoteText: '' }, null],
    ['a paragraph inserted above: near hit', ['新段落。' + '前言。', 'x', '后记：缓存要失效。'], { offsetStart: 7, offsetEnd: 9, quoteText: '缓存' }, '缓存'],
    ['offsets past the changed text', ['前言。', 'x', '缓存。'], { offsetStart: 50, offsetEnd: 52, quoteText: '缓存' }, '缓存'],
    ['the line break became a paragraph break', ['第一行\n\n第二行', 'x', ''], { offsetStart: 0, offsetEnd: 7, quoteText: '第一行\n第二行' }, '第一行\n\n第二'],
    ['quote gone', ['前言。', 'x', '后记。'], { offsetStart: 0, offsetEnd: 2, quoteText: '缓存' }, null],
  ];
  for (const [name, parts, anno, want] of cases) {
    const { body } = article(...parts);
    const r = A.resolveRange(body, anno);
    const host = A.hostTextOf(body);
    assert.equal(r ? host.slice(r.s, r.e) : null, want, name);
  }

  // From 200 characters before the stored start, a hit up to 200 after it is taken;
  // else the first occurrence anywhere.
  const nearBody = article('目标' + filler + '目标在这', 'x', '').body;
  assert.equal(A.resolveRange(nearBody, { offsetStart: 250, offsetEnd: 252, quoteText: '目标' }).s, 302);
  assert.equal(A.resolveRange(nearBody, { offsetStart: -5, offsetEnd: 3, quoteText: '目标在' }).s, 302);
  const farBody = article('目标' + filler + filler + '目标', 'x', '').body;
  assert.equal(A.resolveRange(farBody, { offsetStart: 250, offsetEnd: 252, quoteText: '目标' }).s, 0);
});

test('offsets of the older form that counted the interface text are mapped', () => {
  const { body, chrome } = article('前言。', 'let a = 1;', '后记：缓存要失效。');
  const host = A.hostTextOf(body);
  const at = host.indexOf('缓存');
  const legacy = { offsetStart: at + chrome.length, offsetEnd: at + chrome.length + 2, quoteText: '缓存' };
  assert.deepEqual(A.legacyOffsetRange(body, legacy.offsetStart, legacy.offsetEnd, '缓存'), { s: at, e: at + 2 });
  assert.deepEqual(A.resolveRange(body, legacy), { s: at, e: at + 2 });
  // mapped onto other text: not taken
  assert.equal(A.legacyOffsetRange(body, legacy.offsetStart, legacy.offsetEnd, '前言'), null);
});

test('colours fall back to gold', () => {
  assert.equal(A.colorOf('blue'), '#4a9eff');
  assert.equal(A.colorOf('pink'), '#e3b341');
  assert.equal(A.colorOf(null), '#e3b341');
  assert.deepEqual(A.COLORS.map((c) => c[0]), ['gold', 'green', 'blue', 'purple', 'red', 'cyan']);
});
