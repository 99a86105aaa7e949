// Skeleton, focus, collapsed branches and the links switch survive a reload.
/* global FOCUS0, K_MODE, K_VIEW, MM, MODES, NODES, state, store */

function saveView() {
  store.set(K_VIEW, JSON.stringify({ focus: state.FOCUS, collapsed: Array.from(state.COLLAPSED), links: state.LINKON }));
}

function validFocus(path) {
  return typeof path === 'string' && path !== '' && MM.groupNames(NODES).some((g) => g.full === path);
}

function readView() {
  const m = store.get(K_MODE);
  state.MODE = MODES.includes(m) ? m : 'group';
  const view = store.json(K_VIEW) || {};
  if (Array.isArray(view.collapsed)) state.COLLAPSED = new Set(view.collapsed.map(String));
  if (typeof view.links === 'boolean') state.LINKON = view.links;
  if (FOCUS0) {
    if (validFocus(FOCUS0)) state.FOCUS = FOCUS0;
  } else if (validFocus(view.focus)) {
    state.FOCUS = view.focus;
  }
}
