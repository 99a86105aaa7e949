// The soak's timed calls: per action the times, the spans and the replies that failed.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const since = (t0) => Date.now() - t0;

// Each timed call: its action, start, duration and whether it failed.
export function note(stats, action, t0, r) {
  const s = (stats[action] ||= { ms: [], errors: 0, spans: [], replies: {} });
  const ms = since(t0);
  s.ms.push(ms);
  s.spans.push([t0, ms]);
  if (r && r.status === 200) return;
  s.errors++;
  const text = /"error":"([^"]*)"/.exec(r?.body)?.[1] ?? /<title>([^<]*)<\/title>/.exec(r?.body)?.[1] ?? r?.body.slice(0, 60);
  const reply = r ? `${r.status} ${text}` : 'no reply';
  s.replies[reply] = (s.replies[reply] || 0) + 1;
}

export async function timed(stats, action, run) {
  const t0 = Date.now();
  let r = null;
  try { r = await run(); } catch { /* counted as an error */ }
  note(stats, action, t0, r);
  return r;
}

