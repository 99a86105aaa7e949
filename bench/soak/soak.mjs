// Memory and latency over a long run: users saving, listing and searching, visitors
// reading the public pages, and background load. Per action: count, errors and p50/p99/max
// latency, first in a quiet phase on the same data (the floor), then under the load; the
// server's RSS once a minute, and its growth over the last third of the run, which stays
// near zero once memory has levelled off.
//
// The background load: by default one connection at a time keeping a slow 26 MiB upload
// going. With --mixed: that upload, an uploader's small valid uploads, a cycler account
// (published posts and files) that runs merge -> export with media -> replace with that
// export in a loop, a commenter on published posts, and a client that logs in and out.
// With --only=ACTIVITY the mixed set-up with one background activity alone (merge, export,
// replace, uploads, slowupload, logins, comments; none: the writers and visitors alone), or
// with a few named with commas, to see which one makes the writers' tail.
// At the end: every save a writer saw acknowledged is read back with the content last
// acknowledged, and each replace's account is held against its backup.
// --stepclock=LOG times the server's SQLite statements, syncs and password hashes
// (build/bench/bench/soak/stepclock.so preloaded) into LOG, and lays the saves at or over
// the p99 beside them.
// --cycler=N starts the cycler's account with N items (default 2,000), as one that has grown;
// --files=N the uploader's with N small files, as its uploads leave them over a long run.
// Usage: node bench/soak/soak.mjs [seconds=60] [users=4] [visitors=2] [--mixed | --only=ACTIVITY[,ACTIVITY...]] [--cycler=N] [--files=N] [--stepclock=LOG]
//   (TARNWICK_BIN names the server; --mixed and --only need the pictures' maker of `make bench`)
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import { Worker } from 'node:worker_threads';
import { Browser, largest, pct, ratio, request, slowUpload, startServer, upload } from '../lib/server.mjs';
import { stepclockLibrary, summarize } from './stepclock.mjs';
import { note, since, sleep, timed } from './timing.mjs';

const args = process.argv.slice(2);
const flags = args.filter((a) => a.startsWith('--'));
const numbers = args.filter((a) => !a.startsWith('--'));
const seconds = Number(numbers[0] || 60);
const users = Number(numbers[1] || 4);
const visitors = Number(numbers[2] || 2);
const ACTIVITIES = ['merge', 'export', 'replace', 'uploads', 'slowupload', 'logins', 'comments', 'none'];
const only = flags.find((f) => f.startsWith('--only='))?.slice(7).split(',');
const mixed = flags.includes('--mixed');
const stepclockLog = flags.find((f) => f.startsWith('--stepclock='))?.slice(12);
const cyclerItems = Number(flags.find((f) => f.startsWith('--cycler='))?.slice(9) || 2000);
const loaderFiles = Number(flags.find((f) => f.startsWith('--files='))?.slice(8) || 0);
if (only?.some((a) => !ACTIVITIES.includes(a))) throw new Error(`--only takes names among ${ACTIVITIES.join(', ')}`);
const background = mixed ? ACTIVITIES.filter((a) => a !== 'none') : only ? only.filter((a) => a !== 'none') : ['slowupload'];
const withCycler = mixed || Boolean(only);

const terms = ['server', '数据', 'request 缓存', 'ab', 'commit', 'index thread', '日志', 'zz'];
// Each user keeps this many snippets and edits them once they exist, so the data stops
// growing but by the revisions, as a person's workspace does.
const snippetsPerUser = 40;
const published = 30;
// The cycler's account: items (--cycler), published posts among them, files carried in its
// backups, and what each merge adds (the replace keeps it, so the account grows by that a cycle).
const cyclerPosts = 30;
const cyclerFiles = 8;
const cyclerFileBytes = 1 << 20;
const mergedPerCycle = 50;
// Three comments a minute from one address are allowed; the commenter stays under that.
const commentEveryMs = 25000;
const slowSave = 300;


// Each user keeps saving, listing and searching until the time is up. Every save
// acknowledged is recorded with its content, and what was sent after it without an
// acknowledgement, which may or may not have been written.
async function work(browser, until, stats) {
  const ids = browser.ids;
  for (let i = 0; Date.now() < until; i++) {
    const id = ids.length >= snippetsPerUser || (ids.length && i % 3) ? ids[i % ids.length] : '';
    const content = `数据 server ${browser.name} ${i} `.repeat(50);
    const r = await timed(stats, 'save', () => browser.call('save', { method: 'POST',
      body: { id, title: `note ${id ? ids.indexOf(id) : ids.length}`, content } }));
    if (r && r.status === 200) {
      const saved = JSON.parse(r.body).item.id;
      if (!ids.includes(saved)) ids.push(saved);
      browser.acked.set(saved, { content, unacked: [] });
    } else if (id) browser.acked.get(id)?.unacked.push(content);
    await timed(stats, 'list', () => browser.call('list'));
    await timed(stats, 'search', () => browser.call('search', { query: `&q=${encodeURIComponent(terms[i % terms.length])}` }));
  }
}

const mediaID = (html) => /media\.php\?id=([A-Za-z0-9_-]+)/.exec(html)?.[1];

// A visitor without an account walks the public pages. The cycler's file changes its
// identifier with every replace: it is taken from its post, and a file gone with a
// replace that its post no longer names is counted apart.
async function visit(site, until, stats) {
  const pages = [
    ['blog', () => '/blog.php'],
    ['post', (i) => `/post.php?slug=${encodeURIComponent(site.slugs[i % site.slugs.length])}`],
    ['feed', () => '/rss.xml'],
    ['sitemap', () => '/sitemap.xml'],
    ['topic', (i) => (i % 2 ? `/topic.php?tag=t${i % 5}` : `/topic.php?g=${encodeURIComponent(`topic ${i % 4}`)}`)],
  ];
  if (site.media) pages.push(['media', () => `/media.php?id=${site.media}`]);
  if (site.cyclerSlugs) pages.push(['post (cycler)', (i) => `/post.php?slug=${site.cyclerSlugs[i % site.cyclerSlugs.length]}`]);
  const port = site.port;
  let cyclerMedia = null;
  for (let i = 0; Date.now() < until; i++) {
    for (const [action, target] of pages) await timed(stats, action, () => request(port, 'GET', target(i)));
    if (!site.cyclerSlugs) continue;
    const postPage = `/post.php?slug=${site.cyclerSlugs[0]}`;
    if (!cyclerMedia) cyclerMedia = mediaID((await request(port, 'GET', postPage).catch(() => ({ body: '' }))).body);
    const t0 = Date.now();
    let r = null;
    try { r = await request(port, 'GET', `/media.php?id=${cyclerMedia}`); } catch { /* an error */ }
    if (r && r.status === 404) {
      const now = mediaID((await request(port, 'GET', postPage).catch(() => ({ body: '' }))).body);
      if (now && now !== cyclerMedia) {
        site.movedMedia++;
        cyclerMedia = now;
        continue;
      }
    }
    note(stats, 'media (cycler)', t0, r);
  }
}

async function phase(browsers, site, ms, load = () => []) {
  const stats = {};
  const until = Date.now() + ms;
  await Promise.all([...browsers.map((b) => work(b, until, stats)),
    ...Array.from({ length: visitors }, () => visit(site, until, stats)), ...load(until, stats)]);
  return stats;
}

// The pictures' maker of the bench build: a small PNG.
function smallPNG() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-soak-'));
  try {
    execFileSync(path.resolve('build/bench/bench/guard/guard_images'), [dir, 'small.png']);
    return fs.readFileSync(path.join(dir, 'small.png'));
  } finally { fs.rmSync(dir, { recursive: true, force: true }); }
}

const saveItem = async (author, body) => JSON.parse((await author.call('save', { method: 'POST', body })).body).item.id;

// Published snippets in a few groups, tags and languages, for the visitors to read; with
// a picture, the first one shows a file of its own.
async function publish(author, picture) {
  const slugs = [];
  let media = null;
  for (let i = 0; i < published; i++) {
    const body = { title: `post ${i}`, group: `topic ${i % 4}`, tags: [`t${i % 5}`, 'soak'], lang: i % 2 ? 'markdown' : 'cpp',
      content: `# post ${i}\n\n${'数据 server request 缓存 '.repeat(40)}` };
    const id = await saveItem(author, body);
    if (i === 0 && picture) {
      const r = await upload(author, id, 'pic.png', picture);
      if (r.status !== 200) throw new Error(`upload: ${r.status} ${r.body}`);
      media = JSON.parse(r.body).item.id;
      await saveItem(author, { ...body, id, lang: 'markdown', content: `${body.content}\n\n![pic](media.php?id=${media})` });
    }
    const r = await author.call('publish', { method: 'POST', body: { id } });
    if (r.status !== 200) throw new Error(`publish: ${r.status} ${r.body}`);
    slugs.push(JSON.parse(r.body).item.pubSlug);
  }
  return { slugs, media };
}

// The cycler's first backup: items with published posts among them, the first showing a
// picture, and files carried with their bytes.
function cyclerBackup(picture) {
  const items = Array.from({ length: cyclerItems }, (_, i) => ({ id: (0x200000 + i).toString(16), title: `cycled ${i}`,
    group: `c${i % 20}`, lang: 'markdown', tags: ['c', `t${i % 5}`], createdAt: '2024-01-01T00:00:00.000Z',
    content: `# cycled ${i}\n\n${'部署 server 数据 request '.repeat(20)}${i === 0 ? '\n\n![pic](media.php?id=cycpic)' : ''}`,
    ...(i < cyclerPosts ? { isPublic: true, pubSlug: `cycled-${i}`, publishedAt: '2024-01-02T00:00:00.000Z' } : {}) }));
  const file = (id, snippetId, filename, ext, mime, bytes) => ({ id, snippetId, filename, ext, mime, size: bytes.length,
    createdAt: '2024-01-01T00:00:00.000Z', data: bytes.toString('base64') });
  const attachments = [file('cycpic', items[0].id, 'pic.png', 'png', 'image/png', picture),
    ...Array.from({ length: cyclerFiles }, (_, k) =>
      file(`cycbin${k}`, items[k + 1].id, `part${k}.zip`, 'zip', 'application/zip', crypto.randomBytes(cyclerFileBytes)))];
  return { mode: 'merge', items, attachments };
}

// The cycler's loop, on a thread of its own: parsing and writing its backups of many
// megabytes there does not hold up this thread's clocks.
function cycle(cycler, steps, until) {
  const worker = new Worker(new URL('./cycler.mjs', import.meta.url), { workerData: {
    port: cycler.port, cookie: cycler.cookie, csrf: cycler.csrf, steps, until, mergedPerCycle } });
  return new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
}

// The uploader's small valid uploads to its own snippet, one after another.
async function smallUploads(loader, snippet, picture, until, stats) {
  for (let i = 0; Date.now() < until; i++) {
    const [name, bytes] = i % 2 ? [`note${i}.txt`, Buffer.from(`upload ${i}\n`.repeat(200))] : [`pic${i}.png`, picture];
    await timed(stats, 'small upload', () => upload(loader, snippet, name, bytes));
    await sleep(500);
  }
}

// One slow 26 MiB upload after another: one byte past what an upload may be, refused after it is read.
async function slowUploads(loader, snippet, until, load) {
  while (Date.now() < until) {
    const status = await slowUpload(loader.port, loader.cookie, loader.csrf, snippet, 26 << 20, 256 * 1024, 100);
    load.slowUploads++;
    if (!status.includes(' 400 ')) load.slowUploadOther++;
  }
}

// A client that logs in and out, again and again, taking the token each login answers.
async function logins(port, until, stats) {
  while (Date.now() < until) {
    const b = new Browser(port);
    await timed(stats, 'login', () => b.logIn('signer'));
    await timed(stats, 'logout', () => b.call('logout', { method: 'POST' }));
    await sleep(1000);
  }
}

// Public comments on the writers' and the cycler's posts in turn. One on the cycler's that
// fails while one of its imports runs is refused for that, not an error.
async function comments(port, site, until, stats, log) {
  const visitor = await new Browser(port).freshToken();
  for (let i = 0; Date.now() < until; i++) {
    const onCycler = site.cyclerSlugs && i % 2 === 1;
    const slug = onCycler ? site.cyclerSlugs[i % site.cyclerSlugs.length] : site.slugs[i % site.slugs.length];
    const t0 = Date.now();
    let r = null;
    try {
      r = await visitor.call('public_comment', { method: 'POST', body: { slug, name: 'soak', content: `comment ${i} on ${slug}` } });
    } catch { /* an error */ }
    const t1 = Date.now();
    if (onCycler && r?.status !== 200) log.cyclerComments.push({ t0, t1, reply: r ? `${r.status} ${r.body.trim()}` : 'no reply' });
    else note(stats, 'comment', t0, r);
    await sleep(Math.max(0, commentEveryMs - since(t0)));
  }
}

const overlaps = (a0, a1, b0, b1) => a0 < b1 && b0 < a1;

// Acknowledged saves read back: each must be there with the content last acknowledged
// (or a later one that was sent and not acknowledged).
async function lostWrites(browsers) {
  let acked = 0, lost = 0, unackedLanded = 0;
  const examples = [];
  for (const b of browsers) {
    const snap = JSON.parse((await b.call('list', { timeout: 600000 })).body);
    const stored = new Map(snap.items.map((it) => [it.id, it.content]));
    for (const [id, { content, unacked }] of b.acked) {
      acked++;
      const now = stored.get(id);
      if (now === content) continue;
      if (now !== undefined && unacked.includes(now)) { unackedLanded++; continue; }
      lost++;
      if (examples.length < 5) examples.push(`${b.name} ${id}: ${now === undefined ? 'missing' : 'other content'}`);
    }
  }
  return { acked, lost, unackedLanded, examples };
}

const server = await startServer(stepclockLog ? { env: { LD_PRELOAD: stepclockLibrary, STEPCLOCK_LOG: stepclockLog } } : {});
const rss = [];
const t0 = Date.now();
const sample = () => rss.push([(Date.now() - t0) / 1000, server.rssMB()]);
const sampler = setInterval(sample, 5000);
try {
  sample();
  const picture = withCycler ? smallPNG() : null;
  const browsers = [];
  for (let u = 0; u < users; u++) {
    const b = await new Browser(server.port).signUp(`user${u}`, u === 0);
    Object.assign(b, { name: `user${u}`, ids: [], acked: new Map() });
    browsers.push(b);
  }
  const site = { port: server.port, ...(await publish(browsers[0], picture)), movedMedia: 0 };
  const loader = await new Browser(server.port).signUp('loader', false);
  const snippet = await saveItem(loader, { title: 'files' });
  if (loaderFiles) {
    const attachments = Array.from({ length: loaderFiles }, (_, i) => ({ snippetId: snippet, filename: `f${i}.txt`, ext: 'txt',
      mime: 'text/plain', data: Buffer.from(`file ${i}\n`).toString('base64') }));
    const r = await loader.call('import', { method: 'POST', body: { mode: 'merge', attachments }, timeout: 900000 });
    if (r.status !== 200) throw new Error(`the uploader's files: ${r.status} ${r.body}`);
  }
  let cycler = null;
  if (withCycler) {
    cycler = await new Browser(server.port).signUp('cycler', false);
    const r = await cycler.call('import', { method: 'POST', body: cyclerBackup(picture), timeout: 900000 });
    if (r.status !== 200) throw new Error(`cycler's backup: ${r.status} ${r.body}`);
    site.cyclerSlugs = Array.from({ length: cyclerPosts }, (_, i) => `cycled-${i}`);
    await new Browser(server.port).signUp('signer', false);
  }

  const quietMs = Math.min(60, seconds / 4) * 1000;
  const quiet = await phase(browsers, site, quietMs);

  const load = { slowUploads: 0, slowUploadOther: 0 };
  const log = { imports: [], failed: [], mismatched: [], matched: 0, cyclerComments: [] };
  const cyclerSteps = background.filter((a) => ['merge', 'export', 'replace'].includes(a));
  const loadStart = (Date.now() - t0) / 1000;
  // A stall of this thread would count in every time it takes: it is shown with them.
  const loopDelay = monitorEventLoopDelay({ resolution: 10 });
  loopDelay.enable();
  let cycled = Promise.resolve(null);
  const loaded = await phase(browsers, site, seconds * 1000, (until, stats) => [
    ...(cyclerSteps.length ? [cycled = cycle(cycler, cyclerSteps, until)] : []),
    ...(background.includes('uploads') ? [smallUploads(loader, snippet, picture, until, stats)] : []),
    ...(background.includes('slowupload') ? [slowUploads(loader, snippet, until, load)] : []),
    ...(background.includes('logins') ? [logins(server.port, until, stats)] : []),
    ...(background.includes('comments') ? [comments(server.port, site, until, stats, log)] : []),
  ]);
  loopDelay.disable();
  const fromCycler = await cycled;
  if (fromCycler) {
    Object.assign(loaded, fromCycler.stats);
    Object.assign(log, fromCycler.log);
  }
  sample();

  const what = mixed ? 'the mixed load' : only ? `${only.join(' and ')} alone` : 'one slow uploader';
  console.log(`\nsoak: ${users} users and ${visitors} visitors for ${seconds} s beside ${what} (${background.join(', ')})` +
    `${withCycler ? `; the cycler's account started with ${cyclerItems} items` : ''}` +
    `${loaderFiles ? `, the uploader's with ${loaderFiles} files` : ''}`);
  const rows = [['action', 'count', 'errors', 'p50 / p99 / max ms', 'quiet p50 / p99 / max ms (floor)', 'ratio p99']];
  const spread = (s) => (s.ms.length ? `${pct(s.ms, 50)} / ${pct(s.ms, 99)} / ${largest(s.ms)}` : '-');
  const shown = ['save', 'list', 'search', 'blog', 'post', 'feed', 'sitemap', 'topic', 'media', 'post (cycler)', 'media (cycler)'];
  for (const action of [...shown, ...Object.keys(loaded).filter((a) => !shown.includes(a))]) {
    const l = loaded[action];
    if (!l && !quiet[action]) continue;
    const q = quiet[action];
    rows.push([action, l?.ms.length ?? 0, l?.errors ?? 0, l ? spread(l) : '-', q ? spread(q) : '', q && l ? ratio(pct(l.ms, 99), pct(q.ms, 99)) : '']);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(widths[i])).join('  '));
  console.log(`the client's own event-loop delay under the load, ms p99 / max: ${(loopDelay.percentile(99) / 1e6).toFixed(0)} / ` +
    `${(loopDelay.max / 1e6).toFixed(0)}`);

  for (const [action, st] of Object.entries(loaded)) {
    if (st.errors) console.log(`errors of ${action}: ${Object.entries(st.replies).map(([r, n]) => `${n} x ${r}`).join(', ')}`);
  }

  // Each background activity: the share of the load's time it ran, and of the slow saves it overlapped.
  const saves = loaded.save?.spans ?? [];
  const slow = saves.filter(([, ms]) => ms >= slowSave);
  const loadMs = seconds * 1000;
  const bg = Object.keys(loaded).filter((a) => a.startsWith('cycler') || ['small upload', 'login', 'logout', 'comment'].includes(a));
  console.log(`saves of ${slowSave} ms or more: ${slow.length} of ${saves.length}; of them overlapping each background activity ` +
    '(beside the share of the time it ran):');
  for (const a of bg) {
    const spans = loaded[a].spans;
    const busy = spans.reduce((sum, [, ms]) => sum + ms, 0);
    const hit = slow.filter(([s0, ms]) => spans.some(([b0, bms]) => overlaps(s0, s0 + ms, b0, b0 + bms))).length;
    console.log(`  ${a}: ${hit} of ${slow.length} (ran ${(100 * busy / loadMs).toFixed(0)}% of the time)`);
  }
  const none = slow.filter(([s0, ms]) => !bg.some((a) => loaded[a].spans.some(([b0, bms]) => overlaps(s0, s0 + ms, b0, b0 + bms)))).length;
  console.log(`  none of them: ${none} of ${slow.length}`);
  // The saves that make the p99, whatever the machine makes of it.
  const p99 = pct(loaded.save?.ms ?? [], 99);
  if (stepclockLog) summarize(stepclockLog, `the p99 (${p99} ms)`, saves.filter(([, ms]) => ms >= p99));

  if (background.includes('slowupload')) {
    console.log(`slow uploads of 26 MiB: ${load.slowUploads} (${load.slowUploadOther} answered otherwise than refused)`);
  }
  if (cyclerSteps.length) {
    console.log(`cycler (${cyclerSteps.join(' -> ')}): ${log.imports.length} imports; replaces whose account matched its backup: ` +
      `${log.matched} of ${log.matched + log.mismatched.length}; failed steps: ${log.failed.length}`);
    for (const m of [...log.mismatched, ...log.failed].slice(0, 10)) console.log(`  ${m}`);
  }
  if (site.cyclerSlugs) console.log(`cycler's file gone with a replace and found again under its new name: ${site.movedMedia}`);
  if (background.includes('comments')) {
    const refused = log.cyclerComments.filter((c) => log.imports.some(([a, b]) => overlaps(c.t0, c.t1, a, b)));
    const other = log.cyclerComments.length - refused.length;
    console.log(`comments on the cycler's posts refused while its import ran: ${refused.length}` +
      `${refused.length ? ` (${[...new Set(refused.map((c) => c.reply))].join('; ')})` : ''}; failed otherwise: ${other}`);
  }
  const lost = await lostWrites(browsers);
  console.log(`acknowledged saves: ${lost.acked} snippets, lost ${lost.lost}${lost.examples.length ? ` (${lost.examples.join(', ')})` : ''}; ` +
    `holding a later unacknowledged save: ${lost.unackedLanded}`);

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
