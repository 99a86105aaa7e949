// The view transform: fitting, zooming, centring, and drawing again once the view
// leaves the drawn window.
/* global draw, el, state */

// The room a fitted map keeps around it.
const PAD = 46;

let transformQueued = false;
function applyTransform() {
  el('viewport').setAttribute('transform', 'translate(' + state.TX + ' ' + state.TY + ') scale(' + state.SCALE + ')');
  const v = viewRect();
  const win = state.WIN;
  if (state.CUR && !(win && v.x0 >= win.x0 && v.y0 >= win.y0 && v.x1 <= win.x1 && v.y1 <= win.y1)) draw();
}

// The stage's visible part in map coordinates.
function viewRect() {
  const s = stageSize();
  return {
    x0: -state.TX / state.SCALE,
    y0: -state.TY / state.SCALE,
    x1: (s.w - state.TX) / state.SCALE,
    y1: (s.h - state.TY) / state.SCALE,
  };
}

function queueTransform() {
  if (transformQueued) return;
  transformQueued = true;
  requestAnimationFrame(() => {
    transformQueued = false;
    applyTransform();
  });
}

function stageSize() {
  const r = el('stage').getBoundingClientRect();
  return { w: r.width, h: r.height };
}

function fit(keepScale) {
  const map = state.CUR;
  if (!map) return;
  const s = stageSize();
  if (!keepScale) {
    const scale = Math.min((s.w - 2 * PAD) / map.width, (s.h - 2 * PAD) / map.height);
    state.SCALE = Math.min(1.5, Math.max(0.16, scale));
  }
  state.TX = Math.max(PAD, (s.w - map.width * state.SCALE) / 2);
  state.TY = Math.max(PAD, (s.h - map.height * state.SCALE) / 2);
  applyTransform();
}

function zoomAt(x, y, factor) {
  const next = Math.min(3.2, Math.max(0.08, state.SCALE * factor));
  state.TX = x - ((x - state.TX) * next) / state.SCALE;
  state.TY = y - ((y - state.TY) * next) / state.SCALE;
  state.SCALE = next;
  queueTransform();
}

function zoomCentre(factor) {
  const s = stageSize();
  zoomAt(s.w / 2, s.h / 2, factor);
}

function centerOnId(id) {
  const p = state.CUR && state.CUR.pos[id];
  if (!p) return;
  const s = stageSize();
  state.TX = s.w / 2 - (p.x + p.w / 2) * state.SCALE;
  state.TY = s.h / 2 - (p.y + p.h / 2) * state.SCALE;
  applyTransform();
}
