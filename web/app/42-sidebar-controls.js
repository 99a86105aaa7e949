// What the sidebar does on a click, and its preferences: sort settings, the todo
// filter, collapsed groups and the height of the filter area.
/* global activeItem, bindRenameDialog, buildGroupTree, clamp, confirmDelete, cursorToRow, el, filterItems,
  groupStarred, isSearching, lsDel, lsGet, lsSet, onListFocus, onListKey, openRenameGroup, openStarPop,
  parseGroup, pickStarColor, refreshRow, renderSidebar, renderWorkspace, scheduleSaveGroups, setGroupCollapsed, state,
  timeTip, toggleStar, toggleTagFilter */

const SORT_MODES = ['group', 'created', 'updated', 'star', 'title'];
const GROUP_SORTS = ['star', 'updated', 'created', 'title'];
const TODO_STATES = ['todo', 'doing', 'done'];
const SIDE_TOP_MIN_PX = 46;

// ---- Sort settings and the todo filter ---------------------------------------------

function saveSort() {
  lsSet('sort', JSON.stringify({ by: state.sortBy, dir: state.sortDir, group: state.sortGroup, gsort: state.groupSort }));
}

// Each stored field is taken only when valid; the others keep their defaults.
function initSort() {
  let s = null;
  try {
    s = JSON.parse(lsGet('sort') || 'null');
  } catch (e) {
    s = null;
  }
  if (s && typeof s === 'object') {
    if (SORT_MODES.includes(s.by)) state.sortBy = s.by;
    if (s.dir === 'asc' || s.dir === 'desc') state.sortDir = s.dir;
    if (typeof s.group === 'string') state.sortGroup = s.group;
    if (GROUP_SORTS.includes(s.gsort)) state.groupSort = s.gsort;
  }
  const change = function (apply) {
    return function (ev) {
      apply(ev.target.value);
      saveSort();
      renderSidebar();
    };
  };
  el('sort-select').addEventListener('change', change(function (v) { if (SORT_MODES.includes(v)) state.sortBy = v; }));
  el('group-sort').addEventListener('change', change(function (v) { if (GROUP_SORTS.includes(v)) state.groupSort = v; }));
  el('sort-scope').addEventListener('change', change(function (v) { state.sortGroup = v; }));
  el('sort-dir').addEventListener('click', function () {
    state.sortDir = state.sortDir === 'desc' ? 'asc' : 'desc';
    saveSort();
    renderSidebar();
  });
}

function loadTodoFilter() {
  const v = lsGet('todoFilter');
  state.todoFilter = TODO_STATES.includes(v) ? v : '';
}

function applyTodoFilterUI() {
  el('todo-filter').querySelectorAll('.tf-btn').forEach(function (btn) {
    btn.classList.toggle('on', btn.getAttribute('data-tf') === state.todoFilter);
  });
  el('tf-clear').hidden = !state.todoFilter;
}

function setTodoFilter(value) {
  state.todoFilter = value;
  lsSet('todoFilter', value);
  applyTodoFilterUI();
  renderSidebar();
}

// ---- Collapsing ------------------------------------------------------------------------

function toggleSet(set, key) {
  if (set.has(key)) set.delete(key);
  else set.add(key);
}

// The open article's groups stay open when everything else is folded away.
function keptGroups() {
  const it = activeItem();
  if (!it) return { parent: null, child: null };
  const g = parseGroup(it.group);
  return { parent: g.parent, child: g.child === null ? null : g.full };
}

function foldTargets(tree) {
  const kept = keptGroups();
  return tree.filter(function (p) { return p.name !== kept.parent; });
}

function updateToggleAll(tree) {
  const btn = el('btn-toggle-groups');
  const targets = foldTargets(tree);
  btn.disabled = true;
  if (!tree.length) btn.textContent = '无分组';
  else if (!targets.length) btn.textContent = '已展开';
  else {
    btn.disabled = false;
    btn.textContent = targets.every(function (p) { return state.collapsedParents.has(p.name); }) ? '全部展开' : '全部收起';
  }
}

function toggleAllGroups() {
  const tree = buildGroupTree(filterItems());
  const targets = foldTargets(tree);
  if (targets.every(function (p) { return state.collapsedParents.has(p.name); })) {
    state.collapsedParents.clear();
    state.collapsed.clear();
  } else {
    const kept = keptGroups();
    for (const p of tree) {
      if (p.name === kept.parent) state.collapsedParents.delete(p.name);
      else state.collapsedParents.add(p.name);
      for (const c of p.children.values()) {
        if (c.full === kept.child) state.collapsed.delete(c.full);
        else state.collapsed.add(c.full);
      }
    }
  }
  renderSidebar();
}

// ---- Stars -------------------------------------------------------------------------------

function setGroupStar(name, color) {
  if (color) state.groupMeta[name] = color;
  else delete state.groupMeta[name];
  scheduleSaveGroups();
  renderSidebar();
}

function pickGroupColor(name, anchor) {
  openStarPop(anchor, state.groupMeta[name], function (key) { setGroupStar(name, key || null); });
}

function groupStarName(btn) {
  return btn.hasAttribute('data-gstar-parent') ? btn.getAttribute('data-gstar-parent') : btn.getAttribute('data-gstar-child');
}

function itemById(id) {
  return state.items.find(function (x) { return x.id === id; }) || null;
}

// ---- Opening an article -------------------------------------------------------------

// Only the rows that change are drawn again: the one left (it may now carry a
// reading position) and the one opened.
function openFromSidebar(id) {
  const before = state.activeId;
  state.activeId = id;
  cursorToRow(id);
  renderWorkspace();
  refreshRow(before);
  refreshRow(id);
  updateToggleAll(buildGroupTree(filterItems()));
}

// ---- Events of the list, bound once on its container ----------------------------------

function onGroupsClick(ev) {
  const t = ev.target;
  const star = t.closest('[data-star]');
  if (star) {
    const it = itemById(star.getAttribute('data-star'));
    if (!it) return;
    if (ev.shiftKey) pickStarColor(it, star);
    else toggleStar(it);
    return;
  }
  const gstar = t.closest('.g-star');
  if (gstar) {
    const name = groupStarName(gstar);
    if (ev.shiftKey) pickGroupColor(name, gstar);
    else setGroupStar(name, groupStarred(name) ? null : 'gold');
    return;
  }
  const del = t.closest('.p-del');
  if (del) {
    confirmDelete(del.closest('.project').getAttribute('data-id'));
    return;
  }
  const row = t.closest('.project');
  if (row) {
    openFromSidebar(row.getAttribute('data-id'));
    return;
  }
  const parentHead = t.closest('[data-parent-toggle]');
  if (parentHead) {
    toggleHead(parentHead, state.collapsedParents, parentHead.getAttribute('data-parent-toggle'));
    updateToggleAll(buildGroupTree(filterItems()));
    return;
  }
  const childHead = t.closest('[data-toggle]');
  if (childHead) toggleHead(childHead, state.collapsed, childHead.getAttribute('data-toggle'));
}

// A click on a group's head folds or opens it (while searching, everything stays open).
function toggleHead(head, set, name) {
  toggleSet(set, name);
  setGroupCollapsed(head.parentNode, !isSearching() && set.has(name));
}

function onGroupsContextMenu(ev) {
  const t = ev.target;
  const star = t.closest('[data-star]');
  if (star) {
    ev.preventDefault();
    const it = itemById(star.getAttribute('data-star'));
    if (it) pickStarColor(it, star);
    return;
  }
  const gstar = t.closest('.g-star');
  if (gstar) {
    ev.preventDefault();
    pickGroupColor(groupStarName(gstar), gstar);
    return;
  }
  const head = t.closest('.group-head');
  if (head) {
    ev.preventDefault();
    openRenameGroup(head.hasAttribute('data-parent-toggle') ? head.getAttribute('data-parent-toggle') : head.getAttribute('data-toggle'));
  }
}

function onFilterClick(ev) {
  const tag = ev.target.closest('.side-tag');
  if (tag) {
    toggleTagFilter(tag.getAttribute('data-tag'));
    return;
  }
  const lang = ev.target.closest('.side-lang');
  if (lang) {
    const name = lang.getAttribute('data-lang');
    state.activeLang = !name || state.activeLang === name ? null : name;
    renderSidebar();
    return;
  }
  const tf = ev.target.closest('.tf-btn');
  if (tf) {
    const v = tf.getAttribute('data-tf');
    setTodoFilter(state.todoFilter === v ? '' : v);
  }
}

// ---- The filter area's height ----------------------------------------------------------

function restoreSideTop() {
  const h = parseInt(lsGet('sideTop'), 10);
  if (h > 0) el('side-top').style.height = h + 'px';
}

function bindSideSplit() {
  const split = el('side-split');
  const top = el('side-top');
  const sidebar = top.parentNode;
  split.addEventListener('pointerdown', function (ev) {
    if (ev.button !== 0) return;
    ev.preventDefault();
    const startY = ev.clientY;
    const startH = top.getBoundingClientRect().height;
    const max = Math.max(SIDE_TOP_MIN_PX, sidebar.clientHeight - 140);
    let height = Math.round(startH);
    document.body.classList.add('side-resizing');
    const move = function (e) {
      height = Math.round(clamp(startH + e.clientY - startY, SIDE_TOP_MIN_PX, max));
      top.style.height = height + 'px';
    };
    const end = function () {
      split.removeEventListener('pointermove', move);
      split.removeEventListener('pointerup', end);
      split.removeEventListener('pointercancel', end);
      document.body.classList.remove('side-resizing');
      if (height > 0 && height < sidebar.clientHeight - 130) lsSet('sideTop', String(height));
      else lsDel('sideTop');
    };
    split.setPointerCapture(ev.pointerId);
    split.addEventListener('pointermove', move);
    split.addEventListener('pointerup', end);
    split.addEventListener('pointercancel', end);
  });
  split.addEventListener('dblclick', function () {
    top.style.height = '';
    lsDel('sideTop');
  });
}

function onGroupsPointerOver(ev) {
  const span = ev.target.closest('.p-time');
  if (!span || span.title) return;
  const it = itemById(span.closest('.project').getAttribute('data-id'));
  if (it) span.title = timeTip(span, it);
}

function bindSidebar() {
  const groups = el('groups');
  groups.addEventListener('mouseover', onGroupsPointerOver);
  groups.addEventListener('click', onGroupsClick);
  groups.addEventListener('contextmenu', onGroupsContextMenu);
  groups.addEventListener('focus', function () { onListFocus(state.activeId); });
  groups.addEventListener('keydown', onListKey);
  el('side-top').addEventListener('click', onFilterClick);
  el('tf-clear').addEventListener('click', function () { setTodoFilter(''); });
  el('btn-toggle-groups').addEventListener('click', toggleAllGroups);
  bindRenameDialog();
}
