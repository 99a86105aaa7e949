// Drawing: the layout of the current records, its edges and cross links, and the
// index of what was drawn.
/* global applyTransform, BY_ID, currentNodes, drawNode, el, escapeHtml, MM, paintPin, paintSearch,
  paintSelection, palette, state, viewRect, writeStats */

function render() {
  const tree = MM.buildTree(currentNodes(), state.MODE, {
    rootName: state.FOCUS || undefined,
    flat: !!state.FOCUS,
    collapsed: state.COLLAPSED,
  });
  state.TREE = tree;
  state.CUR = MM.layout(tree, state.MODE);
  state.renders++;
  writeStats(state.CUR);
  draw();
  applyTransform();
}

// The page holds only what lies within one view's size around the view, so a
// map of thousands of snippets draws and pans as lightly as a small one. The
// window is drawn again once the view leaves it.
function draw() {
  const map = state.CUR;
  const tree = state.TREE;
  const v = viewRect();
  const w = v.x1 - v.x0;
  const h = v.y1 - v.y0;
  const win = { x0: v.x0 - w, y0: v.y0 - h, x1: v.x1 + w, y1: v.y1 + h };
  state.WIN = win;
  state.BFOCUS = null;
  const meets = (b) => b.x1 >= win.x0 && b.x0 <= win.x1 && b.y1 >= win.y0 && b.y0 <= win.y1;

  const edges = [];
  for (const e of map.edges) {
    if (!meets({ x0: e.x1, x1: e.x2, y0: Math.min(e.y1, e.y2), y1: Math.max(e.y1, e.y2) })) continue;
    edges.push('<path class="mm-edge k' + palette(e.color) + (e.kind === 'trunk' ? ' trunk' : '') + '" data-c="' +
      e.color + '" d="' + MM.edgePath(e) + '"/>');
  }
  const cross = (l, out) => {
    const a = map.pos[l.a];
    const b = map.pos[l.b];
    return a && b && meets(crossBox(a, b, out)) ? [a, b] : null;
  };
  for (const l of tree.tagLinks) {
    const ends = cross(l, 46);
    if (ends) edges.push('<path class="mm-edge-tag" d="' + crossPath(ends[0], ends[1], 46) + '"/>');
  }
  if (state.LINKON) {
    for (const l of tree.linkLinks) {
      const ends = cross(l, 30);
      if (ends) edges.push(articleLink(l, ends[0], ends[1]));
    }
  }
  el('edges').innerHTML = edges.join('');

  const parts = [];
  for (const n of map.nodes) if (meets({ x0: n.x, x1: n.x + n.w, y0: n.y, y1: n.y + n.h })) parts.push(drawNode(n));
  el('nodes').innerHTML = parts.join('');
  indexDrawn();
  paintSearch();
  paintPin();
  paintSelection();
}

function crossBox(a, b, out) {
  const right = Math.max(a.x + a.w, b.x + b.w) + out;
  return { x0: Math.min(a.x + a.w, b.x + b.w), x1: right, y0: Math.min(a.y, b.y), y1: Math.max(a.y + a.h, b.y + b.h) };
}

function crossPath(a, b, out) {
  const ax = a.x + a.w;
  const ay = a.y + a.h / 2;
  const bx = b.x + b.w;
  const by = b.y + b.h / 2;
  const mx = Math.max(ax, bx) + out;
  return 'M ' + ax + ' ' + ay + ' C ' + mx + ' ' + ay + ', ' + mx + ' ' + by + ', ' + bx + ' ' + by;
}

function arrowAt(p) {
  const x = p.x + p.w;
  const y = p.y + p.h / 2;
  return '<path class="mm-lnk-arr" d="M ' + x + ' ' + y + ' l 6.5 -3.2 l 0 6.4 z"/>';
}

function articleLink(l, a, b) {
  const title = (id) => (BY_ID.has(id) ? BY_ID.get(id).title : id);
  const tip = title(l.a) + (l.two ? ' ⇄ ' : ' → ') + title(l.b);
  return '<path class="mm-edge-lnk" d="' + crossPath(a, b, 30) + '"><title>' + escapeHtml(tip) + '</title></path>' +
    arrowAt(b) + (l.two ? arrowAt(a) : '');
}

function indexDrawn() {
  state.drawnById = new Map();
  state.drawnByC = new Map();
  state.uncoloured = [];
  for (const g of el('nodes').children) {
    if (g.dataset.id) state.drawnById.set(g.dataset.id, g);
    if (g.dataset.c !== undefined) addByC(g.dataset.c, g);
  }
  for (const e of el('edges').children) {
    if (e.dataset.c !== undefined) addByC(e.dataset.c, e);
    else state.uncoloured.push(e);
  }
}

function addByC(c, node) {
  if (!state.drawnByC.has(c)) state.drawnByC.set(c, []);
  state.drawnByC.get(c).push(node);
}
