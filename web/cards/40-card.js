// One card's markup, and drawing a card again in place.
/* global byId, cardLangLabel, cutChars, el, escapeHtml, EXCERPT_MAX, fmtFull, fmtMonthDay, forksOf, hasNote,
  itemLang, itemTags, langColor, localDay, noteDraftHtml, own, parseItemTime, splitGroup, starColorOf, state,
  TODO_BADGES */

const excerpts = new WeakMap();

function cleanExcerpt(text) {
  return text.replace(/```\w*\n?/g, '').replace(/[#>*`-]{1,3} ?/g, '');
}

// Cleans a growing head of the content until it yields enough text: a card of
// megabytes costs no more than one of a few lines.
function excerptOf(it) {
  let ex = excerpts.get(it);
  if (ex !== undefined) return ex;
  const content = String(it.content || '');
  let size = 2048;
  for (;;) {
    const whole = size >= content.length;
    const text = cleanExcerpt(whole ? content : content.slice(0, size)).trim();
    // The last few characters of a cut head may clean differently from the whole.
    if (whole || text.length > EXCERPT_MAX * 2 + 16) {
      ex = cutChars(text, EXCERPT_MAX);
      break;
    }
    size *= 4;
  }
  excerpts.set(it, ex);
  return ex;
}

function todoBadge(it) {
  const status = it.todoStatus || '';
  const due = it.dueAt || '';
  if (status !== 'done' && due && due < localDay(new Date())) {
    return '<span class="todo overdue" title="待办状态 · 截止 ' + escapeHtml(due) + '">已逾期 ' + escapeHtml(due) + '</span>';
  }
  if (!own(TODO_BADGES, status)) return '';
  return '<span class="todo t-' + status + '" title="待办状态' + (due ? ' · 截止 ' + escapeHtml(due) : '') + '">' +
    TODO_BADGES[status] + '</span>';
}

function cardLink(it) {
  return 'index.php#' + encodeURIComponent(it.id);
}

function forkLines(it) {
  let html = '';
  if (it.forkOf) {
    const src = byId.get(it.forkOf);
    html += '<div class="card-fork">⑂ 来自 ' + (src
      ? '<a href="' + cardLink(src) + '">' + escapeHtml(src.title) + '</a> ' +
        '<button type="button" class="fork-diff" data-act="diff" title="对比两张卡片的内容">⇄ 对比</button>'
      : '<span class="fork-gone">源卡片已删除</span>') + '</div>';
  }
  const kids = forksOf.get(it.id);
  if (kids && kids.length) {
    html += '<div class="card-fork">⑂ 派生 ' + kids.length + kids.slice(0, 3).map(function (k) {
      const ms = parseItemTime(k.createdAt);
      return ' <span class="fork-kid"><span class="fork-date" title="派生于 ' + escapeHtml(fmtFull(k.createdAt)) + '">' +
        (ms === null ? '----' : fmtMonthDay(ms)) + '</span> <a href="' + cardLink(k) + '">' + escapeHtml(k.title) + '</a></span>';
    }).join('') + (kids.length > 3 ? ' <span class="fork-more">+' + (kids.length - 3) + '</span>' : '') + '</div>';
  }
  return html;
}

function starButton(it) {
  return '<button type="button" class="card-act star' + (it.starred ? ' on' : '') + '" data-act="star"' +
    (it.starred ? ' style="color:' + starColorOf(it.starColor) + '"' : '') +
    ' title="星标（右键或 Shift+点击换颜色）">★</button>';
}

function cardHtml(it) {
  const g = splitGroup(it.group);
  const lang = itemLang(it);
  const excerpt = excerptOf(it);
  const tags = itemTags(it);
  const cls = 'card' + (hasNote(it) ? ' has-note' : '') + (it.forkOf ? ' is-fork' : '') +
    (it.id === state.focusId ? ' is-focus' : '');
  const updated = it.updatedAt && String(it.updatedAt) !== String(it.createdAt || '')
    ? '<span title="修改于 ' + fmtFull(it.updatedAt) + '">改 ' + fmtFull(it.updatedAt) + '</span>'
    : '';
  return '<article class="' + cls + '" data-id="' + escapeHtml(it.id) + '">' +
    '<div class="card-top"><h3 class="card-title">' + escapeHtml(it.title) + '</h3><div class="card-acts">' +
    '<button type="button" class="card-act" data-act="fork" title="复制卡片（派生出内容相同的新卡片）">⑂</button>' +
    '<button type="button" class="card-act" data-act="copy" title="复制代码到剪贴板">⧉</button>' +
    '<button type="button" class="card-act" data-act="download" title="下载为文件">⤓</button>' +
    starButton(it) + '</div></div>' +
    '<div class="card-path"><span class="dot" style="background:' + langColor(lang) + '"></span>' +
    '<span class="card-lang">' + escapeHtml(cardLangLabel(lang)) + '</span> <span class="sep">·</span> ' +
    '<span class="card-group">' + escapeHtml(g.parent) + (g.child ? ' / ' + escapeHtml(g.child) : '') + '</span> ' +
    todoBadge(it) + '</div>' +
    (excerpt ? '<div class="card-excerpt">' + escapeHtml(excerpt) + '</div>' : '') +
    (tags.length ? '<div class="card-tags">' + tags.map(function (t) { return '<span>#' + escapeHtml(t) + '</span>'; }).join('') + '</div>' : '') +
    forkLines(it) +
    (hasNote(it)
      ? '<div class="card-note" data-act="note" title="点击写点评 / 备忘">' + escapeHtml(it.note) + '</div>'
      : '<div class="card-note empty" data-act="note" title="点击写点评 / 备忘">点击添加点评 / 备忘…</div>') +
    noteDraftHtml(it) +
    '<div class="card-foot"><span title="创建于 ' + fmtFull(it.createdAt) + '">建 ' + fmtFull(it.createdAt) + '</span> ' +
    updated + '</div></article>';
}

function cardElement(id) {
  return el('board-inner').querySelector('.card[data-id="' + CSS.escape(id) + '"]');
}

// Puts new markup in place of the node; the focus, when it was on one of the node's
// actions, goes to the same action of the new one (a star pressed by keyboard stays so).
function replaceKeepingFocus(node, html) {
  const focused = document.activeElement;
  const act = focused && node.contains(focused) ? focused.getAttribute('data-act') : null;
  const box = document.createElement('template');
  box.innerHTML = html;
  const fresh = box.content.firstElementChild;
  node.replaceWith(fresh);
  const again = act && (fresh.matches('[data-act="' + act + '"]') ? fresh : fresh.querySelector('[data-act="' + act + '"]'));
  if (again) again.focus();
}

// Draws one card again in place (a card that is not drawn stays so).
function redrawCard(it) {
  const node = cardElement(it.id);
  if (node) replaceKeepingFocus(node, cardHtml(it));
}
