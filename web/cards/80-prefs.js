// Theme, density and the filter panel: applied, shown and stored; the stored sort and
// tree at start.
/* global DENSITIES, el, lsGet, lsJSON, lsSet, SORTS, state, THEMES */

function applyTheme(name) {
  if (!THEMES.includes(name)) name = 'terminal';
  document.documentElement.setAttribute('data-theme', name);
  el('theme-select').value = name;
  lsSet('theme', name);
}

function applyDensity(name) {
  if (!DENSITIES.includes(name)) name = 'cosy';
  state.density = name;
  document.body.setAttribute('data-density', name);
  el('density-select').value = name;
  lsSet('board.density', name);
}

function applyPanel(collapsed) {
  state.panelCollapsed = collapsed;
  el('filterbar').classList.toggle('collapsed', collapsed);
  el('fb-body').hidden = collapsed;
  el('fb-toggle-text').textContent = collapsed ? '筛选' : '收起筛选';
  lsSet('board.panel', collapsed ? '1' : '0');
}

function restorePreferences() {
  applyTheme(lsGet('theme'));
  applyDensity(lsGet('board.density'));
  applyPanel(lsGet('board.panel') === '1');
  const sort = lsJSON('board');
  if (sort && typeof sort === 'object' && SORTS.includes(sort.by)) state.sortBy = sort.by;
  el('sort-select').value = state.sortBy;
  const tree = lsJSON('board.tree');
  if (Array.isArray(tree)) {
    state.collapsedParents = new Set(tree.filter(function (n) { return typeof n === 'string'; }));
  }
}
