// Several users saving, listing and searching while another connection keeps slow
// uploads and long imports going. Per action: count, errors and p50/p99 latency, first
// in a quiet phase on the same data (the floor), then under the load; and the server's
// memory over the whole run.
// Usage: node bench/soak/soak.mjs [seconds=60] [users=4]   (TARNWICK_BIN names the server)
import { Browser, backupOf, pct, ratio, slowUpload, startServer } from '../lib/server.mjs';

const seconds = Number(process.argv[2] || 60);
const users = Number(process.argv[3] || 4);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const terms = ['server', '数据', 'request 缓存', 'ab', 'commit', 'index thread', '日志', 'zz'];

// Each user keeps saving, listing and searching until the time is up.
async function work(browser, until, stats) {
  const note = (action, t0, r) => {
    const s = (stats[action] ||= { ms: [], errors: 0 });
    s.ms.push(Date.now() - t0);
    if (!r || r.status !== 200) s.errors++;
  };
  const ids = [];
  for (let i = 0; Date.now() < until; i++) {
    const steps = [
      ['save', () => browser.call('save', { method: 'POST', body: { id: ids.length && i % 3 ? ids[i % ids.length] : '', title: `note ${i}`, content: `数据 server ${i} `.repeat(50) } })],
      ['list', () => browser.call('list')],
      ['search', () => browser.call('search', { query: `&q=${encodeURIComponent(terms[i % terms.length])}` })],
    ];
    for (const [action, run] of steps) {
      const t0 = Date.now();
      let r = null;
      try { r = await run(); } catch { /* counted as an error */ }
      note(action, t0, r);
      if (action === 'save' && r && r.status === 200) {
        const id = JSON.parse(r.body).item.id;
        if (!ids.includes(id)) ids.push(id);
      }
    }
  }
}

async function phase(browsers, ms) {
  const stats = {};
  const until = Date.now() + ms;
  await Promise.all(browsers.map((b) => work(b, until, stats)));
  return stats;
}

const server = await startServer();
const rss = [];
const t0 = Date.now();
const sampler = setInterval(() => rss.push([Math.round((Date.now() - t0) / 1000), server.rssMB()]), 5000);
try {
  const browsers = [];
  for (let u = 0; u < users; u++) browsers.push(await new Browser(server.port).signUp(`user${u}`, u === 0));
  const loader = await new Browser(server.port).signUp('loader', false);
  const snippet = JSON.parse((await loader.call('save', { method: 'POST', body: { title: 'files' } })).body).item.id;

  const quiet = await phase(browsers, Math.min(15, seconds / 4) * 1000);

  let loading = true;
  const load = { uploads: 0, uploadErrors: 0, imports: 0, importErrors: 0 };
  const uploads = (async () => {
    while (loading) {
      const status = await slowUpload(server.port, loader.cookie, loader.csrf, snippet, 26 << 20, 256 * 1024, 100);
      load.uploads++;
      // A 26 MiB body is one byte past what an upload may be: refused after it is read.
      if (!status.includes(' 400 ')) load.uploadErrors++;
    }
  })();
  const body = backupOf(20000, 1000);
  const imports = (async () => {
    while (loading) {
      const r = await loader.call('import', { method: 'POST', body, timeout: 600000 }).catch(() => null);
      load.imports++;
      if (!r || r.status !== 200) load.importErrors++;
    }
  })();
  const loaded = await phase(browsers, seconds * 1000);
  loading = false;
  await Promise.all([uploads, imports]);

  console.log(`\nsoak: ${users} users for ${seconds} s beside slow uploads and long imports`);
  const rows = [['action', 'count', 'errors', 'p50 ms', 'p99 ms', 'quiet p50 / p99 ms (floor)', 'ratio p50 / p99']];
  for (const action of ['save', 'list', 'search']) {
    const l = loaded[action] || { ms: [], errors: 0 };
    const q = quiet[action] || { ms: [], errors: 0 };
    rows.push([action, l.ms.length, l.errors, pct(l.ms, 50), pct(l.ms, 99), `${pct(q.ms, 50)} / ${pct(q.ms, 99)}`,
      `${ratio(pct(l.ms, 50), pct(q.ms, 50))} / ${ratio(pct(l.ms, 99), pct(q.ms, 99))}`]);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(widths[i])).join('  '));
  console.log(`background: ${load.uploads} uploads of 26 MiB (${load.uploadErrors} answered otherwise than refused), ` +
    `${load.imports} imports of 20,000 items (${load.importErrors} failed)`);
  console.log(`RSS MB every 5 s: ${rss.map(([t, m]) => `${t}s ${m.toFixed(0)}`).join(', ')}`);
} finally {
  clearInterval(sampler);
  server.stop();
}
