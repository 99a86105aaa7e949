// What the server did while the soak's slow saves waited, from the log of stepclock.so:
// for each kind of stretch a thread spent in SQLite (a run of statements, named by its
// longest one), in a sync of a file or in a password hash, the milliseconds of the slow
// saves it overlapped and in how many of them. The soak calls it with --stepclock=LOG
// and the saves at or over its p99 (`over` tells which).
import fs from 'node:fs';
import path from 'node:path';

export const stepclockLibrary = path.resolve('build/bench/bench/soak/stepclock.so');

export function summarize(logFile, over, slowSaves) {
  const events = fs.readFileSync(logFile, 'utf8').trim().split('\n').map((line) => {
    const [t0, thread, kind, ms, ...rest] = line.split(' ');
    // A run: its statements, the longest one's ms, then the longest; a sync: the file.
    const what = kind === 'run' ? `run of statements, longest: ${rest.slice(2).join(' ').slice(0, 70)}`
      : kind.endsWith('sync') ? `${kind} ${path.basename(rest.join(' '))}` : kind === 'crypt' ? 'password hash' : null;
    return { t0: Number(t0), ms: Number(ms), thread, kind, what, statements: kind === 'run' ? Number(rest[0]) : 0 };
  }).filter((e) => e.what);

  const runSize = (stretches) => {
    const runs = [...stretches].filter((e) => e.kind === 'run');
    return runs.length ? ` (${runs.length} runs of ${Math.round(runs.reduce((n, e) => n + e.statements, 0) / runs.length)} statements on average)` : '';
  };
  const overlap = (a0, a1, b0, b1) => Math.max(0, Math.min(a1, b1) - Math.max(a0, b0));
  const byWhat = {};
  let waited = 0;
  for (const [s0, ms] of slowSaves) {
    waited += ms;
    for (const e of events) {
      const o = overlap(s0, s0 + ms, e.t0, e.t0 + e.ms);
      if (!o) continue;
      const w = (byWhat[e.what] ||= { ms: 0, saves: new Set(), longest: 0, stretches: new Set() });
      w.stretches.add(e);
      w.ms += o;
      w.saves.add(s0);
      w.longest = Math.max(w.longest, e.ms);
    }
  }
  console.log(`${slowSaves.length} saves at or over ${over}, ${(waited / 1000).toFixed(1)} s in all; ` +
    'what the server did meanwhile, in any thread (the time overlapped, in how many of those saves, the longest such stretch):');
  for (const [what, w] of Object.entries(byWhat).sort((a, b) => b[1].ms - a[1].ms).slice(0, 15)) {
    console.log(`  ${(w.ms / 1000).toFixed(1).padStart(7)} s  ${String(w.saves.size).padStart(4)} saves  ` +
      `longest ${w.longest.toFixed(0).padStart(5)} ms  ${what}${runSize(w.stretches)}`);
  }
  // The syncs and hashes over the whole run, for their own cost.
  for (const kind of ['fdatasync', 'fsync', 'crypt']) {
    const ms = events.filter((e) => e.kind === kind).map((e) => e.ms).sort((a, b) => a - b);
    if (ms.length) console.log(`${kind} logged (at or over the threshold): ${ms.length}, p50 ${ms[ms.length >> 1].toFixed(0)} ms, max ${ms.at(-1).toFixed(0)} ms`);
  }
}
