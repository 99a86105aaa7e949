// What clicks and keys on the board and its controls do.
/* global applyDensity, applyPanel, applyTheme, byId, cardLink, clearFilters, copyCard, declineNoteDraft, downloadCard,
  el, lsSet, openDiffModal, openForkModal, openNoteEditor, openStarPop, renderAll, renderBoard, renderLangs,
  renderSummary, renderTags, renderTree, restoreNoteDraft, scheduleFill, SORTS, state, toggleStar, view */

function onBoardClick(ev) {
  const node = ev.target.closest('.card');
  if (!node) return;
  const it = byId.get(node.dataset.id);
  if (!it) return;
  const act = ev.target.closest('[data-act]');
  if (act) {
    const what = act.dataset.act;
    if (what === 'star') {
      if (ev.shiftKey) openStarPop(act, it);
      else toggleStar(it);
    } else if (what === 'copy') {
      copyCard(it);
    } else if (what === 'download') {
      downloadCard(it);
    } else if (what === 'fork') {
      openForkModal(it);
    } else if (what === 'note') {
      openNoteEditor(it, act);
    } else if (what === 'diff') {
      openDiffModal(it.id);
    } else if (what === 'draft-restore') {
      restoreNoteDraft(it, node, act);
    } else if (what === 'draft-drop') {
      declineNoteDraft(it, act);
    }
    return;
  }
  // Links, the note editor, a kept note's offer and the fork lines do their own thing.
  if (ev.target.closest('a, .note-editor, .card-draft, .card-fork, .card-acts')) return;
  location.href = cardLink(it);
}

function onBoardContextMenu(ev) {
  const star = ev.target.closest('[data-act="star"]');
  const node = star && star.closest('.card');
  const it = node && byId.get(node.dataset.id);
  if (!it) return;
  ev.preventDefault();
  openStarPop(star, it);
}

function toggleIn(set, value) {
  if (set.has(value)) set.delete(value);
  else set.add(value);
}

function onFilterClick(ev) {
  const t = ev.target;
  const caret = t.closest('[data-caret]');
  const group = t.closest('[data-group]');
  const lang = t.closest('[data-lang]');
  const tag = t.closest('[data-tag]');
  if (caret) {
    toggleIn(state.collapsedParents, caret.dataset.caret);
    lsSet('board.tree', JSON.stringify(Array.from(state.collapsedParents)));
    renderTree();
    return;
  }
  if (group) {
    toggleIn(state.activeGroups, group.dataset.group);
    renderTree();
  } else if (lang) {
    const name = lang.dataset.lang;
    state.activeLang = !name || state.activeLang === name ? null : name;
    renderLangs();
  } else if (tag) {
    toggleIn(state.activeTags, tag.dataset.tag);
    renderTags();
  } else {
    return;
  }
  renderSummary();
  renderBoard();
}

let searchTimer = null;

function bindSearch() {
  const box = el('search');
  const apply = function () {
    state.search = box.value;
    renderBoard();
  };
  box.addEventListener('input', function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(apply, 120);
  });
  box.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape' || !box.value) return;
    clearTimeout(searchTimer);
    box.value = '';
    apply();
  });
}

function onKey(ev) {
  if (ev.key !== '/' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
  const tag = (document.activeElement && document.activeElement.tagName) || '';
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || document.querySelector('.overlay')) return;
  ev.preventDefault();
  el('search').focus();
}

function bindControls() {
  el('theme-select').addEventListener('change', function (ev) { applyTheme(ev.target.value); });
  el('density-select').addEventListener('change', function (ev) {
    applyDensity(ev.target.value);
    renderBoard(true);
  });
  el('sort-select').addEventListener('change', function (ev) {
    state.sortBy = SORTS.includes(ev.target.value) ? ev.target.value : 'updated';
    lsSet('board', JSON.stringify({ by: state.sortBy }));
    renderBoard();
  });
  el('fb-toggle').addEventListener('click', function () { applyPanel(!state.panelCollapsed); });
  el('fb-body').addEventListener('click', onFilterClick);
  el('note-only-check').addEventListener('change', function (ev) {
    state.noteOnly = ev.target.checked;
    renderSummary();
    renderBoard();
  });
  el('btn-clear').addEventListener('click', function () {
    clearFilters();
    renderAll();
  });
  const board = el('board');
  board.addEventListener('click', onBoardClick);
  board.addEventListener('contextmenu', onBoardContextMenu);
  const fill = function () { scheduleFill(view); };
  board.addEventListener('scroll', fill, { passive: true });
  window.addEventListener('resize', fill);
  document.addEventListener('keydown', onKey);
  bindSearch();
}
