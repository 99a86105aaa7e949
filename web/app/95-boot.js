// Boot: bind the shell, then draw. Runs once, when the script has loaded.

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
    if (ev.key !== 'Escape' || !box.value) return;
    clearTimeout(searchTimer);
    box.value = '';
    apply();
  });
}

function init() {
  initTheme();
  initSide();
  el('btn-side').addEventListener('click', toggleSide);
  initRail();
  el('btn-cards').addEventListener('click', function () { location.href = cardsHref(); });
  applyHash();
  renderWorkspace();
  bindSearch();
  bindModalBackdrops();
  bindViewer();
  document.addEventListener('keydown', onShortcut);
  fillGroupLists();
}

// Names that scripts and tests drive the page by.
Object.assign(window, {
  state, el, escapeHtml, langLabel, fmtFull, toast, initTheme, renderWorkspace,
});

init();
