// The workspace in a real browser over a large data directory: the page's start to
// every row of the list drawn, beside the least any page showing the snapshot must
// wait for (fetching the list, its text and JSON.parse, in the same page right after);
// then a full redraw of the sidebar and one keystroke in the search box, each beside
// the browser building and laying out the same markup from one string; each with the
// longest stretch the page was blocked.
//
// Usage: make bench && node bench/workspace/run.mjs [N ...]   (default: 1000 10000)
// TARNWICK_BIN and BENCH_SEED name other binaries than those of build/bench; RUNS the
// loads of the page per size (default 3).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { callAction, launchBrowser, repoRoot, startServer } from '../../tests/browser/helpers.mjs';

// The page loads as in a user's browser: no request passes through the script (which
// would leave the browser no cache). WARM_UP loads come first, uncounted: from the
// second load on the browser keeps the libraries compiled, as for a user who comes back.
const WARM_UP = 2;
const SEED = process.env.BENCH_SEED || path.join(repoRoot, 'build/bench/bench/seed/bench_seed');
const RUNS = Math.max(1, Number(process.env.RUNS) || 3);
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!sizes.length) sizes.push(1000, 10000);
process.env.TARNWICK_BIN ||= path.join(repoRoot, 'build/bench/tarnwick');

// From the start of the page: the long tasks (stretches of more than 50 ms in which
// the page could not react), and the time at which the booted list first holds as
// many rows as its counter says are shown.
const WATCH_PAGE = () => {
  window.benchLongTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.benchLongTasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.benchDrawn = new Promise((resolve) => {
    const drawn = () => {
      const box = document.getElementById('groups');
      const stat = document.getElementById('stat-snippets');
      return !!box && !!stat && !!window.state && window.state.items.length > 0 &&
        box.getElementsByClassName('project').length === parseInt(stat.textContent, 10);
    };
    const watch = new MutationObserver(() => {
      if (!drawn()) return;
      watch.disconnect();
      resolve(performance.now());
    });
    watch.observe(document, { childList: true, subtree: true });
  });
};

// In the page: resolves with the time at which the list holds as many rows as its
// counter says are shown, and `want` is true.
const DRAWN = `(want) => new Promise((resolve) => {
  const box = document.getElementById('groups');
  const rows = box.getElementsByClassName('project');
  const done = () => want() && rows.length === parseInt(document.getElementById('stat-snippets').textContent, 10);
  if (done()) return resolve(performance.now());
  const watch = new MutationObserver(() => {
    if (!done()) return;
    watch.disconnect();
    resolve(performance.now());
  });
  watch.observe(box, { childList: true, subtree: true });
})`;

// The floor of the page's start: the snapshot fetched as the page fetches it, read as
// text and parsed; also its parts (the reply in, the parse alone) and the bytes.
const SNAPSHOT_FLOOR = async () => {
  const t0 = performance.now();
  const res = await fetch('api.php?action=list', { credentials: 'same-origin' });
  const text = await res.text();
  const t1 = performance.now();
  const data = JSON.parse(text);
  const t2 = performance.now();
  return { total: t2 - t0, reply: t1 - t0, parse: t2 - t1, bytes: text.length, items: data.items.length };
};

// The floor of a redraw: the markup the list ended with, built again from one string
// and laid out.
const MARKUP_FLOOR = () => {
  const box = document.getElementById('groups');
  const html = box.innerHTML;
  box.innerHTML = '';
  void box.offsetHeight;
  const t0 = performance.now();
  box.innerHTML = html;
  void box.getElementsByClassName('project')[0]?.getBoundingClientRect();
  void box.scrollHeight;
  return performance.now() - t0;
};

const longestIn = (page, from, to) => page.evaluate(([a, b]) => window.benchLongTasks
  .filter(([s, d]) => s + d > a && s < b).reduce((m, [, d]) => Math.max(m, d), 0), [from, to]);

// One load of the page: from its start to every row drawn, when the list request left
// and its reply was in, the longest task meanwhile, then the floor in the same page.
async function loadOnce(browser, server) {
  const page = await browser.context.newPage();
  await page.addInitScript(WATCH_PAGE);
  await page.goto(server.url + '/app.html', { waitUntil: 'commit' });
  const drawn = await page.evaluate(() => window.benchDrawn);
  const list = await page.evaluate(() => {
    const e = performance.getEntriesByType('resource').find((r) => r.name.includes('action=list'));
    const scripts = performance.getEntriesByType('navigation')[0].domContentLoadedEventStart;
    return e ? { sent: e.requestStart, in: e.responseEnd, scripts } : { sent: NaN, in: NaN, scripts };
  });
  const block = await longestIn(page, 0, drawn);
  const floor = await page.evaluate(SNAPSHOT_FLOOR);
  return { page, drawn, list, block, floor };
}

async function measure(n) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-bench-ws-'));
  const groups = n >= 10000 ? 200 : 40;
  execFileSync(SEED, ['--dir', dir, '--snippets', String(n), '--parents', String(Math.max(10, groups / 10)), '--groups', String(groups),
    '--todos', String(n / 10), '--starred', String(n / 20), '--size', '1536'], { stdio: 'ignore' });
  const server = await startServer({ TARNWICK_DATA_DIR: dir });
  const browser = await launchBrowser({ direct: true });
  try {
    await callAction(browser, server, 'login', { username: 'bench', password: 'bench-pass-1' });
    const out = { n, groups, loads: [] };
    let page = null;
    for (let r = 0; r < WARM_UP + RUNS; r++) {
      await page?.close();
      const load = await loadOnce(browser, server);
      page = load.page;
      delete load.page;
      if (r === 0) out.cold = load;
      if (r >= WARM_UP) out.loads.push(load);
    }
    out.rows = await page.evaluate(() => document.getElementsByClassName('project').length);
    out.floor = await page.evaluate(MARKUP_FLOOR);

    // A full redraw of the sidebar: the direction of the in-group order flipped.
    const redraw = await page.evaluate(`(async () => {
      const t0 = performance.now();
      document.getElementById('sort-dir').click();
      return [t0, await (${DRAWN})(() => true)];
    })()`);
    out.redraw = redraw[1] - redraw[0];
    out.redrawBlock = await longestIn(page, redraw[0], redraw[1]);

    // One keystroke in the search box, a letter almost every snippet holds; the
    // box's own 120 ms wait is taken off.
    const key = await page.evaluate(`(async () => {
      const box = document.getElementById('search');
      box.focus();
      const t0 = performance.now();
      box.value = 'e';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      return [t0, await (${DRAWN})(() => window.state.search === 'e')];
    })()`);
    out.key = key[1] - key[0] - 120;
    out.keyBlock = await longestIn(page, key[0], key[1]);
    out.shown = await page.evaluate(() => document.getElementsByClassName('project').length);
    out.keyFloor = await page.evaluate(MARKUP_FLOOR);
    return out;
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => v.toFixed(0).padStart(7) + ' ms';
// The median of the loads, and their spread.
const spread = (xs, f = (v) => v.toFixed(0)) => `${f(median(xs))} (${f(Math.min(...xs))}-${f(Math.max(...xs))})`;
const x = (v) => v.toFixed(2) + 'x';

console.log(`Workspace in Chromium (headless), seeded data; ${RUNS} loads of the page per size after ${WARM_UP} uncounted, ` +
  'median (min-max).');
for (const n of sizes) {
  const r = await measure(n);
  const L = r.loads;
  const mb = (L[0].floor.bytes / 1e6).toFixed(1);
  console.log(`\n${r.n} snippets in ${r.groups} groups, a list reply of ${mb} MB`);
  console.log(`  page start to all ${r.rows} rows drawn  ${spread(L.map((l) => l.drawn))} ms`);
  console.log(`  floor: fetch + text + JSON.parse      ${spread(L.map((l) => l.floor.total))} ms` +
    `   (reply in ${spread(L.map((l) => l.floor.reply))}, JSON.parse ${spread(L.map((l) => l.floor.parse))})`);
  console.log(`  ratio                                 ${spread(L.map((l) => l.drawn / l.floor.total), x)}`);
  console.log(`  longest task until drawn              ${spread(L.map((l) => l.block))} ms`);
  console.log(`  list request sent / reply in at       ${spread(L.map((l) => l.list.sent))} / ${spread(L.map((l) => l.list.in))} ms`);
  console.log(`  the page's scripts run (DOMContentLoaded) by ${spread(L.map((l) => l.list.scripts))} ms`);
  const c = r.cold;
  console.log(`  the first load (nothing cached)       ${c.drawn.toFixed(0)} ms, floor ${c.floor.total.toFixed(0)} ms, ` +
    `${x(c.drawn / c.floor.total)}, longest task ${c.block.toFixed(0)} ms`);
  console.log('  figure                              ours      floor   ratio   longest block');
  const line = (name, ours, floor, block) => console.log(
    `  ${name.padEnd(30)} ${ms(ours)} ${ms(floor)} ${(ours / floor).toFixed(1).padStart(6)}x ${ms(block)}`);
  line(`sidebar redraw (${r.rows} rows)`, r.redraw, r.floor, r.redrawBlock);
  line(`search keystroke (${r.shown} rows)`, r.key, r.keyFloor, r.keyBlock);
}
