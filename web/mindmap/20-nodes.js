// The records a drawing shows: all, or the focused group's (with whole fork families),
// and the text a drawn node is searched by.
/* global BY_ID, DIRECT, NODES, splitGroup, state */

function currentNodes() {
  let list = NODES;
  if (state.FOCUS) {
    const [p, c] = splitGroup(state.FOCUS);
    list = NODES.filter((it) => it.parent === p && (!c || it.child === c));
    if (state.MODE === 'fork' && list.length) list = withForkRelatives(list);
    if (state.MODE === 'group') list = list.map((it) => ({ ...it, parent: it.child || DIRECT, child: null }));
  }
  return list;
}

// A focused fork map keeps whole families: sources and copies from other groups join.
function withForkRelatives(list) {
  const inSet = new Set(list.map((it) => it.id));
  const sources = new Set(list.map((it) => it.forkOf).filter((id) => id != null));
  for (let grew = true; grew;) {
    grew = false;
    for (const it of NODES) {
      if (inSet.has(it.id) || !((it.forkOf != null && inSet.has(it.forkOf)) || sources.has(it.id))) continue;
      inSet.add(it.id);
      if (it.forkOf != null) sources.add(it.forkOf);
      grew = true;
    }
  }
  return NODES.filter((it) => inSet.has(it.id));
}

function palette(c) {
  const i = Number(c);
  return Number.isFinite(i) ? ((i % 6) + 6) % 6 : 0;
}

// The record's own group, also where a drilled-in map shows it one level up.
function searchText(it) {
  const r = BY_ID.get(it.id) || it;
  return [r.title, r.parent, r.child || '', (r.tags || []).join(' '), r.lang].join(' ').toLowerCase();
}
