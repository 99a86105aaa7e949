// A click on a node: expand or collapse, open its card, or drill into its group.
/* global BY_ID, clearPin, DIRECT, fit, openCard, render, saveView, select, SEP, setFocus, splitGroup, state,
  toast, toggleCollapse */

function onNodeClick(g, ev) {
  const key = g.dataset.key;
  if (key && g.classList.contains('collapsed')) {
    state.COLLAPSED.delete(key);
    saveView();
    render();
    fit(true);
    return;
  }
  if (key && ev.target.closest('.cntm')) {
    toggleCollapse(key);
    return;
  }
  if (g.dataset.id) {
    const it = BY_ID.get(g.dataset.id);
    if (!it) return;
    if (state.PIN_ID && state.PIN_ID !== it.id) clearPin();
    select(it.id);
    openCard(it);
    return;
  }
  if (g.dataset.branch === undefined) return;
  select('');
  const name = g.dataset.branch;
  if (state.MODE !== 'group') {
    toast('分组：' + name);
    return;
  }
  if (name === DIRECT) return;
  const l1 = g.classList.contains('level1');
  if (!state.FOCUS) setFocus(l1 ? name : g.dataset.parent + SEP + name);
  else if (splitGroup(state.FOCUS)[1] === '') setFocus(state.FOCUS + SEP + name);
}
