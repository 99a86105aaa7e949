// Boot: preferences first, then the snapshot, then drawing and binding. Runs once,
// when the script has loaded.
/* global api, API_OPTIONS, applyHash, applyTodoFilterUI, bindAccount, bindAnnotationUi, bindAttachmentUi,
  bindDeleteDialog, bindEditor, bindHistory, bindModalBackdrops, bindNewDialog, bindPickers, bindSidebar,
  bindSideSplit, bindViewer, cardsHref, currentUser, cursorToRow, EARLY_SNAPSHOT, el, fillGroupLists, fillLangSelects,
  filterItems, firstListedRow, initRail, initSide, initSort, initTheme, isComposingKey, isPlainObject, loadTodoFilter,
  onShortcut, onWorkspaceMouseUp, openFromSidebar, openNew, renderSidebar, renderUserChip, renderWorkspace,
  renderOrphanDrafts, restoreSideTop, sessionEnd, settleReply, state, takeSnapshot, toggleSide */

let searchTimer = null;

function bindSearch() {
  const box = el('search');
  const count = el('search-count');
  const apply = function () {
    state.search = box.value;
    renderSidebar();
    if (!box.value.trim()) {
      count.textContent = '';
    } else {
      const n = filterItems().length;
      count.textContent = n ? n + ' 项匹配' : '无匹配';
    }
  };
  box.addEventListener('input', function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(apply, 120);
  });
  box.addEventListener('keydown', function (ev) {
    if (isComposingKey(ev)) return;
    if (ev.key === 'Enter' || ev.key === 'ArrowDown') return onSearchHandOver(ev, apply);
    if (ev.key !== 'Escape' || !box.value) return;
    // This Escape is spent on the search: it does not also leave edit mode.
    ev.stopPropagation();
    clearTimeout(searchTimer);
    box.value = '';
    apply();
  });
}

// Enter opens the first hit and leaves the focus in the box; ↓ goes down to the list, on it.
function onSearchHandOver(ev, apply) {
  ev.preventDefault();
  clearTimeout(searchTimer);
  apply();
  const first = firstListedRow();
  if (!first) return;
  const id = first.getAttribute('data-id');
  if (ev.key === 'Enter') return openFromSidebar(id);
  cursorToRow(id);
  el('groups').focus();
}

// What is stored in this browser, before anything is asked of the server.
function applyPreferences() {
  initTheme();
  initSide();
  el('btn-side').addEventListener('click', toggleSide);
  initRail();
  initSort();
  loadTodoFilter();
  applyTodoFilterUI();
  fillLangSelects();
}

function bindControls() {
  el('btn-cards').addEventListener('click', function () { location.href = cardsHref(); });
  el('btn-new').addEventListener('click', openNew);
  restoreSideTop();
  bindSideSplit();
  bindSidebar();
  bindEditor();
  bindNewDialog();
  bindDeleteDialog();
  bindHistory();
  bindAccount();
  bindModalBackdrops();
  bindViewer();
  bindAnnotationUi();
  bindAttachmentUi();
  bindPickers();
  el('workspace').addEventListener('mouseup', onWorkspaceMouseUp);
  document.addEventListener('keydown', onShortcut);
  fillGroupLists();
}

// The snapshot that the page's head asked for as it started, when it came in whole and
// is this session's; null, and the boot asks for it as ever, otherwise. A login or a
// logout elsewhere meanwhile makes it another session's: the session's token now tells.
async function earlySnapshot() {
  const both = await Promise.all([EARLY_SNAPSHOT, api('meta').catch(function () { return null; })]);
  const early = both[0] || { status: 0, data: null };
  const now = both[1];
  const snap = early.data;
  // The page holds its early request for good: the reply is let go of, so that a
  // snapshot read anew later does not leave this one in memory.
  early.data = null;
  if (early.status !== 200 || !isPlainObject(snap) || snap.ok !== true) return null;
  const sameUser = !!now && isPlainObject(now.user) && isPlainObject(snap.user) && now.user.id === snap.user.id;
  if (!sameUser || !snap.csrf || now.csrf !== snap.csrf) return null;
  return settleReply(early.status, snap, API_OPTIONS);
}

async function init() {
  applyPreferences();
  let snap;
  try {
    snap = (await earlySnapshot()) || await api('list');
  } catch (err) {
    // A 401 has already left for the login page; otherwise the page stays empty.
    console.error('加载失败：' + err.message);
    return;
  }
  currentUser = snap.user || null;
  // Logged in: a session ended earlier is not this one.
  sessionEnd.clear();
  takeSnapshot(snap);
  state.pendingComments = Number(snap.pendingComments) || 0;
  renderUserChip();
  applyHash();
  renderSidebar();
  renderWorkspace();
  renderOrphanDrafts();
  bindSearch();
  bindControls();
}

init();
