// Memory and latency over a long run: users saving, listing and searching, visitors
// reading the public pages, and one connection at a time keeping a slow upload going.
// Per action: count, errors and p50/p99 latency, first in a quiet phase on the same data
// (the floor), then under the load; the server's RSS once a minute, and its growth over
// the last third of the run, which stays near zero once memory has levelled off.
// Usage: node bench/soak/soak.mjs [seconds=60] [users=4] [visitors=2]   (TARNWICK_BIN names the server)
import { Browser, pct, ratio, request, slowUpload, startServer } from '../lib/server.mjs';

const seconds = Number(process.argv[2] || 60);
const users = Number(process.argv[3] || 4);
const visitors = Number(process.argv[4] || 2);
const terms = ['server', '数据', 'request 缓存', 'ab', 'commit', 'index thread', '日志', 'zz'];
// Each user keeps this many snippets and edits them once they exist, so the data stops
// growing but by the revisions, as a person's workspace does.
const snippetsPerUser = 40;
const published = 30;

function note(stats, action, t0, r) {
  const s = (stats[action] ||= { ms: [], errors: 0 });
  s.ms.push(Date.now() - t0);
  if (!r || r.status !== 200) s.errors++;
}

async function timed(stats, action, run) {
  const t0 = Date.now();
  let r = null;
  try { r = await run(); } catch { /* counted as an error */ }
  note(stats, action, t0, r);
  return r;
}

// Each user keeps saving, listing and searching until the time is up.
async function work(browser, until, stats) {
  const ids = browser.ids;
  for (let i = 0; Date.now() < until; i++) {
    const id = ids.length >= snippetsPerUser || (ids.length && i % 3) ? ids[i % ids.length] : '';
    const r = await timed(stats, 'save', () => browser.call('save', { method: 'POST',
      body: { id, title: `note ${id ? ids.indexOf(id) : ids.length}`, content: `数据 server ${i} `.repeat(50) } }));
    if (r && r.status === 200) {
      const saved = JSON.parse(r.body).item.id;
      if (!ids.includes(saved)) ids.push(saved);
    }
    await timed(stats, 'list', () => browser.call('list'));
    await timed(stats, 'search', () => browser.call('search', { query: `&q=${encodeURIComponent(terms[i % terms.length])}` }));
  }
}

// A visitor without an account walks the public pages.
async function visit(port, slugs, until, stats) {
  const pages = [
    ['blog', () => '/blog.php'],
    ['post', (i) => `/post.php?slug=${encodeURIComponent(slugs[i % slugs.length])}`],
    ['feed', () => '/rss.xml'],
    ['sitemap', () => '/sitemap.xml'],
    ['topic', (i) => (i % 2 ? `/topic.php?tag=t${i % 5}` : `/topic.php?g=${encodeURIComponent(`topic ${i % 4}`)}`)],
  ];
  for (let i = 0; Date.now() < until; i++) {
    for (const [action, target] of pages) await timed(stats, action, () => request(port, 'GET', target(i)));
  }
}

async function phase(browsers, slugs, ms) {
  const stats = {};
  const until = Date.now() + ms;
  await Promise.all([...browsers.map((b) => work(b, until, stats)),
    ...Array.from({ length: visitors }, () => visit(server.port, slugs, until, stats))]);
  return stats;
}

// Published snippets in a few groups, tags and languages, for the visitors to read.
async function publish(author) {
  const slugs = [];
  for (let i = 0; i < published; i++) {
    const saved = await author.call('save', { method: 'POST', body: { title: `post ${i}`, group: `topic ${i % 4}`,
      tags: [`t${i % 5}`, 'soak'], lang: i % 2 ? 'markdown' : 'cpp', content: `# post ${i}\n\n${'数据 server request 缓存 '.repeat(40)}` } });
    const id = JSON.parse(saved.body).item.id;
    const r = await author.call('publish', { method: 'POST', body: { id } });
    if (r.status !== 200) throw new Error(`publish: ${r.status} ${r.body}`);
    slugs.push(JSON.parse(r.body).item.pubSlug);
  }
  return slugs;
}

const server = await startServer();
const rss = [];
const t0 = Date.now();
const sample = () => rss.push([(Date.now() - t0) / 1000, server.rssMB()]);
const sampler = setInterval(sample, 5000);
try {
  sample();
  const browsers = [];
  for (let u = 0; u < users; u++) {
    const b = await new Browser(server.port).signUp(`user${u}`, u === 0);
    b.ids = [];
    browsers.push(b);
  }
  const slugs = await publish(browsers[0]);
  const loader = await new Browser(server.port).signUp('loader', false);
  const snippet = JSON.parse((await loader.call('save', { method: 'POST', body: { title: 'files' } })).body).item.id;

  const quiet = await phase(browsers, slugs, Math.min(15, seconds / 4) * 1000);

  let loading = true;
  const load = { uploads: 0, uploadErrors: 0 };
  const uploads = (async () => {
    while (loading) {
      const status = await slowUpload(server.port, loader.cookie, loader.csrf, snippet, 26 << 20, 256 * 1024, 100);
      load.uploads++;
      // A 26 MiB body is one byte past what an upload may be: refused after it is read.
      if (!status.includes(' 400 ')) load.uploadErrors++;
    }
  })();
  const loadStart = (Date.now() - t0) / 1000;
  const loaded = await phase(browsers, slugs, seconds * 1000);
  loading = false;
  await uploads;
  sample();

  console.log(`\nsoak: ${users} users and ${visitors} visitors for ${seconds} s beside one slow uploader`);
  const rows = [['action', 'count', 'errors', 'p50 ms', 'p99 ms', 'quiet p50 / p99 ms (floor)', 'ratio p50 / p99']];
  for (const action of ['save', 'list', 'search', 'blog', 'post', 'feed', 'sitemap', 'topic']) {
    const l = loaded[action] || { ms: [], errors: 0 };
    const q = quiet[action] || { ms: [], errors: 0 };
    rows.push([action, l.ms.length, l.errors, pct(l.ms, 50), pct(l.ms, 99), `${pct(q.ms, 50)} / ${pct(q.ms, 99)}`,
      `${ratio(pct(l.ms, 50), pct(q.ms, 50))} / ${ratio(pct(l.ms, 99), pct(q.ms, 99))}`]);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(widths[i])).join('  '));
  console.log(`background: ${load.uploads} uploads of 26 MiB (${load.uploadErrors} answered otherwise than refused)`);

  // The sample nearest each whole minute of the load, and the last one.
  const at = (s) => rss.reduce((best, p) => (Math.abs(p[0] - s) < Math.abs(best[0] - s) ? p : best));
  const curve = [];
  for (let m = 0; loadStart + m * 60 <= rss.at(-1)[0]; m++) curve.push([m, at(loadStart + m * 60)]);
  console.log(`RSS MiB at each minute of the load: ${curve.map(([m, [, mb]]) => `${m}m ${mb.toFixed(1)}`).join(', ')}, ` +
    `end ${rss.at(-1)[1].toFixed(1)}`);
  const from = at(loadStart + seconds * 2 / 3), to = rss.at(-1);
  const minutes = (to[0] - from[0]) / 60;
  console.log(`growth over the last third (${minutes.toFixed(1)} min): ${(to[1] - from[1]).toFixed(1)} MiB, ` +
    `${((to[1] - from[1]) / minutes).toFixed(2)} MiB a minute; peak ${server.peakMB().toFixed(1)} MiB`);
} finally {
  clearInterval(sampler);
  server.stop();
}
