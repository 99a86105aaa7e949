// The mind-map page in headless Chromium against the real server on a seeded data
// directory: the first draw (navigation start to the first frame after the map is
// drawn and fitted) and the frames while the map is panned, each beside its floor on
// the same node records: a page holding the same JSON that puts one rectangle and one
// title per record into the SVG in one step, and pans that.
//
// Usage: TARNWICK_BIN=build/bench/tarnwick SEED_BIN=build/bench/bench/seed/bench_seed \
//          node bench/mindmap/draw.mjs [N ...]   (default: 1000 2000 10000)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { callAction, launchBrowser, repoRoot, startServer } from '../../tests/browser/helpers.mjs';

const SEED = process.env.SEED_BIN || path.join(repoRoot, 'build/bench/bench/seed/bench_seed');
process.env.TARNWICK_BIN ||= path.join(repoRoot, 'build/bench/tarnwick');
const RUNS = 3;

// Marks the first frame after the map's transform is set by the fit.
function markFirstDraw() {
  new MutationObserver((_, obs) => {
    const vp = document.getElementById('viewport');
    const t = vp && vp.getAttribute('transform');
    if (!t || t === 'translate(0 0) scale(1)') return;
    obs.disconnect();
    requestAnimationFrame(() => { window.__drawn = performance.now(); });
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['transform'] });
}

// The floor page: the same records, one rectangle and title each, one innerHTML, a pan.
function floorPage(nodesJSON) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><style>html,body{margin:0;height:100%}svg{width:100%;height:100%}</style></head>
<body><svg id="map"><g id="viewport"><g id="nodes"></g></g></svg>
<script type="application/json" id="mm-nodes">${nodesJSON}</script><script>
const NODES = JSON.parse(document.getElementById('mm-nodes').textContent);
const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;');
const parts = [];
NODES.forEach((it, i) => parts.push('<g><rect x="678" y="' + (20 + 35 * i) + '" width="176" height="27" rx="4"/><text x="688" y="' +
  (37 + 35 * i) + '" font-size="11">' + esc(it.title) + '</text></g>'));
document.getElementById('nodes').innerHTML = parts.join('');
let tx = 46, ty = 46, pan = null;
const vp = document.getElementById('viewport');
vp.setAttribute('transform', 'translate(46 46) scale(1)');
const svg = document.getElementById('map');
svg.addEventListener('pointerdown', (e) => { pan = { x: e.clientX, y: e.clientY }; });
svg.addEventListener('pointermove', (e) => {
  if (!pan) return;
  tx += e.clientX - pan.x; ty += e.clientY - pan.y; pan = { x: e.clientX, y: e.clientY };
  vp.setAttribute('transform', 'translate(' + tx + ' ' + ty + ') scale(1)');
});
svg.addEventListener('pointerup', () => { pan = null; });
</script></body></html>`;
}

async function firstDraw(browser, url) {
  const page = await browser.newPage();
  await page.addInitScript(markFirstDraw);
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.__drawn !== undefined, null, { timeout: 120000 });
  const ms = await page.evaluate(() => window.__drawn);
  return { page, ms };
}

// Frame intervals while the pointer drags the map across 60 moves.
async function panFrames(page) {
  await page.evaluate(() => {
    window.__frames = [];
    const tick = (t) => {
      window.__frames.push(t);
      if (window.__frames.length < 1000) window.__raf = requestAnimationFrame(tick);
    };
    window.__raf = requestAnimationFrame(tick);
  });
  const box = await page.locator('#map').boundingBox();
  const x = box.x + 20;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 60; i++) await page.mouse.move(x + i * 5, y + (i % 2 ? 3 : -3));
  await page.mouse.up();
  const frames = await page.evaluate(() => {
    cancelAnimationFrame(window.__raf);
    return window.__frames;
  });
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  return { mean: gaps.reduce((a, b) => a + b, 0) / Math.max(1, gaps.length), max: Math.max(...gaps) };
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const cell = (v, w = 9) => v.toFixed(1).padStart(w);

async function run(n) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-mindmap-bench-'));
  execFileSync(SEED, ['--dir', dataDir, '--snippets', String(n), '--parents', '20', '--groups', '200', '--size', '800',
    '--forks', String(n / 8), '--links', String(n / 4), '--todos', String(n / 10), '--published', String(n / 20),
    '--starred', String(n / 20)], { stdio: 'ignore' });
  const server = await startServer({ TARNWICK_DATA_DIR: dataDir });
  const browser = await launchBrowser();
  try {
    await callAction(browser, server, 'login', { username: 'bench', password: 'bench-pass-1' });
    const html = await (await browser.context.request.get(server.url + '/mindmap.php')).text();
    const open = '<script type="application/json" id="mm-nodes">';
    const nodesJSON = html.slice(html.indexOf(open) + open.length, html.indexOf('</script>', html.indexOf(open)));
    await browser.context.route(server.url + '/mm-floor.html', (route) => route.fulfill({
      contentType: 'text/html; charset=utf-8', body: floorPage(nodesJSON),
    }));

    const ours = [];
    const floor = [];
    let oursPan;
    let floorPan;
    for (let r = 0; r < RUNS; r++) {
      const a = await firstDraw(browser, server.url + '/mindmap.php');
      ours.push(a.ms);
      if (r === RUNS - 1) oursPan = await panFrames(a.page);
      await a.page.close();
      const b = await firstDraw(browser, server.url + '/mm-floor.html');
      floor.push(b.ms);
      if (r === RUNS - 1) floorPan = await panFrames(b.page);
      await b.page.close();
    }
    const o = median(ours);
    const f = median(floor);
    console.log(String(n).padEnd(8) + (html.length / 1048576).toFixed(1).padStart(6) + cell(o, 11) + cell(f) +
      (o / f).toFixed(1).padStart(7) + cell(oursPan.mean, 11) + cell(oursPan.max, 7) + cell(floorPan.mean, 10) +
      cell(floorPan.max, 7));
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
console.log('mind-map page in headless Chromium, seeded data (200 groups, a copy in eight, a link in four)');
console.log(`first draw: median of ${RUNS} loads, navigation start to the first frame after the fitted map (ms)`);
console.log('pan: frame intervals while dragging the map over 60 pointer moves (ms; 16.7 is one frame at 60 Hz)');
console.log('nodes   page MB  first ours  floor  ratio   pan mean    max  floor mean    max');
for (const n of sizes.length ? sizes : [1000, 2000, 10000]) await run(n);
