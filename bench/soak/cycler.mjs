// The soak's cycler, on a thread of its own (see soak.mjs): merge a few items, export with
// media, replace with that export and hold the account against it, until the time is up.
// It answers the timed calls and the log: the imports' spans, failed steps, and whether
// each replace's account matched its backup.
import { parentPort, workerData } from 'node:worker_threads';
import { Browser } from '../lib/server.mjs';
import { sleep, timed } from './timing.mjs';

const { port, cookie, csrf, steps, until, mergedPerCycle } = workerData;

// The account's rows as its workspace sees them: items, published ones, files.
async function accountCounts(browser) {
  const r = await browser.call('list', { timeout: 600000 });
  if (r.status !== 200) return null;
  const snap = JSON.parse(r.body);
  return { items: snap.items.length, posts: snap.items.filter((it) => it.isPublic).length, files: snap.attachments.length };
}

const backupCounts = (doc) => ({ items: doc.items.length, posts: doc.items.filter((it) => it.isPublic).length,
  files: doc.attachments.length });
const sameCounts = (a, b) => a && b && a.items === b.items && a.posts === b.posts && a.files === b.files;

// Only the steps named run (a replace alone reuses the first export).
async function cycle(cycler, stats, log) {
  const opts = { method: 'POST', timeout: 900000 };
  let doc = null;
  for (let n = 0; Date.now() < until; n++) {
    if (steps.includes('merge')) {
      const items = Array.from({ length: mergedPerCycle }, (_, i) => ({ title: `merged ${n} ${i}`, group: 'merged', content: `m ${n} ${i}` }));
      const t0 = Date.now();
      const r = await timed(stats, 'cycler merge', () => cycler.call('import', { ...opts, body: { mode: 'merge', items } }));
      log.imports.push([t0, Date.now()]);
      if (!r || r.status !== 200) log.failed.push(`merge ${n}: ${r?.status} ${r?.body?.slice(0, 120)}`);
    }
    if (steps.includes('export') || !doc) {
      const r = await timed(stats, 'cycler export', () => cycler.call('export', { query: '&media=1', timeout: 900000 }));
      if (r?.status === 200) doc = JSON.parse(r.body);
      else log.failed.push(`export ${n}: ${r?.status}`);
    }
    if (steps.includes('replace') && doc) {
      const body = JSON.stringify({ ...doc, mode: 'replace' });
      const t0 = Date.now();
      const r = await timed(stats, 'cycler replace', () => cycler.call('import', { ...opts, body }));
      log.imports.push([t0, Date.now()]);
      if (!r || r.status !== 200) log.failed.push(`replace ${n}: ${r?.status} ${r?.body?.slice(0, 120)}`);
      else {
        const have = await accountCounts(cycler);
        const want = backupCounts(doc);
        if (sameCounts(have, want)) log.matched++;
        else log.mismatched.push(`replace ${n}: account ${JSON.stringify(have)}, backup ${JSON.stringify(want)}`);
      }
    }
    await sleep(1000);
  }
}

const stats = {};
const log = { imports: [], failed: [], mismatched: [], matched: 0 };
await cycle(Object.assign(new Browser(port), { cookie, csrf }), stats, log);
parentPort.postMessage({ stats, log });
