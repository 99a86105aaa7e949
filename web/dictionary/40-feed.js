// The feeds of notes, annotations and comments: cards, groups by file or month,
// the head and the filter.
/* global $, ANNO_TOP, AnnoAnchor, BY, COMMENT_ST, COMMENTS, detailId, esc, FEED_EMPTY, feedBase, filterText,
  fmtShort, groupBy, groupPath, NOTES, repliesOf, rowsOf, sortBy, timeOf, view, VT_LABEL */

function feedRows() {
  if (view === 'note') return NOTES;
  if (view === 'anno') return ANNO_TOP;
  return COMMENTS;
}

function firstPresent(list) {
  for (let i = 0; i < list.length; i++) if (list[i]) return list[i];
  return '';
}

function sortTimeOf(row) {
  const t = sortBy === 'updated' ? firstPresent([row.updatedAt, row.reviewedAt, row.createdAt]) : row.createdAt;
  const ms = timeOf(t);
  return isNaN(ms) ? 0 : ms;
}

function cardTimes(row) {
  const changed = [row.updatedAt, row.reviewedAt].find(function (t) { return t && t !== row.createdAt; });
  return fmtShort(row.createdAt) + (changed ? ' · 改 ' + fmtShort(changed) : '');
}

function snippetOfRow(row) {
  return view === 'note' ? row.id : row.snippetId;
}

function titleOf(id) {
  const it = BY[id];
  return it ? it.title : '(已删除的片段)';
}

function kindLabel(a) {
  return a.kind === 'quote' ? '选区' : '第 ' + a.lineNo + ' 行';
}

function noteCard(it) {
  const s = [it.title, it.group, it.note].join(' ').toLowerCase();
  return '<div class="fc" data-id="' + esc(it.id) + '" data-s="' + esc(s) + '">' +
    '<div class="fc-h"><span class="ttl">' + esc(it.title) + '</span></div>' +
    '<div class="fc-m">' + esc(groupPath(it.group)) + ' · ' + esc(cardTimes(it)) + '</div>' +
    '<div class="fc-b">' + esc(it.note) + '</div></div>';
}

function annoCard(a) {
  const it = BY[a.snippetId];
  const title = titleOf(a.snippetId);
  const replies = repliesOf(a.id);
  const quote = String(a.quoteText || '').trim();
  const s = [title, it ? it.group : '', quote, a.note].concat(replies.map(function (r) { return r.note; })).join(' ').toLowerCase();
  return '<div class="fc" data-id="' + esc(a.snippetId) + '" data-anno="' + esc(a.id) + '" data-s="' + esc(s) +
    '" style="--ac:' + AnnoAnchor.colorOf(a.color) + '">' +
    '<div class="fc-h"><span class="adot"></span><span class="ttl">' + esc(title) + '</span><span class="fc-m">' +
    esc(kindLabel(a)) + (replies.length ? ' · ' + replies.length + ' 回复' : '') + '</span></div>' +
    '<div class="fc-m">' + esc(cardTimes(a)) + '</div>' +
    (quote ? '<div class="fc-q">' + esc(quote) + '</div>' : '') +
    (a.note ? '<div class="fc-b">' + esc(a.note) + '</div>' : '') +
    replies.map(function (r) { return '<div class="fc-r">↳ ' + esc(r.note) + '</div>'; }).join('') + '</div>';
}

function commentCard(c) {
  const it = BY[c.snippetId];
  const title = titleOf(c.snippetId);
  const st = COMMENT_ST[c.status] || COMMENT_ST.pending;
  const path = groupPath(it ? it.group : '');
  const author = c.authorName || '匿名';
  const s = [title, path, author, c.content].join(' ').toLowerCase();
  return '<div class="fc" data-id="' + esc(c.snippetId) + '" data-s="' + esc(s) + '">' +
    '<div class="fc-h"><span class="ttl">' + esc(title) + '</span><span class="st2 ' + st.cls + '">' + st.label + '</span></div>' +
    '<div class="fc-m">' + esc(cardTimes(c)) + (path ? ' · ' + esc(path) : '') + '</div>' +
    '<div class="fc-b"><b>' + esc(author) + '</b>：' + esc(c.content) + '</div></div>';
}

function cardOf(row) {
  if (view === 'note') return noteCard(row);
  if (view === 'anno') return annoCard(row);
  return commentCard(row);
}

function monthOf(ms) {
  if (!ms) return '未知时间';
  const d = new Date(ms);
  return d.getFullYear() + ' 年 ' + (d.getMonth() + 1) + ' 月';
}

function feedGroupHtml(head, cards) {
  return '<div class="fgrp"><div class="fgrp-h"><span class="caret">▼</span>' + head +
    '<span class="cnt2">' + cards.length + '</span></div><div class="fgrp-b">' + cards.join('') + '</div></div>';
}

function renderFeed() {
  const list = $('feed-list');
  const rows = feedRows().map(function (r) { return { row: r, t: sortTimeOf(r) }; });
  if (!rows.length) {
    feedBase = { label: VT_LABEL[view], total: 0, extra: '' };
    list.innerHTML = '<div class="none">' + FEED_EMPTY[view] + '</div>';
    writeFeedHead(0, false);
    return;
  }
  rows.sort(function (a, b) { return b.t - a.t; });
  const groups = [];
  if (groupBy === 'month') {
    rows.forEach(function (r) {
      const key = monthOf(r.t);
      const last = groups[groups.length - 1];
      if (last && last.key === key) last.rows.push(r.row);
      else groups.push({ key: key, rows: [r.row] });
    });
  } else {
    const byId = new Map();
    rows.forEach(function (r) {
      const key = snippetOfRow(r.row);
      if (!byId.has(key)) {
        byId.set(key, { key: key, rows: [] });
        groups.push(byId.get(key));
      }
      byId.get(key).rows.push(r.row);
    });
  }
  list.innerHTML = groups.map(function (g) {
    if (groupBy === 'month') return feedGroupHtml('<span class="nm">' + esc(g.key) + '</span>', g.rows.map(cardOf));
    const it = BY[g.key];
    const title = it ? it.title : (g.rows[0].snippetTitle || '(已删除的片段)');
    const path = it && it.group ? groupPath(it.group) : '未分组';
    return feedGroupHtml('<span class="nm" title="' + esc(title) + '">' + esc(title) + '</span><span class="path">' + esc(path) + '</span>',
      g.rows.map(cardOf));
  }).join('');
  const files = new Set(rows.map(function (r) { return snippetOfRow(r.row); }));
  feedBase = { label: VT_LABEL[view], total: rows.length, extra: files.size + ' 个文件' };
  if (detailId) rowsOf(detailId).forEach(function (e) { e.classList.add('sel'); });
  filterFeed();
}

function writeFeedHead(shown, filtering) {
  $('feed-head').innerHTML = esc(feedBase.label) + ' · 共 <b>' + feedBase.total + '</b> 条' +
    (feedBase.extra ? ' · ' + esc(feedBase.extra) : '') + (filtering ? ' · 筛出 <b>' + shown + '</b>' : '');
}

function filterFeed() {
  const q = filterText();
  let shown = 0;
  $('feed-list').querySelectorAll('.fgrp').forEach(function (g) {
    let inGroup = 0;
    g.querySelectorAll('.fc').forEach(function (card) {
      const keep = !q || (card.getAttribute('data-s') || '').includes(q);
      card.classList.toggle('hide', !keep);
      if (keep) inGroup++;
    });
    g.classList.toggle('hide', inGroup === 0);
    g.querySelector('.fgrp-h .cnt2').textContent = inGroup;
    shown += inGroup;
  });
  writeFeedHead(shown, !!q);
}
