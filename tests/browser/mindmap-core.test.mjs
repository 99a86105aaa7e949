// The mind-map layout core under node, without a browser: small trees in, the
// branches, counts, links and positions they must give out.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const MM = require('../../web/assets/mindmap-core.js');

// A node record as the page gets it; only what a case sets differs.
const rec = (id, fields = {}) => ({
  id, title: id, parent: '', child: null, lang: 'js', tags: [], pub: false, slug: '',
  starred: false, forkOf: null, todo: '', due: '', linksTo: [], excerpt: '', ...fields,
});

const names = (branches) => branches.map((b) => b.name);
const ids = (records) => records.map((r) => r.id);
const CJK = '汉'.repeat(40);

test('titles wrap by width into at most three lines', () => {
  const cases = [
    { text: CJK, lines: ['汉'.repeat(12), '汉'.repeat(12), '汉'.repeat(11) + '…'], h: 53 },
    { text: CJK.slice(0, 30), lines: ['汉'.repeat(12), '汉'.repeat(12), '汉'.repeat(6)], h: 53 },
    { text: CJK.slice(0, 13), lines: ['汉'.repeat(12), '汉'], h: 40 },
    { text: 'parse config', lines: ['parse config'], h: 27 },
    { text: '', lines: [''], h: 27 },
    // 20 ASCII characters are 132 px; the 21st starts a line.
    { text: 'a'.repeat(21), lines: ['a'.repeat(20), 'a'], h: 40 },
    { text: '一行\n二行', lines: ['一行', '二行'], h: 40 },
    { text: 'a\nb\nc\nd', lines: ['a', 'b', 'c…'], h: 53 },
    // Cut by whole characters: an emoji (two code units, 22 px) is never split.
    { text: '😀'.repeat(20), lines: ['😀'.repeat(6), '😀'.repeat(6), '😀'.repeat(5) + '…'], h: 53 },
  ];
  for (const c of cases) {
    assert.deepEqual(MM.wrapLines(c.text, MM.leafTextW(), MM.LEAF_MAXL), c.lines, JSON.stringify(c.text));
    assert.equal(MM.leafNodeH(c.text), c.h, JSON.stringify(c.text));
  }
  assert.equal(MM.leafTextW(), 134);
  assert.equal(MM.textWidth('a汉', 10), 16);
});

test('the group skeleton lays out two levels at fixed columns and gaps', () => {
  const nodes = [
    rec('a', { parent: 'P', child: 'c1' }),
    rec('b', { parent: 'P', child: 'c1' }),
    rec('c', { parent: 'P' }),
    rec('d', { parent: 'Q' }),
  ];
  const tree = MM.buildTree(nodes, 'group');
  assert.equal(tree.root.name, '全部分组');
  assert.deepEqual(names(tree.root.children), ['P', 'Q']);
  const [p, q] = tree.root.children;
  assert.deepEqual([p.total, p.children[0].total, q.total], [3, 2, 1]);
  assert.deepEqual([p.key, p.children[0].key, q.color], ['L1:P', 'L2:P|c1', 1]);

  const map = MM.layout(tree, 'group');
  const at = (n) => [n.kind, n.x, n.y, n.w, n.h];
  assert.deepEqual(map.nodes.map(at), [
    ['leaf', 678, 20, 176, 27],
    ['leaf', 678, 55, 176, 27],
    ['level2', 444, 42, 108, 26],
    ['leaf', 678, 90, 176, 27],
    ['level1', 236, 59.5, 132, 26],
    ['leaf', 678, 133, 176, 27],
    ['level1', 236, 137.5, 132, 26],
    ['root', 40, 85, 120, 26],
  ]);
  assert.deepEqual(map.edges.map((e) => [e.kind, e.x1, e.y1, e.x2, e.y2, e.color]), [
    ['branch', 552, 55, 678, 33.5, 0],
    ['branch', 552, 55, 678, 68.5, 0],
    ['branch', 368, 72.5, 444, 55, 0],
    ['branch', 368, 72.5, 678, 103.5, 0],
    ['branch', 368, 150.5, 678, 146.5, 1],
    ['trunk', 160, 98, 236, 72.5, 0],
    ['trunk', 160, 98, 236, 150.5, 1],
  ]);
  assert.deepEqual([map.width, map.height], [914, 216]);
  assert.deepEqual(Object.keys(map.pos).sort(), ['a', 'b', 'c', 'c:P|c1', 'd', 'l1:P', 'l1:Q', 'root']);
  const { x, y, w, h, level, color } = map.pos['c:P|c1'];
  assert.deepEqual({ x, y, w, h, level, color }, { x: 444, y: 42, w: 108, h: 26, level: 2, color: 0 });
  const root = map.nodes.at(-1);
  assert.deepEqual([root.name, root.count], ['全部分组', 4]);
  assert.equal(MM.edgePath(map.edges[0]), 'M 552 55 C 615 55, 615 33.5, 678 33.5');
});

test('an empty map still has a root one row high', () => {
  const map = MM.layout(MM.buildTree([], 'group', { rootName: '编程' }));
  assert.deepEqual(map.nodes.map((n) => [n.kind, n.name, n.y, n.count]), [['root', '编程', 24, 0]]);
  assert.deepEqual([map.edges.length, map.height], [0, 94]);
});

test('the tag, language and other skeletons pick their branches', () => {
  const nodes = [
    rec('r1', { tags: ['a', 'b'], lang: 'plaintext', parent: 'G' }),
    rec('r2', { tags: ['c', 'b'], lang: '' }),
    rec('r3', { tags: ['b', 'b'], lang: 'go', parent: 'G' }),
    rec('r4', { lang: 'go', parent: 'H' }),
  ];
  const tag = MM.buildTree(nodes, 'tag');
  assert.equal(tag.root.name, '全部标签');
  assert.deepEqual(names(tag.root.children), ['a', 'c', 'b', '未打标签']);
  assert.deepEqual(tag.root.children.map((b) => ids(b.leaves)), [['r1'], ['r2'], ['r3'], ['r4']]);
  // Only b is held by two or more records; a record holding it twice counts once.
  assert.deepEqual(tag.tagLinks, [{ a: 'r1', b: 'r2' }, { a: 'r2', b: 'r3' }]);

  const lang = MM.buildTree(nodes, 'lang');
  assert.equal(lang.root.name, '全部语言');
  assert.deepEqual(names(lang.root.children), ['纯文本', 'go']);
  assert.deepEqual(lang.root.children.map((b) => names(b.children)), [['G', '（未分组）'], ['G', 'H']]);
  assert.deepEqual(lang.root.children.map((b) => b.leaves.length), [0, 0]);
  assert.deepEqual(lang.tagLinks, []);

  assert.equal(MM.buildTree(nodes, 'other').root.name, '全部');
  assert.deepEqual(names(MM.buildTree(nodes, 'other').root.children), ['G', '（未分组）', 'H']);
  assert.equal(MM.buildTree(nodes, 'lang', { rootName: 'G' }).root.name, 'G');

  assert.deepEqual(MM.level1Names(nodes, 'tag'), ['a', 'c', 'b', '未打标签']);
  assert.deepEqual(MM.level1Names(nodes, 'lang'), ['纯文本', 'go']);
  assert.deepEqual(MM.level1Names(nodes, 'group'), ['G', '（未分组）', 'H']);
});

test('fork families follow copies depth first and survive cycles', () => {
  const nodes = [
    rec('a', { parent: 'P', title: 'Alpha', todo: 'done' }),
    rec('b', { parent: 'Q', forkOf: 'a' }),
    rec('c', { forkOf: 'b', todo: 'done' }),
    rec('d', { forkOf: 'a' }),
    rec('orphan', { forkOf: 'deleted' }),
    rec('alone'),
    rec('x', { parent: 'P', title: '', forkOf: 'y' }),
    rec('y', { forkOf: 'x' }),
  ];
  const tree = MM.buildTree(nodes, 'fork');
  assert.equal(tree.root.name, '全部派生');
  assert.deepEqual(names(tree.root.children), ['P']);
  const [p] = tree.root.children;
  assert.deepEqual(names(p.children), ['Alpha', '(无标题)']);
  const [alpha, cycle] = p.children;
  assert.deepEqual(ids(alpha.leaves), ['b', 'c', 'd']);
  assert.deepEqual(ids(cycle.leaves), ['y']);
  assert.deepEqual([alpha.key, alpha.it.id, alpha.color], ['fam:a', 'a', 0]);
  assert.deepEqual([alpha.total, alpha.countSelf, alpha.td], [3, 4, { done: 2, total: 4, items: 2 }]);
  assert.deepEqual([p.total, p.td], [6, { done: 2, total: 6, items: 2 }]);
  assert.deepEqual(MM.level1Names(nodes, 'fork'), ['P']);

  const flat = MM.buildTree(nodes, 'fork', { flat: true });
  assert.deepEqual(flat.root.children.map((b) => [b.name, b.key, b.color, b.total, ids(b.leaves)]), [
    ['Alpha', 'fam:a', 0, 3, ['b', 'c', 'd']],
    ['(无标题)', 'fam:x', 1, 1, ['y']],
  ]);

  // A card is one row and a bit higher, never more than its block.
  const map = MM.layout(tree, 'fork');
  const cards = map.nodes.filter((n) => n.kind === 'level2');
  assert.deepEqual(cards.map((n) => [n.name, n.h, n.it.id, n.count]), [['Alpha', 38, 'a', 3], ['(无标题)', 35, 'x', 1]]);
  assert.ok(map.pos['c:a'] && map.pos['c:x'] && map.pos['l1:P']);
  const flatMap = MM.layout(flat, 'fork');
  assert.deepEqual(flatMap.nodes.filter((n) => n.kind === 'level1').map((n) => [n.name, n.h, n.it.id]),
    [['Alpha', 38, 'a'], ['(无标题)', 35, 'x']]);
  assert.ok(flatMap.pos['l1:a'] && flatMap.pos['l1:x']);
});

test('collapsed branches keep their counts and take one row', () => {
  const nodes = [
    rec('a', { parent: 'P', child: 'c1', todo: 'done' }),
    rec('b', { parent: 'P', child: 'c1' }),
    rec('c', { parent: 'P', todo: 'todo' }),
    rec('d', { parent: 'Q', child: 'c2' }),
  ];
  for (const collapsed of [new Set(['L1:P', 'L2:Q|c2']), ['L1:P', 'L2:Q|c2'], { 'L1:P': true, 'L2:Q|c2': true, 'L1:Q': 1 }]) {
    const tree = MM.buildTree(nodes, 'group', { collapsed });
    const [p, q] = tree.root.children;
    assert.deepEqual([p.collapsed, p.children.length, p.leaves.length, p.total, p.td], [true, 0, 0, 3, { done: 1, total: 3, items: 2 }]);
    assert.equal(q.collapsed, undefined);
    assert.deepEqual([q.children[0].collapsed, q.children[0].leaves.length, q.children[0].total], [true, 0, 1]);

    const map = MM.layout(tree);
    assert.deepEqual(map.nodes.map((n) => [n.kind, n.y, n.count, !!n.collapsed]), [
      ['level1', 24, 3, true],
      ['level2', 66, 1, true],
      ['level1', 66, 1, false],
      ['root', 49, 0, false],
    ]);
    assert.equal(map.height, 2 * (34 + 8) + 60);
  }
});

test('article links join present records once, two-way when declared both ways', () => {
  const nodes = [
    rec('a', { parent: 'P', linksTo: ['b', 'a', 'b', 'hidden', 'gone'] }),
    rec('b', { parent: 'P', linksTo: ['a', 'c'] }),
    rec('c', { parent: 'Q', linksTo: ['b'] }),
    rec('d', { parent: 'Q', linksTo: ['c'] }),
    rec('hidden', { parent: 'R', linksTo: ['a'] }),
  ];
  const tree = MM.buildTree(nodes, 'group', { collapsed: ['L1:R'] });
  assert.deepEqual(tree.linkLinks, [
    { a: 'a', b: 'b', two: 1 },
    { a: 'b', b: 'c', two: 1 },
    { a: 'd', b: 'c', two: 0 },
  ]);
  // A fork card is present too; a record outside every family is not.
  const forks = [rec('s', { linksTo: ['t', 'u'] }), rec('t', { forkOf: 's' }), rec('u')];
  assert.deepEqual(MM.buildTree(forks, 'fork').linkLinks, [{ a: 's', b: 't', two: 0 }]);
});

test('progress, due dates and the group menu', () => {
  assert.deepEqual(MM.todoSum([rec('a', { todo: 'done' }), rec('b', { todo: 'doing' }), rec('n')], rec('c', { todo: 'done' })),
    { done: 2, total: 4, items: 3 });
  assert.deepEqual(MM.todoSum([rec('n')], null), { done: 0, total: 1, items: 0 });

  const due = [
    ['2024-05-01', 'overdue'],
    ['2024-05-10', 'soon'],
    ['2024-05-13', 'soon'],
    ['2024-05-14', ''],
    ['', ''],
    ['2024-5-1', ''],
    ['2024-05-01T00:00', ''],
    [null, ''],
  ];
  for (const [d, want] of due) assert.equal(MM.dueState(d, '2024-05-10', '2024-05-13'), want, String(d));

  const nodes = [
    rec('a', { parent: 'P', child: 'x' }),
    rec('b', { parent: 'Q' }),
    rec('c', { parent: 'P', child: 'y' }),
    rec('d', { parent: 'P', child: 'x' }),
    rec('e', { parent: '' }),
  ];
  assert.deepEqual(MM.groupNames(nodes), [
    { full: 'P', parent: 'P', child: null },
    { full: 'P / x', parent: 'P', child: 'x' },
    { full: 'P / y', parent: 'P', child: 'y' },
    { full: 'Q', parent: 'Q', child: null },
    { full: '（未分组）', parent: '（未分组）', child: null },
  ]);
});
