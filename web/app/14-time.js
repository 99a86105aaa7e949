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

// Formatters are costly to build and lists format often: one per zone and option set.
// The key names every option, so two calls with different fields never share one; it
// is made once per options object (callers keep theirs unchanged).
const fmtCache = new Map();
const optionKeys = new WeakMap();

function optionKey(options) {
  let key = optionKeys.get(options);
  if (key === undefined) {
    key = Object.keys(options).sort().map(function (k) { return k + '=' + options[k]; }).join(',');
    optionKeys.set(options, key);
  }
  return key;
}

function formatterFor(options) {
  const zone = tzView();
  const key = zone + '|' + optionKey(options);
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
const YMD_HM = Object.assign({ hour: '2-digit', minute: '2-digit' }, YMD);
const WALL_CLOCK = Object.assign({ second: '2-digit' }, YMD_HM);
const DAY_MS = 86400000;
// Where the browser's dates and the formatter's calendar agree (the formatter counts
// days before 1582 in the Julian calendar).
const STEADY_FROM = Date.UTC(1900, 0, 1);
const STEADY_TO = Date.UTC(9999, 0, 1);

// The display zone's offset from UTC at an instant, in ms, read off its wall clock.
function zoneOffset(ms) {
  const p = fmtParts(ms, WALL_CLOCK);
  const wall = Date.UTC(Number(p.year), Number(p.month) - 1, Number(p.day), Number(p.hour), Number(p.minute), Number(p.second));
  return wall - Math.floor(ms / 1000) * 1000;
}

// A list shows thousands of dates, each of which the formatter would take microseconds
// for. A zone changes its offset a few times a year at most, so a UTC day whose two
// ends show one offset has it all day: its dates are worked out from that offset, and
// a day on which the offset changes is formatted instant by instant.
const dayOffsets = { zone: null, byDay: new Map() };

function steadyOffset(ms) {
  if (!(ms >= STEADY_FROM && ms < STEADY_TO)) return null;
  const zone = tzView();
  if (dayOffsets.zone !== zone) {
    dayOffsets.zone = zone;
    dayOffsets.byDay.clear();
  }
  const day = Math.floor(ms / DAY_MS);
  let offset = dayOffsets.byDay.get(day);
  if (offset === undefined) {
    const start = zoneOffset(day * DAY_MS);
    offset = start === zoneOffset(day * DAY_MS + DAY_MS - 1) ? start : null;
    dayOffsets.byDay.set(day, offset);
  }
  return offset;
}

// YYYY-MM-DD of a day counted from the epoch, made once per day.
const dayTexts = new Map();

function dayText(day) {
  let text = dayTexts.get(day);
  if (text === undefined) {
    const d = new Date(day * DAY_MS);
    text = d.getUTCFullYear() + '-' + pad2(d.getUTCMonth() + 1) + '-' + pad2(d.getUTCDate());
    dayTexts.set(day, text);
  }
  return text;
}

function ymdOf(ms) {
  const offset = steadyOffset(ms);
  if (offset !== null) return dayText(Math.floor((ms + offset) / DAY_MS));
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
    const p = fmtParts(ms, YMD_HM);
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
