// Searching the records and marking the hits.
/* global centerOnId, el, NODES, state */

function keyword() {
  return el('q').value.trim().toLowerCase();
}

function applySearch() {
  const kw = keyword();
  el('qclr').hidden = !kw;
  state.hitIdx = -1;
  if (!kw) {
    state.HITS = [];
  } else {
    state.HITS = NODES.filter((it) =>
      [it.title, it.parent, it.child || '', (it.tags || []).join(' '), it.lang, it.excerpt].join(' ').toLowerCase().includes(kw),
    ).map((it) => it.id);
  }
  el('qcnt').textContent = kw ? (state.HITS.length ? state.HITS.length + ' 命中' : '无命中') : '';
  paintSearch();
}

// Classes are set with toggle only: remove() rewrites the attribute even when the
// class is absent, and every rewrite restyles the node.
function paintSearch() {
  const kw = keyword();
  const hits = new Set(kw ? state.HITS : []);
  for (const g of el('nodes').children) {
    let hit = false;
    let dim = false;
    if (kw && g.dataset.id) {
      hit = hits.has(g.dataset.id);
      dim = !hit;
    } else if (kw && g.dataset.branch !== undefined) {
      dim = hits.size === 0 && !g.dataset.branch.toLowerCase().includes(kw);
    }
    g.classList.toggle('hit', hit);
    g.classList.toggle('dim', dim);
  }
  for (const e of el('edges').children) e.classList.toggle('dim', !!kw);
}

function nextHit() {
  const placed = state.HITS.filter((id) => state.CUR.pos[id]);
  if (!placed.length) return;
  state.hitIdx = (state.hitIdx + 1) % placed.length;
  const id = placed[state.hitIdx];
  centerOnId(id);
  const g = state.drawnById.get(id);
  if (g) {
    g.classList.add('glow');
    setTimeout(() => g.classList.remove('glow'), 900);
  }
  el('qcnt').textContent = state.hitIdx + 1 + '/' + placed.length + ' 命中';
}
