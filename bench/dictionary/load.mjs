// The dictionary page in headless Chromium against the real server on a seeded data
// directory: the page's bytes, when its response ends, when it is usable (its script
// has run: DOMContentLoaded), and how long an article takes to open from a click on
// its tree row until the rendered body is painted. Each beside its floor on the same
// data in the same run: a page with the same head (styles and libraries), holding
// only the same tree markup and the same item records (every field but the content)
// as a JSON data element parsed at load; and, for opening, the same content rendered
// by the same Markdown renderer with no request.
//
// Usage: TARNWICK_BIN=build/bench/tarnwick SEED_BIN=build/bench/bench/seed/bench_seed \
//          node bench/dictionary/load.mjs [N ...]   (default: 1000 10000)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { callAction, launchBrowser, repoRoot, startServer } from '../../tests/browser/helpers.mjs';

const SEED = process.env.SEED_BIN || path.join(repoRoot, 'build/bench/bench/seed/bench_seed');
process.env.TARNWICK_BIN ||= path.join(repoRoot, 'build/bench/tarnwick');
const RUNS = Number(process.env.RUNS || 3);
const OPENS = 5;
const LOAD_TIMEOUT = 600000;

const scriptSafe = (json) => json.replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');

function floorPage(head, treeHtml, records) {
  return `${head}</head>
<body><div class="shell"><div class="body"><aside class="tree-pane"><div class="tree" id="tree">${treeHtml}</div></aside>
<main class="view" id="view"><article class="doc" id="doc"></article></main></div></div>
<script type="application/json" id="items">${scriptSafe(JSON.stringify(records))}</script>
<script>const ITEMS = JSON.parse(document.getElementById('items').textContent);</script></body></html>`;
}

// The page's own Markdown libraries and one content, rendered on demand.
function floorOpenPage(origin, content) {
  const libs = ['vendor/marked/marked.min.js', 'vendor/katex/katex.min.js', 'vendor/marked-footnote/marked-footnote.umd.js',
    'vendor/dompurify/purify.min.js', 'richmd.js', 'vendor/highlight/highlight.min.js'];
  return `<!DOCTYPE html><html><head><meta charset="utf-8">${libs.map((l) => `<script src="${origin}/assets/${l}"></script>`).join('')}</head>
<body><main id="view"><article id="doc"></article></main>
<script type="application/json" id="content">${scriptSafe(JSON.stringify(content))}</script>
<script>
window.openArticle = function () {
  const body = document.createElement('div');
  body.className = 'md-body';
  body.innerHTML = window.renderRichMarkdown(JSON.parse(document.getElementById('content').textContent));
  body.querySelectorAll('pre code').forEach((c) => window.hljs.highlightElement(c));
  document.getElementById('doc').replaceChildren(body);
};
</script></body></html>`;
}

async function loadTimes(browser, url) {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: LOAD_TIMEOUT });
  const t = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    return { responseEnd: nav.responseEnd, dcl: nav.domContentLoadedEventEnd };
  });
  return { page, ...t };
}

// Clicks the rows and times each until the article's body is in place and painted.
async function openTimes(page, ids) {
  return page.evaluate(async (list) => {
    const out = [];
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    for (const id of list) {
      await painted();
      const row = document.querySelector('#tree .f[data-id="' + id + '"]');
      const t0 = performance.now();
      row.click();
      await new Promise((resolve) => {
        const done = () => {
          const body = document.querySelector('#doc .md-body');
          return body && body.childNodes.length && location.hash === '#' + encodeURIComponent(id);
        };
        if (done()) return resolve();
        const obs = new MutationObserver(() => {
          if (done()) { obs.disconnect(); resolve(); }
        });
        obs.observe(document.getElementById('doc'), { childList: true, subtree: true });
      });
      await new Promise((r) => requestAnimationFrame(r));
      out.push(performance.now() - t0);
    }
    return out;
  }, ids);
}

async function floorOpenTime(browser, url) {
  const page = await browser.newPage();
  await page.goto(url);
  const ms = await page.evaluate(async () => {
    const t0 = performance.now();
    window.openArticle();
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t0;
  });
  await page.close();
  return ms;
}

// The floor pages come from a plain server of their own (the browser reaches any port
// of 127.0.0.1), so that they travel as fast as bytes can.
let floorPages = {};
const floorServer = http.createServer((req, res) => {
  const body = floorPages[req.url];
  res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(body || '');
});
await new Promise((resolve) => floorServer.listen(0, '127.0.0.1', resolve));
const floorURL = 'http://127.0.0.1:' + floorServer.address().port;

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs) => `${Math.min(...xs).toFixed(0)}-${Math.max(...xs).toFixed(0)}`;
const row = (cells) => cells.map((c, i) => String(c)[i ? 'padStart' : 'padEnd'](i ? 13 : 34)).join('');

async function run(n) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-dict-bench-'));
  execFileSync(SEED, ['--dir', dataDir, '--snippets', String(n), '--groups', '200', '--annotations', String(n / 5),
    '--published', String(n / 10), '--comments', '800', '--starred', String(n / 20)], { stdio: 'ignore' });
  const server = await startServer({ TARNWICK_DATA_DIR: dataDir });
  const browser = await launchBrowser();
  try {
    await callAction(browser, server, 'login', { username: 'bench', password: 'bench-pass-1' });
    const req = browser.context.request;
    const html = await (await req.get(server.url + '/dictionary.php')).text();
    const bytes = Buffer.byteLength(html);
    const open = '<div class="tree" id="tree">';
    const treeStart = html.indexOf(open) + open.length;
    const treeHtml = html.slice(treeStart, html.indexOf('</div>\n<div class="feed', treeStart));
    const head = html.slice(0, html.indexOf('</head>')).replace(/(src|href)="\//g, `$1="${server.url}/`);
    const items = (await (await req.get(server.url + '/api.php?action=list')).json()).items;
    // Rows spread over the list, none of them the first.
    const picks = Array.from({ length: OPENS }, (_, i) => items[Math.floor(((i + 1) * items.length) / (OPENS + 1))]);
    const records = items.map(({ content, ...rest }) => rest);
    floorPages = {
      '/dict-floor.html': floorPage(head, treeHtml, records),
      '/dict-floor-open.html': floorOpenPage(server.url, picks[0].content),
    };

    const ours = { responseEnd: [], dcl: [], open: [] };
    const floor = { responseEnd: [], dcl: [], open: [] };
    for (let r = 0; r < RUNS; r++) {
      const a = await loadTimes(browser, server.url + '/dictionary.php');
      ours.responseEnd.push(a.responseEnd);
      ours.dcl.push(a.dcl);
      ours.open.push(...await openTimes(a.page, picks.map((it) => it.id)));
      await a.page.close();
      const b = await loadTimes(browser, floorURL + '/dict-floor.html');
      floor.responseEnd.push(b.responseEnd);
      floor.dcl.push(b.dcl);
      await b.page.close();
      floor.open.push(await floorOpenTime(browser, floorURL + '/dict-floor-open.html'));
    }
    console.log(`\nN=${n}: page ${(bytes / 1e6).toFixed(2)} MB, floor page ${(Buffer.byteLength(floorPages['/dict-floor.html']) / 1e6).toFixed(2)} MB`);
    console.log(row(['figure (ms)', 'ours median', 'ours range', 'floor median', 'floor range', 'ratio']));
    for (const [name, key] of [['response end', 'responseEnd'], ['DOMContentLoaded (usable)', 'dcl'],
      ['open an article (click to paint)', 'open']]) {
      const o = median(ours[key]);
      const f = median(floor[key]);
      console.log(row([name, o.toFixed(0), range(ours[key]), f.toFixed(0), range(floor[key]), (o / f).toFixed(2)]));
    }
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
console.log('dictionary page in headless Chromium, seeded data (200 groups, about 4 KB of content each, N/5 annotations)');
console.log(`load: ${RUNS} loads; open: ${OPENS} articles per load, row click to the painted body; times from navigation start`);
for (const n of sizes.length ? sizes : [1000, 10000]) await run(n);
floorServer.close();
