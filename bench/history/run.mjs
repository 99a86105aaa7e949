// The history viewer's line diff in a real browser: two versions of 1,000 and 5,000
// lines with a few hundred changes (lines changed, inserted and removed across the
// text). It times the diff alone and the diff with folding, pairing and the markup of
// the side-by-side view, beside the floor on the same texts in the same page: the
// split of both texts into lines and one comparison per line, which any line diff
// has to do at least. Then the viewer itself opens on such a snippet: the time until
// the first rows of its diff show, the time until every row is in, and the longest
// stretch the page was blocked meanwhile.
//
// Usage: make bench && node bench/history/run.mjs [N ...]   (default: 1000 5000)
import path from 'node:path';

import { callAction, launchBrowser, repoRoot, startServer } from '../../tests/browser/helpers.mjs';

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!sizes.length) sizes.push(1000, 5000);
process.env.TARNWICK_BIN = process.env.TARNWICK_BIN || path.join(repoRoot, 'build/bench/tarnwick');
const CHANGES = 300;

// Two versions: n numbered lines of code, then CHANGES edits spread over the text.
function versions(n) {
  const old = Array.from({ length: n }, (_, i) => `  const value${i} = compute(${i}, "行 ${i}");`);
  const now = old.slice();
  for (let c = 0; c < CHANGES; c++) {
    const at = (c * 7919) % now.length;
    if (c % 3 === 0) now[at] = `  const changed${c} = 0;`;
    else if (c % 3 === 1) now.splice(at, 0, `  // 新加的第 ${c} 行`);
    else now.splice(at, 1);
  }
  return [old.join('\n'), now.join('\n')];
}

// In the page: the median of several runs of each step, in milliseconds. A run repeats
// a quick step until it took 5 ms, since the page's clock is coarse.
const TIME_STEPS = ([a, b]) => {
  const median = (fn, count = 9) => {
    fn();
    const runs = [];
    for (let i = 0; i < count; i++) {
      let n = 0;
      const t = performance.now();
      do { fn(); n++; } while (performance.now() - t < 5);
      runs.push((performance.now() - t) / n);
    }
    return runs.sort((x, y) => x - y)[count >> 1];
  };
  const floor = median(() => {
    const x = a.split('\n');
    const y = b.split('\n');
    let same = 0;
    for (let i = 0; i < x.length && i < y.length; i++) if (x[i] === y[i]) same++;
    return same;
  });
  const diff = median(() => window.diffLines(a, b));
  const drawn = median(() => window.renderSplit(window.splitRows(window.renderDiff(window.diffLines(a, b))), null, null));
  // The viewer colours both texts before it draws, so that is the floor of its first rows.
  const colour = median(() => [a, b].map((t) => window.hljs.highlight(t, { language: 'javascript', ignoreIllegals: true }).value), 3);
  const rows = window.diffLines(a, b);
  return { floor, diff, drawn, colour, changed: rows.filter((r) => r.kind !== '=').length, pairs: window.splitRows(window.renderDiff(rows)).length };
};

const fmt = (ms) => ms.toFixed(2).padStart(8);

const server = await startServer();
const browser = await launchBrowser();
try {
  await callAction(browser, server, 'install', { username: 'bench', password: 'bench-history' });
  const page = await browser.newPage();
  const texts = sizes.map(versions);
  const ids = [];
  for (let i = 0; i < sizes.length; i++) {
    const body = { title: `历史 ${sizes[i]}`, group: 'bench', lang: 'js', content: texts[i][0] };
    const { item } = await callAction(browser, server, 'save', body);
    await callAction(browser, server, 'save', { ...body, id: item.id, content: texts[i][1] });
    ids.push(item.id);
  }
  await page.goto(server.url + '/app.html', { timeout: 90000 });
  await page.locator('#user-chip:not([hidden])').waitFor({ timeout: 90000 });
  console.log('lines   changed   floor ms   diff ms  ratio   diff+view ms  ratio   colour ms   first rows ms  ratio   all rows ms  longest block ms');
  for (let i = 0; i < sizes.length; i++) {
    const r = await page.evaluate(TIME_STEPS, texts[i]);
    const open = await page.evaluate(async ([id, pairs]) => {
      location.hash = '#' + id;
      while (window.state.activeId !== id) await new Promise((resolve) => setTimeout(resolve, 20));
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const tasks = [];
      const watch = new PerformanceObserver((list) => { for (const e of list.getEntries()) tasks.push(e.duration); });
      watch.observe({ type: 'longtask' });
      const t = performance.now();
      window.openHistory(window.state.items.find((x) => x.id === id));
      // Until the view holds `count` rows, then one frame more so they are laid out.
      const rowsIn = (count) => new Promise((resolve) => {
        const done = () => document.querySelectorAll('#hist-view .hist-split tbody tr').length >= count;
        const settled = () => requestAnimationFrame(() => setTimeout(resolve, 0));
        if (done()) return settled();
        const mo = new MutationObserver(() => { if (done()) { mo.disconnect(); settled(); } });
        mo.observe(document.getElementById('hist-view'), { childList: true, subtree: true });
      });
      await rowsIn(1);
      const first = performance.now() - t;
      await rowsIn(pairs);
      const all = performance.now() - t;
      watch.disconnect();
      window.closeHist();
      return { first, all, longest: tasks.length ? Math.max(...tasks) : 0 };
    }, [ids[i], r.pairs]);
    console.log(`${String(sizes[i]).padStart(5)}   ${String(r.changed).padStart(7)}   ${fmt(r.floor)}  ${fmt(r.diff)}  ${(r.diff / r.floor).toFixed(1).padStart(5)}   ${fmt(r.drawn)}      ${(r.drawn / r.floor).toFixed(1).padStart(5)}  ${fmt(r.colour)}        ${fmt(open.first)}  ${(open.first / r.colour).toFixed(1).padStart(5)}      ${fmt(open.all)}        ${fmt(open.longest)}`);
  }
} finally {
  await browser.close();
  await server.stop();
}
