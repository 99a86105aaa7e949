// The canvas: panning, clicks and double clicks, the wheel, hovering.
/* global el, fit, focusBranch, onNodeClick, queueTransform, select, state, toggleCollapse, unfocusBranch,
  zoomAt */

function bindCanvas() {
  const svg = el('map');
  let pan = null;
  let moved = false;
  // The first click of a pair, and how many redraws had happened after it.
  let lastClick = null;
  svg.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || ev.target.closest('.mm-node')) return;
    pan = { x0: ev.clientX, y0: ev.clientY, x: ev.clientX, y: ev.clientY };
    moved = false;
    svg.setPointerCapture(ev.pointerId);
    svg.classList.add('dragging');
  });
  svg.addEventListener('pointermove', (ev) => {
    if (!pan) return;
    state.TX += ev.clientX - pan.x;
    state.TY += ev.clientY - pan.y;
    pan.x = ev.clientX;
    pan.y = ev.clientY;
    moved = moved || Math.abs(pan.x - pan.x0) + Math.abs(pan.y - pan.y0) > 3;
    queueTransform();
  });
  const endPan = () => {
    pan = null;
    svg.classList.remove('dragging');
  };
  svg.addEventListener('pointerup', endPan);
  svg.addEventListener('pointercancel', endPan);
  svg.addEventListener('click', (ev) => {
    const g = ev.target.closest('.mm-node');
    if (!g) {
      if (!moved) select('');
      return;
    }
    // The second click of a double click folds the branch when the first one left
    // the map as it was; it never starts another action.
    if (ev.detail >= 2 && lastClick) {
      const same = lastClick.g === g && lastClick.renders === state.renders;
      lastClick = null;
      if (same && g.dataset.key && !ev.target.closest('.cntm')) toggleCollapse(g.dataset.key);
      return;
    }
    onNodeClick(g, ev);
    lastClick = { g, renders: state.renders };
  });
  svg.addEventListener('dblclick', (ev) => {
    if (!ev.target.closest('.mm-node')) fit();
  });
  svg.addEventListener('wheel', (ev) => {
    ev.preventDefault();
    const r = svg.getBoundingClientRect();
    zoomAt(ev.clientX - r.left, ev.clientY - r.top, ev.deltaY < 0 ? 1.12 : 1 / 1.12);
  }, { passive: false });
  const layer = el('nodes');
  layer.addEventListener('mouseover', (ev) => {
    const g = ev.target.closest('.mm-node');
    if (g && g.dataset.c !== undefined) focusBranch(g.dataset.c);
  });
  layer.addEventListener('mouseleave', unfocusBranch);
}
