// Hostile load against the real server, each figure beside its floor:
//   uploads    60 connections each sending 26 MiB of an upload slowly: peak RSS
//   slowloris  1,100 connections that never finish their headers, under a limit of 1,024
//              descriptors: how soon a new request is answered
//   bigimport  a backup of 100 MiB: peak RSS during its import, and another user's list and search meanwhile
//   items      a backup of 150,000 items: import time, and another user's list and search meanwhile
//   replace    a replace of 100,000 items over as many: another user's saves, cookieless metas and
//              a visitor's blog page meanwhile, beside the same with no import; then replaces of an
//              account with 1 and with 10,000 items published in both sets: visitors' blog, post pages,
//              RSS and post files of that account and of another user meanwhile, each reply checked
//   titles     20,000 items of one title beside 20,000 of distinct titles: rows/s, and another
//              user's list and search meanwhile beside the same requests with no import running
//   bigzip     the administrator's zip of a 200 MiB output directory of random bytes: peak RSS
//   bigrecord  one attachment record of 480 MiB of Base64 in an import: peak RSS over the idle
//              process, and the stored file against the bytes sent
//   mediaexports  8 exports with media at once of an account whose files make an 80 MiB backup:
//              peak RSS over the idle process, and each reply against the files
//   images     8 uploads at once of the first 600 bytes of a progressive JPEG of 10,000 x 10,000 and 8 of
//              the whole file: peak RSS; a GIF of 14,454 frames of 1,000 x 1,000: the server's CPU time;
//              a progressive 24-megapixel photo's upload beside the same bytes under a name that has no
//              image check and beside libjpeg alone decoding it; 4 such photos (4:4:4) at once: peak RSS
//              beside the checks' memory budget
//   imagefair  40 uploads kept in flight of a 427 KB progressive JPEG whose check needs 184.7 MiB
//              of the 192 MiB budget, by one user, then by 40 users with one each; another user's PNGs
//              and 12-megapixel progressive photos meanwhile, one at a time: accepted, refused and
//              their times, beside the same alone
//   sessions   1,000,000 rows in the session table: a cookieless meta beside the same on a fresh
//              table and SQLite's own look-up by index; another user's saves beside 8 cookieless
//              clients; starts on 1,000,000 expired rows beside a start without them
// Usage: node bench/guard/guard.mjs [uploads|slowloris|bigimport|items|replace|titles|bigzip|bigrecord|mediaexports|images|imagefair|sessions ...]
//   (default: all)
// TARNWICK_BIN names the server (default build/tarnwick); run it with a file limit above 1,200.
// replace, images and imagefair need the pictures' maker of `make bench` (build/bench/bench/guard/guard_images).
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { Browser, backupOf, largest, pct, ratio, request, slowUpload, sqlite, startServer, upload } from '../lib/server.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1 << 20;

// Samples the server's resident memory until stopped; the peak and the curve.
function sampleRSS(server, everyMs = 250) {
  const curve = [];
  const t0 = Date.now();
  const timer = setInterval(() => curve.push([(Date.now() - t0) / 1000, server.rssMB()]), everyMs);
  return { stop() { clearInterval(timer); return { peak: Math.max(0, ...curve.map((c) => c[1])), curve }; } };
}

function table(rows) {
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
  for (const r of rows) console.log(r.map((c, i) => String(c).padEnd(widths[i])).join('  '));
}

// Another user's requests, one at a time, each kind in turn, until stopped: the waits of
// each. It runs on a thread of its own, so that sending a large body from this one does
// not count in them. The kinds: list, search, save (a new snippet of the user's), meta
// (a first visit: no cookie, so a new session) and blog (a visitor's first blog page).
function othersMeanwhile(user, pauseMs = 50, kinds = ['list', 'search']) {
  const worker = new Worker(`
    const { parentPort, workerData: { lib, port, cookie, csrf, pauseMs, kinds } } = require('node:worker_threads');
    import(lib).then(async ({ Browser, request }) => {
      const user = Object.assign(new Browser(port), { cookie, csrf });
      let saved = 0;
      const calls = {
        list: () => user.call('list'),
        search: () => user.call('search', { query: '&q=' + encodeURIComponent('mine 1') }),
        save: () => user.call('save', { method: 'POST', body: { title: 'meanwhile ' + saved++ } }),
        meta: () => request(port, 'GET', '/api.php?action=meta'),
        blog: () => request(port, 'GET', '/blog.php'),
      };
      const waits = Object.fromEntries(kinds.map((k) => [k, []]));
      let done = false;
      parentPort.on('message', () => { done = true; });
      while (!done) {
        for (const kind of kinds) {
          const t = Date.now();
          await calls[kind]();
          waits[kind].push(Date.now() - t);
          await new Promise((r) => setTimeout(r, pauseMs));
        }
      }
      parentPort.postMessage(waits);
    });`, { eval: true, workerData: { lib: new URL('../lib/server.mjs', import.meta.url).href, port: user.port,
    cookie: user.cookie, csrf: user.csrf, pauseMs, kinds } });
  const waits = new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
  return { async stop() { worker.postMessage('stop'); const w = await waits; await worker.terminate(); return w; } };
}

const spread = (w) => `${pct(w, 50)} / ${pct(w, 99)} / ${largest(w)}`;

// An account of another user with 200 snippets of its own.
async function otherUser(server) {
  const other = await new Browser(server.port).signUp('other', false);
  for (let i = 0; i < 200; i++) await other.call('save', { method: 'POST', body: { title: `mine ${i}`, content: 'x'.repeat(500) } });
  return other;
}

async function uploads() {
  const server = await startServer();
  try {
    const user = await new Browser(server.port).signUp('uploader', true);
    const snippet = JSON.parse((await user.call('save', { method: 'POST', body: { title: 'files' } })).body).item.id;
    await sleep(500);
    const idle = server.rssMB();
    const rss = sampleRSS(server);
    const t0 = Date.now();
    const replies = await Promise.all(Array.from({ length: 60 }, () =>
      slowUpload(server.port, user.cookie, user.csrf, snippet, 26 * MiB, 256 * 1024, 100)));
    const secs = (Date.now() - t0) / 1000;
    const { peak } = rss.stop();
    console.log(`\n60 slow uploads of 26 MiB each (logged in, ${secs.toFixed(1)} s; replies: ${[...new Set(replies)].join(', ')})`);
    table([['measure', 'ours', 'floor (the idle process)', 'ratio'],
      ['peak RSS MB', peak.toFixed(1), idle.toFixed(1), ratio(peak, idle)]]);
  } finally { server.stop(); }
}

async function slowloris() {
  const server = await startServer({ fileLimit: 1024 });
  const headerTimeout = 30;
  try {
    const socks = [];
    const t0 = Date.now();
    for (let i = 0; i < 1100; i++) {
      const s = net.connect(server.port, '127.0.0.1');
      s.on('error', () => {});
      s.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n');
      socks.push(s);
    }
    const trickle = setInterval(() => { for (const s of socks) if (!s.destroyed) s.write('X-Slow: 1\r\n'); }, 5000);
    let firstAnswer = null;
    let answered = 0;
    let tried = 0;
    while ((Date.now() - t0) / 1000 < 100) {
      tried++;
      try {
        const r = await request(server.port, 'GET', '/api.php?action=meta', { timeout: 2000 });
        if (r.status === 200) { answered++; if (firstAnswer === null) firstAnswer = (Date.now() - t0) / 1000; }
      } catch { /* not answered in time */ }
      if (firstAnswer !== null && answered >= 5) break;
      await sleep(500);
    }
    clearInterval(trickle);
    for (const s of socks) s.destroy();
    console.log('\n1,100 slowloris connections, 1,024 descriptors, a new request every half second');
    table([['measure', 'ours', 'floor (the header time limit)', 'ratio'],
      ['s until a new request is answered', firstAnswer === null ? 'never' : firstAnswer.toFixed(1), headerTimeout,
        firstAnswer === null ? '-' : ratio(firstAnswer, headerTimeout)],
      ['new requests answered / tried', `${answered} / ${tried}`, '', '']]);
  } finally { server.stop(); }
}

async function bigimport() {
  const server = await startServer();
  try {
    const user = await new Browser(server.port).signUp('importer', true);
    const other = await otherUser(server);
    const body = backupOf(25000, 4000);
    await sleep(500);
    const idle = server.rssMB();
    const rss = sampleRSS(server);
    const others = othersMeanwhile(other);
    const t0 = Date.now();
    const r = await user.call('import', { method: 'POST', body, timeout: 600000 });
    const secs = (Date.now() - t0) / 1000;
    const waits = await others.stop();
    const { peak } = rss.stop();
    const bodyMB = Buffer.byteLength(body) / MiB;
    console.log(`\nimport of a ${bodyMB.toFixed(0)} MiB backup: ${r.status}, ${JSON.parse(r.body).added} items in ${secs.toFixed(1)} s`);
    table([['measure', 'ours', 'floor (idle process + one copy of the backup)', 'ratio'],
      ['peak RSS MB', peak.toFixed(1), (idle + bodyMB).toFixed(1), ratio(peak, idle + bodyMB)],
      ['other user\'s list ms p50 / p99 / max', spread(waits.list), '', ''],
      ['other user\'s search ms p50 / p99 / max', spread(waits.search), '', '']]);
  } finally { server.stop(); }
}

async function items() {
  const server = await startServer();
  try {
    const importer = await new Browser(server.port).signUp('importer', true);
    const other = await otherUser(server);
    const n = 150000;
    const body = backupOf(n, 200);
    // The floor: the same rows inserted by SQLite's own shell into the same schema, one transaction.
    const floorDB = path.join(server.dir, 'floor.sqlite');
    fs.copyFileSync(path.join(server.dir, 'app.sqlite'), floorDB);
    const rows = JSON.parse(body).items.map((it) =>
      `INSERT INTO snippets (id, user_id, title, group_name, lang, tags, content, created_at, updated_at) VALUES ('${it.id}', 1, '${it.title}', '${it.group}', '${it.lang}', '${JSON.stringify(it.tags)}', '${it.content.replace(/'/g, "''")}', '${it.createdAt}', '${it.updatedAt}');`);
    const f0 = Date.now();
    sqlite(floorDB, `PRAGMA journal_mode = TRUNCATE;\nBEGIN;\n${rows.join('\n')}\nCOMMIT;\n`);
    const floorSecs = (Date.now() - f0) / 1000;

    for (const mode of ['merge', 'replace']) {
      const others = othersMeanwhile(other);
      const t0 = Date.now();
      const r = await importer.call('import', { method: 'POST', body: body.replace('"mode":"merge"', `"mode":"${mode}"`), timeout: 900000 });
      const secs = (Date.now() - t0) / 1000;
      const waits = await others.stop();
      console.log(`\n${mode} import of ${n} items (${(Buffer.byteLength(body) / MiB).toFixed(0)} MiB): ${r.status}, added ${JSON.parse(r.body).added}`);
      table([['measure', 'ours', 'floor (sqlite3 shell, one transaction)', 'ratio'],
        ['import s', secs.toFixed(1), floorSecs.toFixed(1), ratio(secs, floorSecs)],
        ['other user\'s list ms p50 / p99 / max', spread(waits.list), '', ''],
        ['other user\'s search ms p50 / p99 / max', spread(waits.search), '', '']]);
    }
  } finally { server.stop(); }
}

// Visitors' requests, one visitor a target asking again and again, until stopped, on a
// thread of their own: the waits of each and the replies that were not what they should be (not
// 200; a page showing neither of the texts it should; a file of other bytes). A target
// with `follow` is the file that page shows: its name changes when a replace brings it
// anew, so a 404 after which the page names another file counts as moved, not as wrong.
function visitorsMeanwhile(port, targets, pauseMs = 20) {
  const worker = new Worker(`
    const { parentPort, workerData: { lib, port, targets, pauseMs } } = require('node:worker_threads');
    import(lib).then(async ({ request }) => {
      const get = (target) => request(port, 'GET', target).catch(() => ({ status: 'no reply', headers: {}, body: '' }));
      const fileOf = async (page) => (/media\\.php\\?id=([A-Za-z0-9_-]+)/.exec((await get(page)).body) || [])[1];
      const wrong = (t, r) => {
        if (r.status !== 200) return String(r.status);
        if (t.bytes !== undefined && Number(r.headers['content-length']) !== t.bytes) return 'other bytes';
        if (t.expect && !t.expect.some((e) => r.body.includes(e))) return 'neither set';
        return null;
      };
      const waits = {}, bad = {}, moved = {}, files = {};
      for (const t of targets) { waits[t.kind] = []; bad[t.kind] = {}; moved[t.kind] = 0; }
      let done = false;
      parentPort.on('message', () => { done = true; });
      await Promise.all(targets.map(async (t) => {
        while (!done) {
          if (t.follow && !files[t.kind]) files[t.kind] = await fileOf(t.follow);
          const t0 = Date.now();
          const r = await get(t.follow ? '/media.php?id=' + files[t.kind] : t.path);
          const ms = Date.now() - t0;
          const why = wrong(t, r);
          waits[t.kind].push(ms);
          if (why === '404' && t.follow) {
            const now = await fileOf(t.follow);
            if (now && now !== files[t.kind]) { files[t.kind] = now; moved[t.kind]++; continue; }
          }
          if (why) bad[t.kind][why] = (bad[t.kind][why] || 0) + 1;
          await new Promise((r) => setTimeout(r, pauseMs));
        }
      }));
      parentPort.postMessage({ waits, bad, moved });
    });`, { eval: true, workerData: { lib: new URL('../lib/server.mjs', import.meta.url).href, port, targets, pauseMs } });
  const result = new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
  return { async stop() { worker.postMessage('stop'); const r = await result; await worker.terminate(); return r; } };
}

const wrongReplies = (bad) => Object.entries(bad).map(([why, n]) => `${n} x ${why}`).join(', ') || 'none';

// A replace of 100,000 items over an account of as many: another user's saves, a visitor's blog and
// first visits meanwhile, beside the same requests with no import running. Then replaces
// of an account with 1 and with 10,000 published items, published in the old set and the
// new, the first showing a file whose bytes the backup carries: visitors' blog, posts,
// feed and files meanwhile, of that account and of another user, beside the same with no
// import running; each reply must show the old set or the new.
async function replace() {
  const pics = guardImages(['small.png']);
  const server = await startServer();
  try {
    const importer = await new Browser(server.port).signUp('importer', true);
    const other = await otherUser(server);
    const otherPost = await saveItem(other, { title: 'other post', lang: 'markdown', content: 'the other user\'s post' });
    const otherFile = JSON.parse((await upload(other, otherPost, 'pic.png', pics['small.png'])).body).item.id;
    await saveItem(other, { id: otherPost, title: 'other post', lang: 'markdown', content: `the other user's post ![pic](media.php?id=${otherFile})` });
    const otherSlug = JSON.parse((await other.call('publish', { method: 'POST', body: { id: otherPost } })).body).item.pubSlug;
    const n = 100000;
    const picture = { id: 'guardpic', snippetId: (0x100000).toString(16), filename: 'pic.png', ext: 'png', mime: 'image/png',
      size: pics['small.png'].length, createdAt: '2024-01-01T00:00:00.000Z', data: pics['small.png'].toString('base64') };
    const set = (mode, published, mark) => backupOf(n, 200, { published, mark: `\n\n${mark} ![pic](media.php?id=guardpic)`,
      attachments: [picture] }).replace('"mode":"merge"', `"mode":"${mode}"`);
    const imported = async (body) => {
      const t0 = Date.now();
      const r = await importer.call('import', { method: 'POST', body, timeout: 900000 });
      if (r.status !== 200) throw new Error(`import: ${r.status} ${r.body}`);
      return { r, secs: (Date.now() - t0) / 1000 };
    };
    const kinds = ['save', 'meta', 'blog'];
    const label = { save: "other user's save", meta: 'cookieless meta', blog: "visitor's blog page" };
    const r0 = await imported(set('merge', 0, 'set-one'));
    const quiet = othersMeanwhile(other, 20, kinds);
    await sleep(20000);
    const alone = await quiet.stop();
    const othersDuring = await othersMeanwhile(other, 20, kinds);
    const plain = await imported(set('replace', 0, 'set-two'));
    const plainWaits = await othersDuring.stop();
    console.log(`\nreplace import of ${n} items over as many (merged first: ${r0.r.status} in ${r0.secs.toFixed(1)} s): ` +
      `${plain.r.status}, added ${JSON.parse(plain.r.body).added} in ${plain.secs.toFixed(1)} s`);
    table([['measure', 'ours (during the replace)', 'floor (no import)', 'ratio p99'],
      ...kinds.map((k) => [`${label[k]} ms p50 / p99 / max (n = ${plainWaits[k].length})`,
        spread(plainWaits[k]), spread(alone[k]), ratio(pct(plainWaits[k], 99), pct(alone[k], 99))])]);

    const sets = ['set-one', 'set-two'];
    const targets = [
      { kind: 'blog', path: '/blog.php', expect: ['item '] },
      { kind: 'post', path: '/post.php?slug=item-0', expect: sets },
      { kind: 'otherPost', path: `/post.php?slug=${otherSlug}`, expect: ['the other user'] },
      { kind: 'rss', path: '/rss.xml', expect: ['item '] },
      { kind: 'media', follow: '/post.php?slug=item-0', bytes: pics['small.png'].length },
      { kind: 'otherMedia', path: `/media.php?id=${otherFile}`, bytes: pics['small.png'].length },
    ];
    const shown = { blog: "visitors' blog page", post: 'its post page', otherPost: "another user's post page", rss: 'RSS',
      media: 'its post\'s file', otherMedia: "another user's post's file" };
    for (const published of [1, 10000]) {
      const before = await imported(set('replace', published, 'set-one'));
      const quietSave = othersMeanwhile(other, 20, ['save', 'meta']);
      const quietVisits = visitorsMeanwhile(server.port, targets);
      await sleep(20000);
      const floor = { ...(await quietSave.stop()), ...(await quietVisits.stop()) };
      const saves = othersMeanwhile(other, 20, ['save', 'meta']);
      const visits = visitorsMeanwhile(server.port, targets);
      const during = await imported(set('replace', published, 'set-two'));
      const ours = { ...(await saves.stop()), ...(await visits.stop()) };
      console.log(`\nreplace import of ${n} items over as many, ${published.toLocaleString('en')} of them published in both ` +
        `(the old set put in in ${before.secs.toFixed(1)} s): ${during.r.status} in ${during.secs.toFixed(1)} s`);
      table([['measure', 'ours (during the replace)', 'floor (no import)', 'ratio p99', 'wrong replies during / floor'],
        ...['save', 'meta'].map((k) => [`${label[k]} ms p50 / p99 / max (n = ${ours[k].length})`,
          spread(ours[k]), spread(floor[k]), ratio(pct(ours[k], 99), pct(floor[k], 99)), '']),
        ...targets.map(({ kind: k }) => [`${shown[k]} ms p50 / p99 / max (n = ${ours.waits[k].length})`,
          spread(ours.waits[k]), spread(floor.waits[k]), ratio(pct(ours.waits[k], 99), pct(floor.waits[k], 99)),
          `${wrongReplies(ours.bad[k])} / ${wrongReplies(floor.bad[k])}`])]);
      console.log(`  its post's file found again under its new name after the swap: ${ours.moved.media} time(s)`);
    }
  } finally { server.stop(); }
}

const saveItem = async (user, body) => JSON.parse((await user.call('save', { method: 'POST', body })).body).item.id;

// A GET whose body is counted, not kept: the client holds none of a large reply. With
// hash, also the SHA-256 of the body; complete: whether it came whole.
function download(port, target, cookie, { hash = false } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: target, headers: { Cookie: cookie }, agent: false }, (res) => {
      let bytes = 0;
      const sha = hash ? crypto.createHash('sha256') : null;
      res.on('data', (c) => { bytes += c.length; sha?.update(c); });
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], bytes,
        length: Number(res.headers['content-length'] ?? -1), sha: sha?.digest('hex'), complete: res.complete }));
    });
    req.on('error', reject);
  });
}

async function bigzip() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-bench-root-'));
  const server = await startServer({ env: { TARNWICK_ROOT: root } });
  try {
    const total = 200 * MiB;
    const fileBytes = 4 * MiB;
    for (let i = 0; i < total / fileBytes; i++) {
      const dir = path.join(root, 'dist', `part${i % 10}`);
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, `f${i}.bin`), crypto.randomBytes(fileBytes));
    }
    const admin = await new Browser(server.port).signUp('admin', true);
    await sleep(500);
    const idle = server.rssMB();
    const t0 = Date.now();
    const r = await download(server.port, '/admin.php?act=zip&out=dist', admin.cookie);
    const secs = (Date.now() - t0) / 1000;
    const peak = server.peakMB();  // the kernel's high-water mark: no spike between samples is missed
    console.log(`\nzip of a ${total / MiB} MiB output directory of random bytes: ${r.status} ${r.type}, ` +
      `${(r.bytes / MiB).toFixed(1)} MiB in ${secs.toFixed(1)} s`);
    table([['measure', 'ours', 'floor (the idle process)', 'over idle MB'],
      ['peak RSS MB', peak.toFixed(1), idle.toFixed(1), (peak - idle).toFixed(1)]]);
  } finally {
    server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

async function bigrecord() {
  const server = await startServer();
  try {
    const user = await new Browser(server.port).signUp('importer', true);
    const snippet = JSON.parse((await user.call('save', { method: 'POST', body: { title: 'big' } })).body).item.id;
    const bytes = crypto.randomBytes(360 * MiB);
    const data = Buffer.from(bytes.toString('base64'));
    const body = Buffer.concat([Buffer.from(`{"attachments":[{"snippetId":"${snippet}","filename":"big.bin","ext":"bin","data":"`),
      data, Buffer.from('"}]}')]);
    await sleep(500);
    const idle = server.rssMB();
    resetPeak(server);
    const t0 = Date.now();
    const r = await request(server.port, 'POST', '/api.php?action=import', { body, timeout: 900000,
      headers: { Cookie: user.cookie, 'X-CSRF-Token': user.csrf, 'Content-Type': 'application/json' } });
    const secs = (Date.now() - t0) / 1000;
    const peak = server.peakMB();
    const reply = JSON.parse(r.body);
    const [att] = JSON.parse((await user.call('att_list')).body).items;
    const stored = att ? await download(server.port, `/api.php?action=file&id=${att.id}`, user.cookie, { hash: true }) : {};
    console.log(`\nimport of one attachment record of ${(data.length / MiB).toFixed(0)} MiB of Base64: ${r.status}, ` +
      `${reply.attachments} attachment, ${reply.mediaSkipped} skipped, in ${secs.toFixed(1)} s; stored file ` +
      `${stored.sha === sha256(bytes) && stored.bytes === bytes.length ? 'the same bytes' : 'DIFFERS'}`);
    table([['measure', 'ours', 'floor (the idle process)', 'over idle MB'],
      ['peak RSS MB', peak.toFixed(1), idle.toFixed(1), (peak - idle).toFixed(1)]]);
  } finally { server.stop(); }
}

async function mediaexports() {
  const server = await startServer();
  try {
    const user = await new Browser(server.port).signUp('exporter', true);
    const snippet = JSON.parse((await user.call('save', { method: 'POST', body: { title: 'files' } })).body).item.id;
    // Four files of 15 MiB: 60 MiB embedded, within the default limits, 80 MiB of Base64.
    const files = Array.from({ length: 4 }, () => crypto.randomBytes(15 * MiB));
    for (const [i, f] of files.entries()) {
      const reply = await uploadBytes(user, snippet, `part${i}.zip`, f);
      if (reply !== '200 ok') throw new Error(`upload: ${reply}`);
    }
    const target = '/api.php?action=export&media=1';
    const one = await request(server.port, 'GET', target, { headers: { Cookie: user.cookie } });
    const doc = JSON.parse(one.body);
    const want = new Set(files.map(sha256));
    const same = doc.attachments.length === files.length &&
      doc.attachments.every((a) => want.has(sha256(Buffer.from(a.data ?? '', 'base64'))));
    await sleep(1500);
    const idle = server.rssMB();
    resetPeak(server);
    const t0 = Date.now();
    const replies = await Promise.all(Array.from({ length: 8 }, () => download(server.port, target, user.cookie)));
    const secs = (Date.now() - t0) / 1000;
    const peak = server.peakMB();
    const whole = replies.filter((r) => r.status === 200 && r.complete && r.bytes === Buffer.byteLength(one.body)).length;
    console.log(`\n8 exports with media at once, ${(Buffer.byteLength(one.body) / MiB).toFixed(1)} MiB each, in ${secs.toFixed(1)} s: ` +
      `${whole} of 8 whole at their Content-Length (${replies[0].length}); the files ${same ? 'as uploaded' : 'DIFFER'}`);
    table([['measure', 'ours', 'floor (the idle process)', 'over idle MB'],
      ['peak RSS MB', peak.toFixed(1), idle.toFixed(1), (peak - idle).toFixed(1)]]);
  } finally { server.stop(); }
}


async function titles() {
  const server = await startServer();
  try {
    await new Browser(server.port).signUp('admin', true);
    const other = await otherUser(server);
    const n = 20000;
    const quiet = othersMeanwhile(other);
    await sleep(3000);
    const idle = await quiet.stop();
    const rows = [['measure', 'ours', 'floor', 'ratio']];
    const rates = {};
    for (const mode of ['merge', 'replace']) {
      for (const kind of ['distinct', 'same']) {
        // Each into an empty account of its own.
        const importer = await new Browser(server.port).signUp(`${kind}-${mode}`, false);
        const items = Array.from({ length: n }, (_, i) => ({ title: kind === 'same' ? 't' : `t${i}` }));
        const others = othersMeanwhile(other);
        const t0 = Date.now();
        const r = await importer.call('import', { method: 'POST', body: { mode, items }, timeout: 900000 });
        const secs = (Date.now() - t0) / 1000;
        const waits = await others.stop();
        const reply = JSON.parse(r.body);
        if (r.status !== 200 || reply.added !== n) throw new Error(`${kind} ${mode} import: ${r.status} ${r.body}`);
        rates[kind] = n / secs;
        rows.push([`${mode}, ${kind} titles: rows/s`, rates[kind].toFixed(0),
          kind === 'same' ? `${rates.distinct.toFixed(0)} (distinct titles)` : '', kind === 'same' ? ratio(rates.distinct, rates.same) : '']);
        rows.push([`  other user's list ms p50 / p99 / max`, spread(waits.list), `${spread(idle.list)} (no import)`, '']);
        rows.push([`  other user's search ms p50 / p99 / max`, spread(waits.search), `${spread(idle.search)} (no import)`, '']);
      }
    }
    console.log(`\nimports of ${n} items of one title beside ${n} of distinct titles, each into an empty account`);
    table(rows);
  } finally { server.stop(); }
}

// The pictures of the images scenarios, from the bench build's maker: the named ones by name.
function guardImages(names) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-bench-images-'));
  try {
    execFileSync(guardMaker, [dir, ...names]);
    return Object.fromEntries(names.map((name) => [name, fs.readFileSync(path.join(dir, name))]));
  } finally { fs.rmSync(dir, { recursive: true, force: true }); }
}

const guardMaker = path.resolve('build/bench/bench/guard/guard_images');

// libjpeg alone decoding the picture, ms (the median of seven runs).
function decodeMs(bytes) {
  const file = path.join(os.tmpdir(), `tarnwick-bench-decode-${process.pid}.jpg`);
  try {
    fs.writeFileSync(file, bytes);
    return Number(execFileSync(guardMaker, ['--decode', file]).toString());
  } finally { fs.rmSync(file, { force: true }); }
}

// One upload of bytes under a file name: its status and error text ("ok" on success).
async function uploadBytes(user, snippet, name, bytes) {
  const r = await upload(user, snippet, name, bytes);
  let error;
  try { error = JSON.parse(r.body).error; } catch { error = r.body.slice(0, 60); }
  return `${r.status} ${error ?? 'ok'}`;
}

const clockTicks = () => Number(execFileSync('getconf', ['CLK_TCK']).toString());

// The CPU time the process has used, user and system, in seconds.
function cpuSeconds(pid, ticks) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticks;
}

// Starts the kernel's high-water mark of the resident set again from the current size.
const resetPeak = (server) => fs.writeFileSync(`/proc/${server.pid}/clear_refs`, '5');

const replies = (list) => Object.entries(list.reduce((n, r) => ({ ...n, [r]: (n[r] || 0) + 1 }), {}))
  .map(([r, n]) => `${n} x ${r}`).join(', ');

async function images() {
  const made = guardImages(['huge.jpg', 'head.jpg', 'long.gif', 'photo.jpg', 'full.jpg']);
  const pics = { huge: made['huge.jpg'], head: made['head.jpg'], long: made['long.gif'], photo: made['photo.jpg'],
    full: made['full.jpg'], decodeMs: { photo: decodeMs(made['photo.jpg']), full: decodeMs(made['full.jpg']) } };
  const server = await startServer();
  const ticks = clockTicks();
  const budgetMB = 192;  // images::kMemoryBudget, in the MiB that rssMB counts in
  try {
    const user = await new Browser(server.port).signUp('uploader', true);
    const snippet = JSON.parse((await user.call('save', { method: 'POST', body: { title: 'files' } })).body).item.id;
    const up = (name, bytes) => uploadBytes(user, snippet, name, bytes);
    await sleep(500);
    const idle = server.rssMB();
    const rows = [['measure', 'ours', 'floor', 'ratio']];
    const notes = [];

    resetPeak(server);
    const huge = await Promise.all([...Array(8)].flatMap(() => [up('head.jpg', pics.head), up('huge.jpg', pics.huge)]));
    const hugePeak = server.peakMB();
    rows.push(['peak RSS MB: 8 heads + 8 whole 10,000² progressive JPEGs at once', hugePeak.toFixed(1),
      `${idle.toFixed(1)} (idle process)`, `${(hugePeak - idle).toFixed(1)} MB over idle`]);
    notes.push(`10,000² JPEG (${(pics.huge.length / MiB).toFixed(1)} MiB) and its head: ${replies(huge)}`);

    const cpuOf = async (name, bytes) => {
      const before = cpuSeconds(server.pid, ticks);
      const t0 = Date.now();
      const reply = await up(name, bytes);
      return { cpu: cpuSeconds(server.pid, ticks) - before, secs: (Date.now() - t0) / 1000, reply };
    };
    const gif = await cpuOf('long.gif', pics.long);
    const gifFloor = await cpuOf('long.zip', pics.long);
    rows.push(['server CPU s: GIF of 14,454 frames of 1,000²', gif.cpu.toFixed(2),
      `${gifFloor.cpu.toFixed(2)} (same bytes as .zip)`, ratio(gif.cpu, gifFloor.cpu)]);
    notes.push(`GIF (${(pics.long.length / MiB).toFixed(1)} MiB): ${gif.reply} in ${gif.secs.toFixed(2)} s; as .zip: ${gifFloor.reply}`);

    const timed = async (name, bytes, n = 7) => {
      const ms = [];
      const seen = [];
      for (let i = 0; i < n; i++) {
        const t0 = Date.now();
        seen.push(await up(name, bytes));
        ms.push(Date.now() - t0);
      }
      return { ms, seen };
    };
    for (const [label, bytes, libjpegMs] of [['4:2:0', pics.photo, pics.decodeMs.photo], ['4:4:4', pics.full, pics.decodeMs.full]]) {
      const ours = await timed('photo.jpg', bytes);
      const floor = await timed('photo.zip', bytes);
      rows.push([`upload ms p50 (min-max): 24 MP progressive photo, ${label}`, `${pct(ours.ms, 50)} (${Math.min(...ours.ms)}-${Math.max(...ours.ms)})`,
        `${pct(floor.ms, 50)} (${Math.min(...floor.ms)}-${Math.max(...floor.ms)}) (same bytes as .zip)`, ratio(pct(ours.ms, 50), pct(floor.ms, 50))]);
      rows.push([`  libjpeg alone decoding it, ms p50 of 7`, '', libjpegMs, ratio(pct(ours.ms, 50), libjpegMs)]);
      notes.push(`24 MP ${label} (${(bytes.length / MiB).toFixed(1)} MiB): ${replies(ours.seen)}; as .zip: ${replies(floor.seen)}`);
    }

    await sleep(1500);
    const before = server.rssMB();
    resetPeak(server);
    const t0 = Date.now();
    const four = await Promise.all([...Array(4)].map(() => up('photo.jpg', pics.full)));
    const fourSecs = (Date.now() - t0) / 1000;
    const fourPeak = server.peakMB();
    rows.push(['peak RSS MB: 4 uploads at once of the 4:4:4 photo', fourPeak.toFixed(1),
      `${before.toFixed(1)} (process before) + ${budgetMB.toFixed(0)} (budget)`, `${(fourPeak - before).toFixed(1)} MB over before`]);
    notes.push(`4 at once of the 4:4:4 photo: ${replies(four)} in ${fourSecs.toFixed(2)} s`);

    console.log('\nimage checks of uploads');
    table(rows);
    for (const n of notes) console.log(`  ${n}`);
  } finally { server.stop(); }
}

// Uploads of a small progressive JPEG whose check needs just under the whole memory budget
// are kept 40 in flight, first by one user, then by 40 users with one each; once each of
// them has been answered (their first checks come in their turn), another user uploads a
// PNG and a 12-megapixel progressive photo in turn, one at a time: accepted and refused,
// and the time of each, beside the same uploads with no hostile load.
async function imagefair() {
  const pics = guardImages(['hostile.jpg', 'photo12.jpg', 'small.png']);
  for (const accounts of [1, 40]) await imagefairOf(pics, accounts);
}

async function imagefairOf(pics, accounts) {
  const server = await startServer();
  const inFlight = 40;
  const rounds = 10;
  try {
    const honest = await new Browser(server.port).signUp('honest', true);
    const hostiles = [];
    for (let i = 0; i < accounts; i++) {
      const user = await new Browser(server.port).signUp(`hostile${i}`, false);
      hostiles.push({ user, snippet: await saveItem(user, { title: 'files' }) });
    }
    const honestSnippet = await saveItem(honest, { title: 'files' });
    const kinds = [['png', 'pic.png', pics['small.png']], ['photo', 'photo.jpg', pics['photo12.jpg']]];
    const honestUploads = async () => {
      const seen = Object.fromEntries(kinds.map(([k]) => [k, { ms: [], replies: [] }]));
      for (let i = 0; i < rounds; i++) {
        for (const [kind, name, bytes] of kinds) {
          const t0 = Date.now();
          seen[kind].replies.push(await uploadBytes(honest, honestSnippet, name, bytes));
          seen[kind].ms.push(Date.now() - t0);
        }
      }
      return seen;
    };
    const floor = await honestUploads();
    let stop = false;
    const hostileReplies = [];
    const answered = new Set();
    const flooded = Date.now();
    const loops = Array.from({ length: inFlight }, async (_, i) => {
      const { user, snippet } = hostiles[i % accounts];
      while (!stop) {
        hostileReplies.push(await uploadBytes(user, snippet, 'hostile.jpg', pics['hostile.jpg']));
        answered.add(i);
      }
    });
    await sleep(3000);
    // One upload while the flood's first checks may still be in line ahead of it.
    const early = Date.now();
    const earlyReply = await uploadBytes(honest, honestSnippet, 'pic.png', pics['small.png']);
    const earlyMs = Date.now() - early;
    while (answered.size < inFlight) await sleep(100);
    const settled = (Date.now() - flooded) / 1000;
    const t0 = Date.now();
    const ours = await honestUploads();
    const secs = (Date.now() - t0) / 1000;
    stop = true;
    await Promise.all(loops);
    const accepted = (seen) => seen.replies.filter((r) => r === '200 ok').length;
    const whose = accounts === 1 ? 'by one user' : `by ${accounts} users, one each`;
    console.log(`\n${inFlight} uploads in flight of a ${(pics['hostile.jpg'].length / 1000).toFixed(0)} KB progressive JPEG ` +
      `(8,000 x 8,000, 4:2:0, libjpeg alone decodes it in ${decodeMs(pics['hostile.jpg'])} ms) ${whose}, each answered once ` +
      `${settled.toFixed(1)} s after they began; then another user's ${rounds} PNGs (${(pics['small.png'].length / 1000).toFixed(0)} KB) ` +
      `and ${rounds} 12-megapixel progressive photos (4:2:0, ${(pics['photo12.jpg'].length / MiB).toFixed(1)} MiB), one at a time, ` +
      `in ${secs.toFixed(1)} s`);
    const label = { png: "other user's PNG", photo: "other user's 12 MP photo" };
    table([['measure', 'ours (beside the hostile uploads)', 'floor (alone)', 'ratio p99'],
      ...kinds.flatMap(([k]) => [
        [`${label[k]}: accepted of ${rounds}`, accepted(ours[k]), accepted(floor[k]), ''],
        [`  upload ms p50 / p99 / max`, spread(ours[k].ms), spread(floor[k].ms), ratio(pct(ours[k].ms, 99), pct(floor[k].ms, 99))]])]);
    for (const [k] of kinds) console.log(`  ${label[k]} replies: ${replies(ours[k].replies)}; alone: ${replies(floor[k].replies)}`);
    console.log(`  another user's PNG 3 s after the flood began: ${earlyReply} in ${earlyMs} ms`);
    console.log(`  the hostile ${accounts === 1 ? "user's" : "users'"} uploads: ${replies(hostileReplies)}`);
  } finally { server.stop(); }
}

// n session rows written by the sqlite3 shell, expiring one a second from the Unix time `from`.
function seedSessions(file, n, from) {
  sqlite(file, `PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -1000000;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${n})
INSERT INTO sessions (id, user_id, csrf, created_at, expires_at)
SELECT lower(hex(randomblob(32))), NULL, lower(hex(randomblob(32))), '2024-01-01T00:00:00.000Z',
  strftime('%Y-%m-%dT%H:%M:%SZ', ${from} + i, 'unixepoch') FROM n;`);
}

const msSince = (t) => Number(process.hrtime.bigint() - t) / 1e6;
const spreadMs = (w) => `${pct(w, 50).toFixed(1)} / ${pct(w, 99).toFixed(1)} / ${Math.max(...w).toFixed(1)}`;

// n cookieless metas one after another, as n first visits: the time of each.
async function cookielessMetas(port, n) {
  const waits = [];
  for (let i = 0; i < n; i++) {
    const t = process.hrtime.bigint();
    const r = await request(port, 'GET', '/api.php?action=meta');
    if (r.status !== 200) throw new Error(`meta: ${r.status} ${r.body}`);
    waits.push(msSince(t));
  }
  return waits;
}

// The user's n saves with `clients` cookieless visitors calling meta all the while: the
// time of each save and of each of their metas.
async function savesBeside(user, n, clients) {
  let done = false;
  const metas = [];
  const visitors = Array.from({ length: clients }, async () => {
    while (!done) {
      const t = process.hrtime.bigint();
      await request(user.port, 'GET', '/api.php?action=meta');
      metas.push(msSince(t));
    }
  });
  const saves = [];
  for (let i = 0; i < n; i++) {
    const t = process.hrtime.bigint();
    const r = await user.call('save', { method: 'POST', body: { title: `beside ${clients} ${i}`, content: 'x'.repeat(500) } });
    if (r.status !== 200) throw new Error(`save: ${r.status} ${r.body}`);
    saves.push(msSince(t));
  }
  done = true;
  await Promise.all(visitors);
  return { saves, metas };
}

// Seconds from the start of the process to its banner.
async function timedStart(dir) {
  const t = process.hrtime.bigint();
  const server = await startServer({ dir });
  return { server, secs: msSince(t) / 1000 };
}

async function sessions() {
  const n = 1000000;
  const first = await startServer();
  const { dir } = first;
  const file = path.join(dir, 'app.sqlite');
  await new Browser(first.port).signUp('admin', true);
  const other = await otherUser(first);
  const freshMetas = await cookielessMetas(first.port, 300);
  const freshBeside = await savesBeside(other, 100, 8);
  await first.stop(true);
  // The same database without the visitors' rows, for every step below.
  const bare = path.join(os.tmpdir(), `tarnwick-bench-sessions-${process.pid}.sqlite`);
  sqlite(file, "DELETE FROM sessions WHERE user_id IS NULL;");
  fs.copyFileSync(file, bare);
  const fromBare = () => fs.copyFileSync(bare, file);
  try {
    const { server: empty, secs: bareStart } = await timedStart(dir);
    await empty.stop(true);

    // A database from before the session indexes, with 1,000,000 expired rows.
    fromBare();
    sqlite(file, 'DROP INDEX idx_sessions_expires; DROP INDEX idx_sessions_other_expiry;');
    seedSessions(file, n, 1600000000);
    const upgraded = await timedStart(dir);
    const sweeping = await cookielessMetas(upgraded.server.port, 300);
    await upgraded.server.stop(true);
    const later = await timedStart(dir);
    await later.server.stop(true);
    const left = Number(sqlite(file, "SELECT COUNT(*) FROM sessions WHERE expires_at < '2021';").trim());

    // 1,000,000 rows that stay valid.
    fromBare();
    seedSessions(file, n, 4000000000);
    // SQLite's own look-up of a session's token by its key, 1,000 of them in one shell.
    const keys = sqlite(file, 'SELECT id, csrf FROM sessions WHERE rowid % 997 = 0 LIMIT 1000;').trim().split('\n');
    const lookups = keys.map((k) => { const [id, csrf] = k.split('|'); return `SELECT 1 FROM sessions WHERE id = '${id}' AND csrf = '${csrf}';`; }).join('\n');
    const shellTime = (sql) => { const t = process.hrtime.bigint(); sqlite(file, sql); return msSince(t); };
    const lookup = (shellTime(lookups) - shellTime('SELECT 1;')) / keys.length;
    // And its own insert of a new session, each a commit, here and on the table without rows.
    const inserts = (db) => {
      const one = "INSERT INTO sessions (id, csrf, created_at, expires_at) VALUES (lower(hex(randomblob(32))), " +
        "lower(hex(randomblob(32))), '2024-01-01T00:00:00.000Z', '2099-01-01T00:00:00Z');";
      const t = process.hrtime.bigint();
      sqlite(db, `PRAGMA journal_mode = TRUNCATE;\n${one.repeat(200)}`);
      return (msSince(t) - shellTime('SELECT 1;')) / 200;
    };
    const insertFull = inserts(file);
    const insertBare = inserts(bare);
    const full = await startServer({ dir });
    other.port = full.port;
    try {
      const fullMetas = await cookielessMetas(full.port, 300);
      const alone = await savesBeside(other, 100, 0);
      const beside = await savesBeside(other, 100, 8);
      console.log(`\ncookieless meta and starts with ${n.toLocaleString('en')} session rows`);
      table([['measure', 'ours', 'floor', 'ratio'],
        ['cookieless meta ms p50 / p99 / max, 1,000,000 rows', spreadMs(fullMetas), `${spreadMs(freshMetas)} (a fresh table)`,
          ratio(pct(fullMetas, 50), pct(freshMetas, 50))],
        ['  SQLite shell: look-up of a token by index, ms', '', lookup.toFixed(4), ''],
        ['  SQLite shell: a new session\'s insert and commit, ms', insertFull.toFixed(2), `${insertBare.toFixed(2)} (a table without rows)`,
          ratio(insertFull, insertBare)],
        ['another user\'s save ms p50 / p99 / max beside 8 cookieless clients', spreadMs(beside.saves),
          `${spreadMs(freshBeside.saves)} (the same, a fresh table)`, ratio(pct(beside.saves, 99), pct(freshBeside.saves, 99))],
        ['', '', `${spreadMs(alone.saves)} (alone)`, ratio(pct(beside.saves, 99), pct(alone.saves, 99))],
        ['  the 8 clients\' meta ms p50 / p99 / max', spreadMs(beside.metas), `${spreadMs(freshBeside.metas)} (a fresh table)`, ''],
        ['start s on 1,000,000 expired rows, first after the upgrade (indexes built)', upgraded.secs.toFixed(2),
          `${bareStart.toFixed(2)} (no sessions)`, ratio(upgraded.secs, bareStart)],
        ['start s on what that start left, later', later.secs.toFixed(2), `${bareStart.toFixed(2)} (no sessions)`, ratio(later.secs, bareStart)],
        ['  cookieless meta ms p50 / p99 / max while the rest is swept', spreadMs(sweeping), `${spreadMs(freshMetas)} (a fresh table)`, ''],
        ['  expired rows left after both starts and 300 metas', left.toLocaleString('en'), '', '']]);
    } finally { full.stop(); }
  } finally { for (const f of [bare, `${bare}-journal`]) fs.rmSync(f, { force: true }); }
}

const all = { uploads, slowloris, bigimport, items, replace, titles, bigzip, bigrecord, mediaexports, images, imagefair, sessions };
const chosen = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(all);
for (const name of chosen) await all[name]();
