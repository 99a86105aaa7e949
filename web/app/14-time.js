// Display of times. Stored times are instants; only their display depends on a zone:
// the server's zone, or the browser's when the account panel switches to it or the
// server reports none.
/* global agoText, lsGet, pad2, parseItemTime, SERVER_TZ */

let TZ_LOCAL = lsGet('tzlocal') === '1';

function itemTime(item, field) {
  const t = parseItemTime(item[field]);
  if (t !== null) return t;
  const created = parseItemTime(item.createdAt);
  return created !== null ? created : 0;
}

// The zone to show times in; empty for the browser's own.
function tzView() {
  return TZ_LOCAL || !SERVER_TZ ? '' : SERVER_TZ;
}

function tzLabel() {
  return tzView() || '本机时区';
}

// Formatters are costly to build and lists format often. The key names every
// option, so two calls with different fields never share one.
const fmtCache = new Map();

function formatterFor(options) {
  const zone = tzView();
  const key = zone + '|' + Object.keys(options).sort().map(function (k) { return k + '=' + options[k]; }).join(',');
  let f = fmtCache.get(key);
  if (!f) {
    const base = Object.assign({ hourCycle: 'h23' }, options);
    try {
      f = new Intl.DateTimeFormat('zh-CN', zone ? Object.assign({ timeZone: zone }, base) : base);
    } catch (e) {
      f = new Intl.DateTimeFormat('zh-CN', base);
    }
    fmtCache.set(key, f);
  }
  return f;
}

// The formatted fields by type ({year, month, day, hour, ...}).
function fmtParts(ms, options) {
  const out = {};
  for (const p of formatterFor(options).formatToParts(new Date(ms))) {
    if (p.type !== 'literal') out[p.type] = p.value;
  }
  if (out.hour !== undefined) out.hour = pad2(Number(out.hour) % 24);
  return out;
}

const YMD = { year: 'numeric', month: '2-digit', day: '2-digit' };

function ymdOf(ms) {
  const p = fmtParts(ms, YMD);
  return p.year + '-' + p.month + '-' + p.day;
}

function todayYmd() {
  return ymdOf(Date.now());
}

const fullCache = new Map();

function clearFmtCache() {
  fullCache.clear();
}

function fmtFull(value) {
  const key = String(value) + '|' + tzLabel();
  if (fullCache.has(key)) return fullCache.get(key);
  const ms = parseItemTime(value);
  let text = '--';
  if (ms !== null) {
    const p = fmtParts(ms, Object.assign({ hour: '2-digit', minute: '2-digit' }, YMD));
    text = p.year + '-' + p.month + '-' + p.day + ' ' + p.hour + ':' + p.minute;
  }
  if (fullCache.size > 2000) fullCache.clear();
  fullCache.set(key, text);
  return text;
}

function fmtTime(value) {
  const ms = parseItemTime(value);
  return ms === null ? '--' : agoText(ms, ymdOf);
}
