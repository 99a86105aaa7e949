// The card board in headless Chromium against the real server, on workspaces filled
// by bench_seed: the first render at N cards, a search over them, and the compare of
// two 5,000-line texts. Each figure stands beside its floor, measured in the same page
// on the same data, and the ratio.
//
// Usage: make bench && node bench/cards/cards_bench.mjs [N ...]   (default 1000 10000)
// TARNWICK_BIN and BENCH_SEED name other binaries than those of build/bench.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { callAction, launchBrowser, repoRoot, startServer } from '../../tests/browser/helpers.mjs';

const RUNS = 3;
const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!counts.length) counts.push(1000, 10000);
process.env.TARNWICK_BIN ||= path.join(repoRoot, 'build/bench/tarnwick');
const seedBin = process.env.BENCH_SEED || path.join(repoRoot, 'build/bench/bench/seed/bench_seed');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => x.toFixed(1).padStart(9);
const ratio = (a, b) => (a / b).toFixed(2).padStart(7) + 'x';

// Notes, in the page, when the first card is drawn and the longest task of the load.
function watchLoad() {
  window.__bench = { firstCard: null, longest: 0 };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longest = Math.max(window.__bench.longest, e.duration);
  }).observe({ type: 'longtask', buffered: true });
  new MutationObserver((_, obs) => {
    if (document.querySelector('#board-inner .card')) {
      window.__bench.firstCard = performance.now();
      obs.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

async function workspace(n) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-cards-bench-'));
  execFileSync(seedBin, ['--dir', dir, '--snippets', String(n), '--forks', String(Math.ceil(n / 20)),
    '--starred', String(Math.ceil(n / 10)), '--todos', String(Math.ceil(n / 10))], { stdio: 'ignore' });
  const server = await startServer({ TARNWICK_DATA_DIR: dir });
  const browser = await launchBrowser();
  await callAction(browser, server, 'login', { username: 'bench', password: 'bench-pass-1' });
  const page = await browser.context.newPage();
  await page.addInitScript(watchLoad);
  return {
    server, browser, page,
    async close() {
      await browser.close();
      await server.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The first card's time from the start of the navigation, and the board's own part
// of it: from the last byte of the snapshot to the first card.
async function loadBoard(w) {
  await w.page.goto(w.server.url + '/cards.html');
  await w.page.waitForFunction(() => window.__bench.firstCard !== null, null, { timeout: 120000 });
  return w.page.evaluate(() => {
    const list = performance.getEntriesByType('resource').find((e) => e.name.includes('action=list'));
    return { first: window.__bench.firstCard, own: window.__bench.firstCard - list.responseEnd, longest: window.__bench.longest };
  });
}

// The least the board must do before it can draw: fetch the snapshot and parse it.
function fetchAndParse(page) {
  return page.evaluate(async () => {
    window.__bench.longest = 0;
    const t0 = performance.now();
    const reply = await (await fetch('api.php?action=list')).json();
    const t = performance.now() - t0;
    await new Promise((resolve) => setTimeout(resolve, 50));
    return { t, longest: window.__bench.longest, items: reply.items.length };
  });
}

// From the input to the redrawn board, less the wait after typing; its floor is one
// pass over the same texts, already lower-cased.
function searchOnce(page, word) {
  return page.evaluate(async (q) => {
    const box = document.getElementById('search');
    const stat = document.getElementById('stat');
    const before = stat.textContent;
    const t0 = performance.now();
    box.value = q;
    box.dispatchEvent(new Event('input'));
    await new Promise((resolve) => {
      const obs = new MutationObserver(() => { obs.disconnect(); resolve(); });
      obs.observe(stat, { childList: true, characterData: true, subtree: true });
      if (stat.textContent !== before) resolve();
    });
    const ours = performance.now() - t0 - 120;
    const texts = window.state.items.map((it) => [it.title, it.group, it.lang, (it.tags || []).join(' '), it.note, it.content].join(' ').toLowerCase());
    const f0 = performance.now();
    let hits = 0;
    for (const t of texts) if (t.includes(q)) hits++;
    const floor = performance.now() - f0;
    box.value = '';
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    return { ours, floor, hits };
  }, word);
}

async function boardFigures() {
  const rows = [];
  for (const n of counts) {
    const w = await workspace(n);
    const loads = [];
    const floors = [];
    const floorTasks = [];
    const searches = [];
    for (let r = 0; r < RUNS; r++) {
      loads.push(await loadBoard(w));
      const floor = await fetchAndParse(w.page);
      floors.push(floor.t);
      floorTasks.push(floor.longest);
      searches.push(await searchOnce(w.page, '77'));
    }
    rows.push({
      n,
      first: median(loads.map((l) => l.first)),
      own: median(loads.map((l) => l.own)),
      longest: Math.max(...loads.map((l) => l.longest)),
      floor: median(floors),
      floorLongest: Math.max(...floorTasks),
      search: median(searches.map((s) => s.ours)),
      searchFloor: median(searches.map((s) => s.floor)),
    });
    await w.close();
  }
  console.log('\nCard board: first render (ms from navigation to the first card drawn; median of %d)', RUNS);
  console.log('    cards  first cards  after the snapshot  longest task   floor: fetch+parse list (its longest task)    ratio');
  for (const r of rows) {
    console.log(String(r.n).padStart(9) + '    ' + ms(r.first) + '           ' + ms(r.own) + '     ' + ms(r.longest) +
      '                 ' + ms(r.floor) + ' (' + ms(r.floorLongest).trim() + ')' + ratio(r.first, r.floor));
  }
  console.log('\nCard board: search redraw (ms after the 120 ms typing wait; median of %d)', RUNS);
  console.log('    cards       search  floor: one pass over the lower-cased texts    ratio');
  for (const r of rows) console.log(String(r.n).padStart(9) + '    ' + ms(r.search) + '                               ' + ms(r.searchFloor) + ratio(r.search, r.searchFloor));
}

// Two texts of 5,000 lines each.
function texts(kind) {
  const line = (k) => `${String(k).padStart(5, '0')}: const value_${k % 97} = compute(${k}, "数据 ${k % 13}");`;
  const old = Array.from({ length: 5000 }, (_, k) => line(k));
  let neu;
  if (kind === 'one') {
    neu = old.map((l, k) => (k === 2500 ? l.replace('compute', 'evaluate') : l));
  } else if (kind === 'table') {
    // Changes at lines 500 and 4,499 leave a middle of 4,000 × 4,000 lines, as large
    // as the table gets; every 50th line between them changes too.
    neu = old.map((l, k) => (k === 500 || k === 4499 || (k > 500 && k < 4499 && k % 50 === 0) ? l + ' // changed' : l));
  } else {
    neu = old.map((l) => l.toUpperCase());
  }
  return [old.join('\n'), neu.join('\n')];
}

async function compareFigures() {
  const w = await workspace(10);
  await loadBoard(w);
  const cases = [
    ['one changed line (kept ends)', 'one'],
    ['4,000-line middle (full table)', 'table'],
    ['every line changed (by position)', 'all'],
  ];
  const rows = [];
  for (const [label, kind] of cases) {
    const [a, b] = texts(kind);
    const forkId = await w.page.evaluate(async ({ a, b }) => {
      const src = (await window.api('save', { title: 'bench source ' + Math.random(), group: 'bench', lang: 'js', content: a })).item;
      const fork = (await window.api('fork', { id: src.id, title: src.title + ' fork' })).item;
      await window.api('save', { ...fork, content: b });
      return fork.id;
    }, { a, b });
    await loadBoard(w);
    const runs = [];
    for (let r = 0; r < RUNS; r++) {
      runs.push(await w.page.evaluate(({ id, a, b }) => {
        const t0 = performance.now();
        window.openDiffModal(id);
        void document.querySelector('.diff-body').offsetHeight;
        const dialog = performance.now() - t0;
        document.querySelector('.overlay [data-close]').click();
        const l0 = performance.now();
        const d = window.cardCompare.diffLines(a, b, {});
        const lines = performance.now() - l0;
        const f0 = performance.now();
        const A = a.split('\n');
        const B = b.split('\n');
        let same = 0;
        for (let k = 0; k < Math.min(A.length, B.length); k++) if (A[k] === B[k]) same++;
        const floor = performance.now() - f0;
        return { dialog, lines, floor, added: d.added, same };
      }, { id: forkId, a, b }));
    }
    rows.push({ label, dialog: median(runs.map((r) => r.dialog)), lines: median(runs.map((r) => r.lines)),
      floor: median(runs.map((r) => r.floor)), added: runs[0].added });
  }
  await w.close();
  console.log('\nCard compare: two 5,000-line texts (ms; median of %d)', RUNS);
  console.log('  case                                  +lines  dialog drawn  line compare  floor: one pass over the lines    ratio (line compare)');
  for (const r of rows) {
    console.log('  ' + r.label.padEnd(36) + String(r.added).padStart(8) + ms(r.dialog) + '     ' + ms(r.lines) +
      '                 ' + ms(r.floor) + ratio(r.lines, r.floor));
  }
}

await boardFigures();
await compareFigures();
