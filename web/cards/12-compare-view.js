// The card compare's markup: a message, or the head and the entries of the two-column
// grid, which a page turns into HTML one by one so that it draws only those in view.
/* global charMaskHtml, compareLines, diffNorm, diffTextOf, escapeHtml, extractCodeBlocks, foldRows,
  intraDiff, normOpts, splitAnyBreaks */

// One side of a row: its line number and text, or a blank cell.
function diffCell(line, cls, html) {
  if (!line) return '<div class="dc blank"><span class="dn"></span><span class="dt"> </span></div>';
  const text = html !== undefined ? html : escapeHtml(line.t);
  return '<div class="dc' + (cls ? ' ' + cls : '') + '"><span class="dn">' + line.n + '</span>' +
    '<span class="dt">' + (text || ' ') + '</span></div>';
}

// One entry of the compare: a row of two cells, or an unchanged run folded into one.
function diffEntryHtml(entry, o) {
  if (entry.fold !== undefined) {
    return '<div class="diff-fold" data-fold="' + entry.fold + '">⋯ 未改动 ' + entry.len + ' 行 · 点击展开 ⋯</div>';
  }
  const row = entry.row;
  if (row.lc === 'del' && row.rc === 'add') {
    const marked = intraDiff(row.l.t, row.r.t, o);
    return '<div class="dr">' + diffCell(row.l, 'del', marked.left) + diffCell(row.r, 'add', marked.right) + '</div>';
  }
  return '<div class="dr">' + diffCell(row.l, row.lc) + diffCell(row.r, row.rc) + '</div>';
}

function isUnchangedRow(row) {
  return !row.lc && !row.rc;
}

// The compare as a message (note), or as a head and entries. opts: the three switches
// plus onlyDiff (fold every unchanged run) and expanded (the start indices of the runs
// the user unfolded).
function diffLayout(source, card, mode, oldBlocks, newBlocks, opts) {
  const o = normOpts(opts);
  const onlyDiff = !!(opts && opts.onlyDiff);
  const expanded = (opts && opts.expanded) || new Set();
  if (mode === 'code' && (!oldBlocks.length || !newBlocks.length)) {
    const who = !oldBlocks.length && !newBlocks.length ? '两张卡片都' : !oldBlocks.length ? '旧卡片' : '新卡片';
    return {
      note: '<div class="diff-note">' + who + '没有可对比的代码块<br>切到「全文」可对比整篇内容</div>',
      added: 0, deleted: 0, empty: true,
    };
  }
  const force = oldBlocks.length > 1 || newBlocks.length > 1;
  const d = compareLines(diffTextOf(source.content, mode, oldBlocks, force),
    diffTextOf(card.content, mode, newBlocks, force), o);
  if (!d.added && !d.deleted) {
    const text = mode === 'code' ? '两边的代码完全一致' : '两张卡片内容完全一致';
    return { note: '<div class="diff-note">' + text + '</div>', added: 0, deleted: 0, empty: false };
  }
  const shown = onlyDiff ? foldRows(d.rows, {
    over: 0, keep: 0, whole: true, same: isUnchangedRow, open: function (at) { return expanded.has(at); },
  }) : d.rows;
  return {
    head: '<div class="dr dhead"><div class="dh">旧 · ' + escapeHtml(source.title) + '</div>' +
      '<div class="dh">新 · ' + escapeHtml(card.title) + '</div></div>',
    entries: shown.map(function (r) { return r.kind === 'gap' ? { fold: r.at, len: r.count } : { row: r }; }),
    opts: o, added: d.added, deleted: d.deleted, empty: false,
  };
}

function buildDiff(source, card, mode, oldBlocks, newBlocks, opts) {
  const v = diffLayout(source, card, mode, oldBlocks, newBlocks, opts);
  const html = v.note || '<div class="diff-grid">' + v.head +
    v.entries.map(function (e) { return diffEntryHtml(e, v.opts); }).join('') + '</div>';
  return { html: html, added: v.added, deleted: v.deleted, empty: v.empty };
}

// What the page hands to window, and the tests take under node.
const cardCompare = {
  extractCodeBlocks, diffTextOf, diffLines: compareLines, intraDiff, buildDiff, diffCell, charMaskHtml,
  normOpts, diffNorm, splitLines: splitAnyBreaks,
};
