// The board: the filtered cards on a timeline by day or in a grid, fed in chunks.
/* global cardElement, cardHtml, el, escapeHtml, feedMore, filterItems, fmtFull, fmtMonthDay, fmtRelative,
  isGridSort, localClock, localDay, renderFilters, sortField, sortItems, sortTime, startFeed, state,
  WEEKDAYS */

function dayLabel(ms) {
  const d = new Date(ms);
  return d.getFullYear() + '年' + (d.getMonth() + 1) + '月' + d.getDate() + '日 ' + WEEKDAYS[d.getDay()];
}

// The rows of the timeline: a day row before the cards of each day.
function timelineEntries(cards) {
  const days = new Map();
  const unknown = [];
  for (const it of cards) {
    const t = sortTime(it);
    if (t === null) {
      unknown.push({ it: it, t: null });
      continue;
    }
    const key = localDay(new Date(t));
    let day = days.get(key);
    if (!day) {
      day = { t: t, cards: [] };
      days.set(key, day);
    }
    if (t > day.t) day.t = t;
    day.cards.push({ it: it, t: t });
  }
  const ordered = Array.from(days.values()).sort(function (a, b) { return b.t - a.t; });
  if (unknown.length) ordered.push({ t: null, cards: unknown });
  const entries = [];
  for (const day of ordered) {
    entries.push({ day: day });
    for (const c of day.cards) entries.push({ card: c.it, t: c.t });
  }
  entries[entries.length - 1].last = true;
  return entries;
}

function dayRowHtml(day) {
  return '<div class="tl-day"><div class="tl-time">' + (day.t === null ? '—' : fmtMonthDay(day.t)) + '</div>' +
    '<div class="tl-rail"><span class="tl-node hollow"></span></div>' +
    '<div class="tl-label">' + (day.t === null ? '未知时间' : dayLabel(day.t)) +
    ' <span class="tl-count">' + day.cards.length + ' 条</span></div></div>';
}

function cardRowHtml(entry) {
  const t = entry.t;
  const time = t === null
    ? '<span class="tl-hm">--:--</span>'
    : '<span class="tl-hm" title="' + fmtFull(entry.card[sortField()] || entry.card.createdAt) + '">' + localClock(new Date(t)) +
      '</span><span class="tl-rel">' + escapeHtml(fmtRelative(t)) + '</span>';
  return '<div class="tl-row' + (entry.last ? ' tl-end' : '') + '"><div class="tl-time">' + time + '</div>' +
    '<div class="tl-rail"><span class="tl-node"></span></div><div class="tl-card">' + cardHtml(entry.card) + '</div></div>';
}

function timelineEntryHtml(entry) {
  return entry.day ? dayRowHtml(entry.day) : cardRowHtml(entry);
}

function gridEntryHtml(entry) {
  return cardHtml(entry.card);
}

// What the board shows (a feed of timeline rows or grid cards), or null.
let view = null;

// keep: draw as many entries as before and keep the scroll position (a change of
// density); otherwise start at the top.
function renderBoard(keep) {
  const shown = sortItems(filterItems());
  const inner = el('board-inner');
  const drawn = keep && view ? view.next : 0;
  el('stat').textContent = shown.length + ' / ' + state.items.length + ' 条';
  if (!keep) el('board').scrollTop = 0;
  if (!shown.length) {
    view = null;
    inner.innerHTML = '<div class="board-empty">无匹配条目' +
      (state.items.length ? '（试试清空搜索或筛选）' : '，先在详情页新建片段') + '</div>';
    return;
  }
  const grid = isGridSort(state.sortBy);
  inner.innerHTML = grid ? '<div class="grid"></div>' : '<div class="timeline"></div>';
  view = grid
    ? startFeed(el('board'), inner.firstChild, shown.map(function (it) { return { card: it }; }), gridEntryHtml, drawn)
    : startFeed(el('board'), inner.firstChild, timelineEntries(shown), timelineEntryHtml, drawn);
}

function renderAll() {
  renderFilters();
  renderBoard();
}

function entryIndexOf(id) {
  if (!view) return -1;
  return view.entries.findIndex(function (e) { return e.card && e.card.id === id; });
}

function nextFrame() {
  return new Promise(function (resolve) { requestAnimationFrame(resolve); });
}

// Draws chunks, one a frame, until the card is drawn.
async function drawUpTo(id) {
  const at = entryIndexOf(id);
  if (at < 0) return false;
  while (view && view.next <= at) {
    feedMore(view);
    await nextFrame();
  }
  return !!cardElement(id);
}
