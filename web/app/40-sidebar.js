// The sidebar's list: filters, the two-level group tree or a flat sorted list, and
// the rows that open articles. Drawn from the state on every call.
/* global el, escapeHtml, fmtFull, fmtTime, hasPos, itemTags, itemTime, langColor, langLabel, parseItemTime,
  repaintCursor, starColorOf, state, todayYmd, updateToggleAll */

const GROUP_SEP = ' / ';
const TODO_LABELS = { '': '未标记', todo: '待办', doing: '进行中', done: '已完成' };
const TODO_BADGE = { todo: '◇ 待办', doing: '◆ 在做', done: '✓ 完成' };

// ---- Filtering ------------------------------------------------------------------

// Whether the item's title, group, language, tags and content, joined by blanks,
// hold the search text, case ignored. The fields are searched one by one (no joined
// copy of every content per keystroke): a trimmed text can only reach across two
// fields through the blank that joins them, so only a text with a blank needs them joined.
function searchMatcher(q) {
  const re = new RegExp(q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'i');
  const across = /\s/.test(q);
  return function (it) {
    const meta = [it.title || '', it.group || '', it.lang || '', Array.isArray(it.tags) ? it.tags.join(' ') : ''];
    const content = it.content || '';
    if (across) return re.test(meta.join(' ') + ' ' + content);
    return re.test(content) || meta.some(function (f) { return re.test(f); });
  };
}

// The search counter asks right after the sidebar was drawn: within one task the
// same filters give the same result, so it is reused until the task ends.
let filterMemo = null;

function filterKey() {
  return [state.todoFilter, state.activeLang || '', Array.from(state.activeTags).join('\u0001'), state.search.trim()].join('\u0002');
}

function filterItems() {
  const key = filterKey();
  if (filterMemo && filterMemo.items === state.items && filterMemo.key === key) return filterMemo.result;
  const todo = state.todoFilter;
  const lang = state.activeLang;
  const tags = state.activeTags;
  const q = state.search.trim();
  const matches = q ? searchMatcher(q) : null;
  const result = state.items.filter(function (it) {
    if (todo && (it.todoStatus || '') !== todo) return false;
    if (lang && (it.lang || 'plaintext') !== lang) return false;
    if (tags.size && !(Array.isArray(it.tags) && it.tags.some(function (t) { return tags.has(t); }))) return false;
    return !matches || matches(it);
  });
  filterMemo = { items: state.items, key: key, result: result };
  queueMicrotask(function () { filterMemo = null; });
  return result;
}

function isSearching() {
  return state.search.trim() !== '';
}

// ---- Groups ---------------------------------------------------------------------

function parseGroup(text) {
  const full = String(text || '');
  const at = full.indexOf(GROUP_SEP);
  if (at < 0) return { parent: full, child: null, full: full };
  return { parent: full.slice(0, at), child: full.slice(at + GROUP_SEP.length), full: full };
}

// Parents in the order their first item appears; each with its own items and its
// children (also in order of first appearance).
function buildGroupTree(items) {
  const parents = new Map();
  for (const it of items) {
    const g = parseGroup(it.group);
    let node = parents.get(g.parent);
    if (!node) {
      node = { name: g.parent, items: [], children: new Map(), count: 0 };
      parents.set(g.parent, node);
    }
    node.count++;
    if (g.child === null) {
      node.items.push(it);
      continue;
    }
    let child = node.children.get(g.child);
    if (!child) {
      child = { name: g.child, full: g.full, items: [] };
      node.children.set(g.child, child);
    }
    child.items.push(it);
  }
  return Array.from(parents.values());
}

// Starred entries first; the order is otherwise kept.
function starredFirst(list, isStarred) {
  const on = [];
  const off = [];
  for (const x of list) (isStarred(x) ? on : off).push(x);
  return on.concat(off);
}

function groupStarred(name) {
  return Object.prototype.hasOwnProperty.call(state.groupMeta, name) && !!state.groupMeta[name];
}

// ---- Sorting ----------------------------------------------------------------------

let titleCollator = null;

function compareTitles(a, b) {
  if (titleCollator === null) {
    try {
      titleCollator = new Intl.Collator('zh-Hans-CN', { numeric: true, sensitivity: 'base' });
    } catch (e) {
      titleCollator = false;
    }
  }
  const x = String(a.title || '');
  const y = String(b.title || '');
  return titleCollator ? titleCollator.compare(x, y) : x.localeCompare(y);
}

// Compares the items by a time field, newest first for "desc". Each item's time is read
// once: a comparison that parsed both stored texts would parse them n log n times.
function byTime(items, field, dir) {
  const sign = dir === 'asc' ? 1 : -1;
  const times = new Map();
  for (const it of items) times.set(it, itemTime(it, field));
  return function (a, b) { return sign * (times.get(a) - times.get(b)); };
}

function byTitle(dir) {
  const sign = dir === 'desc' ? -1 : 1;
  return function (a, b) { return sign * compareTitles(a, b); };
}

function sortedItems(items) {
  const dir = state.sortDir;
  const list = items.slice();
  if (state.sortBy === 'title') return list.sort(byTitle(dir));
  if (state.sortBy === 'star') {
    const time = byTime(list, 'updatedAt', dir);
    return list.sort(function (a, b) { return (b.starred ? 1 : 0) - (a.starred ? 1 : 0) || time(a, b); });
  }
  return list.sort(byTime(list, state.sortBy === 'created' ? 'createdAt' : 'updatedAt', dir));
}

// Inside a group starred items always lead, whatever the direction.
function sortGroupItems(items) {
  const dir = state.sortDir;
  const gs = state.groupSort;
  const list = items.slice();
  const order = gs === 'title' ? byTitle(dir) : byTime(list, gs === 'created' ? 'createdAt' : 'updatedAt', dir);
  return list.sort(function (a, b) { return (b.starred ? 1 : 0) - (a.starred ? 1 : 0) || order(a, b); });
}

// ---- Rows -------------------------------------------------------------------------

function wasUpdated(it) {
  const updated = parseItemTime(it.updatedAt);
  if (updated === null) return false;
  const created = parseItemTime(it.createdAt);
  return created === null || updated - created > 2000;
}

function todoBadgeHtml(it) {
  const status = it.todoStatus || '';
  if (!TODO_BADGE[status]) return '';
  const due = it.dueAt ? String(it.dueAt) : '';
  const open = status !== 'done';
  let cls = 'todo-badge tb-' + status;
  let tip = TODO_LABELS[status];
  if (due) {
    const today = todayYmd();
    const overdue = open && due < today;
    if (overdue) cls += ' overdue';
    else if (open && due === today) cls += ' duetoday';
    tip += ' · ' + (overdue ? '逾期：' : '提醒：') + due;
  }
  return '<span class="' + cls + '" title="' + escapeHtml(tip) + '">' + TODO_BADGE[status] +
    (due && open ? ' · ' + escapeHtml(due) : '') + '</span>';
}

// The full time of a row's tooltip is written when the pointer first comes over it
// (timeTip): formatting two full times for every row of a long list would cost more
// than drawing the list.
const TIME_SPAN_OPEN = {
  createdAt: '<span class="p-time" data-field="createdAt">',
  updatedAt: '<span class="p-time p-upd" data-field="updatedAt">',
};

function timeSpan(prefix, it, field) {
  return TIME_SPAN_OPEN[field] + prefix + escapeHtml(fmtTime(it[field])) + '</span>';
}

function timeTip(span, it) {
  const field = span.getAttribute('data-field');
  return (field === 'updatedAt' ? '修改于 ' : '创建于 ') + fmtFull(it[field]);
}

const ROW_SEP = '<span class="p-sep">·</span>';

function rowTimesHtml(it) {
  const changed = wasUpdated(it);
  if (state.sortBy === 'updated') return changed ? timeSpan('改 ', it, 'updatedAt') : timeSpan('建 ', it, 'createdAt');
  return timeSpan('', it, 'createdAt') + (changed ? ROW_SEP + timeSpan('改 ', it, 'updatedAt') : '');
}

// What every row holds alike, written once. The list is one Tab stop: the row's buttons
// are for the pointer (the article has both).
const ROW_STAR_END = '" tabindex="-1" title="星标（右键或 Shift+点击换颜色）">★</button>';
const ROW_POS = '<span class="p-pos">上次看到</span>';
const ROW_DEL = '<button type="button" class="p-del" tabindex="-1" title="删除">×</button></div>';

function projectCardHtml(it) {
  const pos = hasPos(it.id);
  const active = it.id === state.activeId;
  const id = escapeHtml(it.id);
  const lang = it.lang || 'plaintext';
  let tags = '';
  for (const t of itemTags(it)) tags += '<span class="p-tag">#' + escapeHtml(t) + '</span>';
  return '<div class="project' + (active ? ' active' : '') + (pos ? ' has-pos' : '') + '" data-id="' + id + '" id="row-' + id +
      '" role="treeitem" aria-selected="' + active + '">' +
    '<div class="p-line"><button type="button" class="p-star' + (it.starred ? ' on" style="color:' + starColorOf(it.starColor) : '') +
      '" data-star="' + id + ROW_STAR_END + '<span class="p-title">' + escapeHtml(it.title) + '</span>' + (pos ? ROW_POS : '') + ROW_DEL +
    '<div class="p-meta">' + todoBadgeHtml(it) +
      '<i class="p-dot" style="background:' + langColor(lang) + '"></i><span class="p-lang">' + escapeHtml(lang) + '</span>' +
      ROW_SEP + rowTimesHtml(it) + (tags ? ROW_SEP + tags : '') +
    '</div></div>';
}

// ---- Drawing ------------------------------------------------------------------------

function renderTagBar() {
  const box = el('tags');
  if (!state.tags.length) {
    box.innerHTML = '<span class="side-empty">暂无标签</span>';
    return;
  }
  box.innerHTML = state.tags.map(function (t) {
    return '<button type="button" class="side-tag' + (state.activeTags.has(t.name) ? ' active' : '') + '" data-tag="' +
      escapeHtml(t.name) + '">#' + escapeHtml(t.name) + '<span class="side-count">' + t.count + '</span></button>';
  }).join('');
}

function renderLangBar() {
  el('langs').innerHTML = '<button type="button" class="side-lang' + (state.activeLang ? '' : ' active') + '" data-lang="">全部</button>' +
    state.langs.map(function (l) {
      return '<button type="button" class="side-lang' + (state.activeLang === l.name ? ' active' : '') + '" data-lang="' +
        escapeHtml(l.name) + '"><i class="p-dot" style="background:' + langColor(l.name) + '"></i>' + escapeHtml(langLabel(l.name)) +
        '<span class="side-count">' + l.count + '</span></button>';
    }).join('');
}

function scopeFilter(items) {
  const scope = state.sortGroup;
  if (scope.startsWith('p:')) {
    const name = scope.slice(2);
    return items.filter(function (it) { return parseGroup(it.group).parent === name; });
  }
  if (scope.startsWith('c:')) {
    const full = scope.slice(2);
    return items.filter(function (it) { return String(it.group || '') === full; });
  }
  return items;
}

function renderScopeOptions(tree) {
  const values = new Set(['']);
  let html = '<option value="">全部项目</option>';
  for (const p of tree) {
    values.add('p:' + p.name);
    html += '<optgroup label="' + escapeHtml(p.name) + '"><option value="' + escapeHtml('p:' + p.name) + '">▸ ' +
      escapeHtml(p.name) + '（整个分组）</option>';
    for (const c of p.children.values()) {
      values.add('c:' + c.full);
      html += '<option value="' + escapeHtml('c:' + c.full) + '">' + escapeHtml(c.name) + '</option>';
    }
    html += '</optgroup>';
  }
  if (!values.has(state.sortGroup)) state.sortGroup = '';
  const select = el('sort-scope');
  select.innerHTML = html;
  select.value = state.sortGroup;
}

function scopeTitle() {
  const scope = state.sortGroup;
  if (scope.startsWith('p:')) return scope.slice(2);
  if (scope.startsWith('c:')) {
    const parts = scope.slice(2).split(GROUP_SEP);
    return parts[parts.length - 1];
  }
  return '';
}

function sortDirText() {
  const desc = state.sortDir === 'desc';
  const dim = state.sortBy === 'group' ? state.groupSort : state.sortBy;
  if (dim === 'star') return desc ? '星标在前' : '星标在后';
  if (dim === 'title') return desc ? 'Z→A' : 'A→Z';
  return desc ? '最新优先' : '最早优先';
}

function updateSortUI(count) {
  const grouped = state.sortBy === 'group';
  el('sort-select').value = state.sortBy;
  el('group-sort').value = state.groupSort;
  const text = sortDirText();
  const dir = el('sort-dir');
  dir.textContent = (state.sortDir === 'desc' ? '↓ ' : '↑ ') + text;
  dir.title = (grouped ? '切换组内排序方向：' : '切换排序方向：') + text;
  el('sort-scope-bar').classList.toggle('show', !grouped);
  el('group-sort-bar').classList.toggle('show', grouped);
  el('btn-toggle-groups').hidden = !grouped;
  let title;
  if (grouped) title = '分组 groups' + (count ? ' · ' + count : '');
  else title = scopeTitle() ? scopeTitle() + ' · ' + count : '全部项目 ' + count;
  el('groups-title').textContent = title;
}

// Rows go in pieces of fifty that the browser lays out only when they come near
// the view (content-visibility), so a list of ten thousand rows costs little more
// than the rows on screen. A piece off screen takes the height of its rows as
// measured on one drawn row (rows are one height), so the list keeps its place.
const ROWS_PER_PIECE = 50;
let rowPitch = 50;

function measureRowPitch() {
  const row = el('groups').querySelector('.project');
  // One pixel of margin between neighbours (their margins collapse).
  if (row && row.offsetHeight > 0) rowPitch = row.offsetHeight + 1;
}

// Empty pieces for the rows; their items are kept in `parts`, in document order.
function rowsHtml(items, parts) {
  let html = '';
  for (let at = 0; at < items.length; at += ROWS_PER_PIECE) {
    const part = items.slice(at, at + ROWS_PER_PIECE);
    parts.push(part);
    html += '<div class="rows" style="contain-intrinsic-block-size:auto ' + (part.length * rowPitch + 1) + 'px"></div>';
  }
  return html;
}

// A group is an item of the tree, named by its name alone (not by all its rows), whose
// head shows it and whose body is the group of its rows and child groups.
function groupItemAttrs(name, collapsed) {
  return ' role="treeitem" aria-expanded="' + !collapsed + '" aria-label="' + escapeHtml(name) + '">';
}

// Folds a drawn group or opens it, as its item tells the tree.
function setGroupCollapsed(block, collapsed) {
  block.classList.toggle('collapsed', collapsed);
  block.setAttribute('aria-expanded', String(!collapsed));
}

function childBlockHtml(c, parts) {
  const collapsed = !isSearching() && state.collapsed.has(c.full);
  return '<div class="group' + (collapsed ? ' collapsed' : '') + '" data-group="' + escapeHtml(c.full) + '"' + groupItemAttrs(c.name, collapsed) +
    '<div class="group-head child-head" data-toggle="' + escapeHtml(c.full) + '"><span class="g-caret">▼</span>' +
      '<span class="g-name">' + escapeHtml(c.name) + '</span>' + groupStarHtml('child', c.full) +
      '<span class="g-count">' + c.items.length + '</span></div>' +
    '<div class="group-body" role="group">' + rowsHtml(sortGroupItems(c.items), parts) + '</div></div>';
}

function parentBlockHtml(p, parts) {
  const collapsed = !isSearching() && state.collapsedParents.has(p.name);
  const children = starredFirst(Array.from(p.children.values()), function (c) { return groupStarred(c.full); });
  return '<div class="group-root' + (collapsed ? ' collapsed' : '') + '" data-parent="' + escapeHtml(p.name) + '"' + groupItemAttrs(p.name, collapsed) +
    '<div class="group-head parent-head" data-parent-toggle="' + escapeHtml(p.name) + '"><span class="g-caret">▼</span>' +
      '<span class="g-name">' + escapeHtml(p.name) + '</span>' + groupStarHtml('parent', p.name) +
      '<span class="g-count">' + p.count + '</span></div>' +
    '<div class="group-body parent-body" role="group">' +
      (p.items.length ? '<div class="group-body parent-leaf">' + rowsHtml(sortGroupItems(p.items), parts) + '</div>' : '') +
      children.map(function (c) { return childBlockHtml(c, parts); }).join('') + '</div></div>';
}

function groupStarHtml(level, name) {
  const on = groupStarred(name);
  return '<button type="button" class="g-star' + (on ? ' on" style="color:' + starColorOf(state.groupMeta[name]) : '') +
    '" data-gstar-' + level + '="' + escapeHtml(name) + '" tabindex="-1" title="分组星标（右键或 Shift+点击换颜色）">★</button>';
}

// The frame of the list (group heads, empty pieces) is drawn at once; the pieces are
// filled, as many as reach past the view at once and the rest on later turns of the
// event loop, so that typing in the search box stays fluid. A newer drawing abandons
// the filling of an older one.
const PAINT_FIRST_ROWS = 300;
const PAINT_BATCH_ROWS = 1000;
let paintRun = 0;
let paintRest = null;

// The next pieces on the next turn of the event loop: a chain of timers would wait some
// milliseconds more at each turn from the fifth on. A newer drawing's step takes the
// place of an older one's.
const pieceTurns = new MessageChannel();
let pieceStep = null;
pieceTurns.port1.onmessage = function () {
  const step = pieceStep;
  pieceStep = null;
  if (step) step();
};

function onNextTurn(step) {
  pieceStep = step;
  pieceTurns.port2.postMessage(null);
}

function paintList(box, html, parts) {
  const run = ++paintRun;
  const top = box.scrollTop;
  box.innerHTML = html;
  const slots = Array.from(box.getElementsByClassName('rows'));
  let i = 0;
  const fill = function (limit) {
    for (let n = 0; i < slots.length && n < limit; i++) {
      slots[i].innerHTML = parts[i].map(projectCardHtml).join('');
      n += parts[i].length;
    }
  };
  fill(Math.max(PAINT_FIRST_ROWS, Math.ceil((top + box.clientHeight) / rowPitch) + 20));
  box.scrollTop = top;
  measureRowPitch();
  const step = function () {
    if (run !== paintRun || i >= slots.length) return;
    fill(PAINT_BATCH_ROWS);
    if (i < slots.length) onNextTurn(step);
    else paintRest = null;
  };
  paintRest = i < slots.length ? step : null;
  if (paintRest) onNextTurn(step);
}

// Fills what is still pending at once (before looking a row up, say).
function finishSidebarPaint() {
  while (paintRest) paintRest();
}

// Brings a row into the list's view (its piece of the list may still be pending).
function revealRow(id) {
  finishSidebarPaint();
  const row = el('groups').querySelector('.project[data-id="' + CSS.escape(id) + '"]');
  if (row) row.scrollIntoView({ block: 'nearest' });
}

function renderSidebar() {
  renderTagBar();
  renderLangBar();
  const filtered = filterItems();
  const tree = buildGroupTree(filtered);
  renderScopeOptions(tree);
  const grouped = state.sortBy === 'group';
  const shown = grouped ? filtered : scopeFilter(filtered);
  updateSortUI(shown.length);
  updateToggleAll(tree);
  el('stat-total').textContent = state.items.length + ' 项目';
  el('stat-snippets').textContent = shown.length + ' 显示';
  const parts = [];
  let html;
  if (!shown.length) html = '<div class="side-empty">无匹配项目</div>';
  else if (!grouped) html = '<div class="flat-projects">' + rowsHtml(sortedItems(shown), parts) + '</div>';
  else {
    const parents = starredFirst(tree, function (p) { return groupStarred(p.name); });
    html = parents.map(function (p) { return parentBlockHtml(p, parts); }).join('');
  }
  paintList(el('groups'), html, parts);
  repaintCursor();
}

// Redraws one row in place (the open article changed, say), without the list.
function refreshRow(id) {
  if (!id) return;
  const row = el('groups').querySelector('.project[data-id="' + CSS.escape(id) + '"]');
  const it = state.items.find(function (x) { return x.id === id; });
  if (row && it) row.outerHTML = projectCardHtml(it);
  repaintCursor();
}
