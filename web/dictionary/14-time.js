// Stored times as the page shows them, in local time.
/* global localClock, localFull, localMonthDay */

function timeOf(text) {
  if (!text) return NaN;
  return Date.parse(text);
}

// The time by `form` (a Date to text); "--" for none, the text itself when unreadable.
function shownTime(text, form) {
  if (!text) return '--';
  const ms = timeOf(text);
  if (isNaN(ms)) return String(text);
  return form(new Date(ms));
}

// "2024-03-05 15:08".
function fmtFull(text) {
  return shownTime(text, localFull);
}

// "03-05 15:08".
function fmtShort(text) {
  return shownTime(text, function (d) { return localMonthDay(d) + ' ' + localClock(d); });
}
