// The mind-map core's tree and layout in node, for 1,000 to 100,000 node records in
// 200 groups, beside its floor on the same records: one pass that places one box
// and one edge per record, which any layout has to do at least.
//
// Usage: node bench/mindmap/layout.mjs [N ...]   (default: 1000 10000 100000)
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const require = createRequire(import.meta.url);
const MM = require('../../web/assets/mindmap-core.js');

const ZH = ['数据', '系统', '函数', '缓存', '索引', '查询', '线程', '内存', '模块', '部署', '日志', '版本', '算法', '结构', '性能', '优化'];
const EN = ['server', 'request', 'handler', 'buffer', 'queue', 'index', 'query', 'cache', 'module', 'layout', 'render', 'theme'];
const TAGS = ['go', 'sql', '设计', '笔记', 'todo', '性能', 'linux', '前端', 'js', '运维'];
const LANGS = ['markdown', 'markdown', 'go', 'js', 'python', 'sql', 'plaintext'];

// Deterministic records like the page's: 20 parents of 10 child groups each, titles
// of one to three lines, tags, languages, one copy in eight and one link in four.
function records(n) {
  let seed = 20240305;
  const rand = (k) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % k;
  };
  const out = [];
  for (let i = 0; i < n; i++) {
    const words = 2 + rand(9);
    let title = '';
    for (let w = 0; w < words; w++) title += rand(2) ? ZH[rand(ZH.length)] : (title ? ' ' : '') + EN[rand(EN.length)];
    const tags = [];
    for (let t = rand(4); t > 0; t--) tags.push(TAGS[rand(TAGS.length)]);
    const g = rand(200);
    out.push({
      id: i.toString(16).padStart(14, '0'), title: title + ' ' + i, parent: '分组' + (g % 20), child: '子' + Math.floor(g / 20),
      lang: LANGS[rand(LANGS.length)], tags, pub: rand(5) === 0, slug: '', starred: rand(10) === 0,
      forkOf: i > 0 && rand(8) === 0 ? rand(i).toString(16).padStart(14, '0') : null,
      todo: ['', '', 'todo', 'done'][rand(4)], due: '', linksTo: rand(4) === 0 ? [rand(n).toString(16).padStart(14, '0')] : [],
      excerpt: '',
    });
  }
  return out;
}

function floor(nodes) {
  const placed = [];
  const edges = [];
  const pos = Object.create(null);
  let y = 20;
  for (const it of nodes) {
    const box = { kind: 'leaf', level: 3, x: 678, y, w: 176, h: 27, color: 0, it };
    placed.push(box);
    pos[it.id] = box;
    edges.push({ x1: 552, y1: y, x2: 678, y2: y + 13.5, kind: 'branch', color: 0 });
    y += 35;
  }
  return { nodes: placed, edges, pos };
}

// The median of several timed runs after two warm-up runs, in milliseconds.
function time(fn, runs = 7) {
  fn();
  fn();
  const ms = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    ms.push(performance.now() - t0);
  }
  ms.sort((a, b) => a - b);
  return ms[Math.floor(runs / 2)];
}

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
console.log('mind-map layout in node (buildTree + layout), median of 7 runs, 200 groups');
console.log('nodes    skeleton  ours ms   floor ms  ratio   ours µs/node');
for (const n of sizes.length ? sizes : [1000, 10000, 100000]) {
  const nodes = records(n);
  const base = time(() => floor(nodes));
  for (const mode of ['group', 'tag', 'lang', 'fork']) {
    const ours = time(() => MM.layout(MM.buildTree(nodes, mode, { collapsed: [] }), mode));
    console.log(String(n).padEnd(9) + mode.padEnd(10) + ours.toFixed(1).padStart(7) + base.toFixed(2).padStart(11) +
      (ours / base).toFixed(1).padStart(7) + (ours * 1000 / n).toFixed(2).padStart(14));
  }
}
