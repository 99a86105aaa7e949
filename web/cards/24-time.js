// Times in the browser's own zone (the workspace shows the server's).
/* global agoText, localFull, localMonthDay, parseItemTime, state */

function fmtFull(value) {
  const ms = parseItemTime(value);
  return ms === null ? '--' : localFull(new Date(ms));
}

function fmtMonthDay(ms) {
  return localMonthDay(new Date(ms));
}

// Built once: a formatter per call costs more than the rest of a card.
const DATE_ZH = new Intl.DateTimeFormat('zh-CN');

function fmtRelative(ms) {
  return agoText(ms, function (t) { return DATE_ZH.format(new Date(t)); });
}

function sortField() {
  return state.sortBy === 'created' ? 'createdAt' : 'updatedAt';
}

// The card's time under the current sort, or null when neither it nor the
// creation time can be read.
function sortTime(it) {
  const t = parseItemTime(it[sortField()]);
  return t !== null ? t : parseItemTime(it.createdAt);
}
