// Times as the pages show them: stored values read as instants, two-digit fields,
// dates and clock times in the browser's own zone, and "so long ago".

// A number as two digits at least.
function pad2(n) {
  return String(n).padStart(2, '0');
}

// Milliseconds, or null for a missing or unreadable value. A number below 10^12 counts
// as seconds; a text of digits as seconds up to 10 digits, else milliseconds; any
// other text is read as a date, once more with every "-" as "/" when that fails.
function parseItemTime(value) {
  if (value === null || value === undefined || value === '') return null;
  if (typeof value === 'number') {
    if (!isFinite(value)) return null;
    return value < 1e12 ? value * 1000 : value;
  }
  const text = String(value);
  if (/^\d+$/.test(text)) return text.length <= 10 ? Number(text) * 1000 : Number(text);
  let ms = Date.parse(text);
  if (isNaN(ms)) ms = Date.parse(text.replace(/-/g, '/'));
  return isNaN(ms) ? null : ms;
}

// YYYY-MM-DD of a Date in the browser's zone.
function localDay(d) {
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

// MM-DD.
function localMonthDay(d) {
  return pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
}

// HH:MM.
function localClock(d) {
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

// YYYY-MM-DD HH:MM.
function localFull(d) {
  return localDay(d) + ' ' + localClock(d);
}

// How long ago an instant was, rounded down ("刚刚" under a minute, and for a time
// ahead); from seven days on `older(ms)` gives the text instead.
function agoText(ms, older) {
  const diff = (Date.now() - ms) / 1000;
  if (diff < 60) return '刚刚';
  if (diff < 3600) return Math.floor(diff / 60) + ' 分钟前';
  if (diff < 86400) return Math.floor(diff / 3600) + ' 小时前';
  if (diff < 7 * 86400) return Math.floor(diff / 86400) + ' 天前';
  return older(ms);
}

if (typeof module === 'object' && module && module.exports) {
  module.exports = { pad2, parseItemTime, localDay, localMonthDay, localClock, localFull, agoText };
}
