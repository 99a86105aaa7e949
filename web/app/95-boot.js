// Boot: preferences first, then the snapshot, then drawing and binding. Runs once,
// when the script has loaded. Parts of the page that are not built yet are skipped
// by name, so their regions stay as the page draws them.

let searchTimer = null;

function bindSearch() {
  const box = el('search');
  const count = el('search-count');
  const apply = function () {
    state.search = box.value;
    if (typeof renderSidebar === 'function') renderSidebar();
    if (!box.value.trim()) {
      count.textContent = '';
    } else if (typeof filterItems === 'function') {
      const n = filterItems().length;
      count.textContent = n ? n + ' 项匹配' : '无匹配';
    }
  };
  box.addEventListener('input', function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(apply, 120);
  });
  box.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape' || !box.value || isComposingKey(ev)) return;
    // This Escape is spent on the search: it does not also leave edit mode.
    ev.stopPropagation();
    clearTimeout(searchTimer);
    box.value = '';
    apply();
  });
}

// What is stored in this browser, before anything is asked of the server.
function applyPreferences() {
  initTheme();
  initSide();
  el('btn-side').addEventListener('click', toggleSide);
  initRail();
  if (typeof initSort === 'function') initSort();
  if (typeof loadTodoFilter === 'function') loadTodoFilter();
  if (typeof applyTodoFilterUI === 'function') applyTodoFilterUI();
  if (typeof fillLangSelects === 'function') fillLangSelects();
}

function bindControls() {
  el('btn-cards').addEventListener('click', function () { location.href = cardsHref(); });
  if (typeof openNew === 'function') el('btn-new').addEventListener('click', openNew);
  if (typeof restoreSideTop === 'function') restoreSideTop();
  if (typeof bindSideSplit === 'function') bindSideSplit();
  if (typeof bindSidebar === 'function') bindSidebar();
  if (typeof bindEditor === 'function') bindEditor();
  if (typeof bindNewDialog === 'function') bindNewDialog();
  if (typeof bindDeleteDialog === 'function') bindDeleteDialog();
  if (typeof bindHistory === 'function') bindHistory();
  if (typeof bindAccount === 'function') bindAccount();
  bindModalBackdrops();
  bindViewer();
  if (typeof bindAnnotationUi === 'function') bindAnnotationUi();
  if (typeof bindAttachmentUi === 'function') bindAttachmentUi();
  if (typeof bindPickers === 'function') bindPickers();
  if (typeof onWorkspaceMouseUp === 'function') el('workspace').addEventListener('mouseup', onWorkspaceMouseUp);
  document.addEventListener('keydown', onShortcut);
  fillGroupLists();
}

async function init() {
  applyPreferences();
  let snap;
  try {
    snap = await api('list');
  } catch (err) {
    // A 401 has already left for the login page; otherwise the page stays empty.
    console.error('加载失败：' + err.message);
    return;
  }
  currentUser = snap.user || null;
  takeSnapshot(snap);
  state.pendingComments = Number(snap.pendingComments) || 0;
  renderUserChip();
  applyHash();
  if (typeof renderSidebar === 'function') renderSidebar();
  renderWorkspace();
  bindSearch();
  bindControls();
}

// Names that scripts and tests drive the page by; later parts hand over their own.
Object.assign(window, {
  state, api, el, escapeHtml, langLabel, fmtFull, countLines, toast, initTheme, renderWorkspace,
});

init();
