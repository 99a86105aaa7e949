// The workspace in a real browser over a large data directory: the first full
// render after loading the page, a full redraw of the sidebar, and one keystroke
// in the search box, each beside its floor in the same page (the browser building
// and laying out the same markup from one string), with the longest stretch the
// page was blocked.
//
// Usage: make bench && node bench/workspace/run.mjs [N ...]   (default: 1000 10000)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { callAction, launchBrowser, repoRoot, startServer } from '../../tests/browser/helpers.mjs';

const SEED = path.join(repoRoot, 'build/bench/bench/seed/bench_seed');
const BIN = path.join(repoRoot, 'build/bench/tarnwick');
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!sizes.length) sizes.push(1000, 10000);
process.env.TARNWICK_BIN = process.env.TARNWICK_BIN || BIN;

// Long tasks (stretches of more than 50 ms in which the page could not react), from
// the start of the page.
const WATCH_LONG_TASKS = () => {
  window.benchLongTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.benchLongTasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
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

// The floor: the markup the list ended with, built again from one string and laid out.
const FLOOR = () => {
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

async function measure(n) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-bench-ws-'));
  const groups = n >= 10000 ? 200 : 40;
  execFileSync(SEED, ['--dir', dir, '--snippets', String(n), '--parents', String(Math.max(10, groups / 10)), '--groups', String(groups),
    '--todos', String(n / 10), '--starred', String(n / 20)], { stdio: 'ignore' });
  const server = await startServer({ TARNWICK_DATA_DIR: dir });
  const browser = await launchBrowser();
  try {
    await callAction(browser, server, 'login', { username: 'bench', password: 'bench-pass-1' });
    const page = await browser.newPage();
    await page.addInitScript(WATCH_LONG_TASKS);
    const out = { n, groups };

    // First full render: from the start of the page to every row drawn.
    await page.goto(server.url + '/app.html', { waitUntil: 'domcontentloaded' });
    out.boot = await page.evaluate(`(${DRAWN})(() => window.state && window.state.items.length > 0)`);
    out.list = await page.evaluate(() => {
      const e = performance.getEntriesByType('resource').find((r) => r.name.includes('action=list'));
      return e ? e.responseEnd - e.requestStart : NaN;
    });
    out.bootBlock = await longestIn(page, 0, out.boot);
    out.rows = await page.evaluate(() => document.getElementsByClassName('project').length);
    out.floor = await page.evaluate(FLOOR);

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
    out.keyFloor = await page.evaluate(FLOOR);
    return out;
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

const ms = (v) => v.toFixed(0).padStart(7) + ' ms';
console.log('Workspace in Chromium (headless), seeded data; floor = the same list markup built from one string and laid out.');
console.log('snippets groups  figure                              ours      floor   ratio   longest block');
for (const n of sizes) {
  const r = await measure(n);
  const line = (name, ours, floor, block) => console.log(
    `${String(r.n).padStart(8)} ${String(r.groups).padStart(6)}  ${name.padEnd(30)} ${ms(ours)} ${floor === null ? '         -' : ms(floor)} ` +
    `${floor === null ? '      -' : (ours / floor).toFixed(1).padStart(6) + 'x'} ${ms(block)}`);
  line('first full render (page start)', r.boot, null, r.bootBlock);
  line('  of it: list reply', r.list, null, 0);
  line(`sidebar redraw (${r.rows} rows)`, r.redraw, r.floor, r.redrawBlock);
  line(`search keystroke (${r.shown} rows)`, r.key, r.keyFloor, r.keyBlock);
}
