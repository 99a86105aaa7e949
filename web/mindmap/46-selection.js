// The selected node, and the mark of an article reached from the address.
/* global BY_ID, centerOnId, currentNodes, el, hint, openCard, paintSearch, pointTopLinks, render, saveView,
  showFocusButtons, state */

function paintSelection() {
  for (const g of el('nodes').querySelectorAll('.sel')) g.classList.remove('sel');
  const g = state.SEL_ID && state.drawnById.get(state.SEL_ID);
  if (g) g.classList.add('sel');
}

function select(id) {
  state.SEL_ID = id || '';
  paintSelection();
}

function paintPin() {
  if (!state.PIN_ID) return;
  for (const g of el('nodes').children) {
    const pinned = g.dataset.id === state.PIN_ID;
    g.classList.toggle('pin', pinned);
    if (!pinned && g.dataset.branch === undefined && !g.dataset.root) g.classList.add('dim');
  }
  for (const e of el('edges').children) e.classList.add('dim');
}

function clearPin() {
  if (!state.PIN_ID) return;
  state.PIN_ID = '';
  for (const g of el('nodes').querySelectorAll('.pin')) g.classList.remove('pin');
  paintSearch();
  pointTopLinks(null);
}

function focusArticle(id) {
  const it = BY_ID.get(id);
  if (!it) {
    hint('这篇文章不在当前导图里');
    return;
  }
  if (state.FOCUS && !currentNodes().some((x) => x.id === id)) {
    state.FOCUS = '';
    showFocusButtons();
    el('focus-sel').value = '';
    saveView();
    render();
  }
  if (!state.CUR.pos[id] && state.COLLAPSED.size) {
    state.COLLAPSED.clear();
    saveView();
    render();
  }
  if (!state.CUR.pos[id]) return;
  state.PIN_ID = id;
  paintPin();
  select(id);
  centerOnId(id);
  openCard(it);
  hint('已定位到《' + it.title + '》· 重新搜索或按 Esc 取消高亮');
}
