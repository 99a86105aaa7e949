// The mind-map page: draws the node records the server embedded (NODES and the
// other constants before this script) with MMCore, and writes through the action API.
(function () {
  'use strict';

  const MM = window.MMCore;
  const MODES = ['group', 'tag', 'lang', 'fork'];
  const K_MODE = 'tarnwick.mindmap.mode';
  const K_VIEW = 'tarnwick.mindmap.view';
  const K_THEME = 'tarnwick.dict.theme';
  const PAD = 46;
  const DIRECT = '(直属)';
  const MODE_HINT = {
    tag: '点节点看详情；紫虚线=同标签，灰虚线=文章互链；点计数可折叠',
    fork: '一级是所在分组；圆角卡片是派生源头，右边是它的派生；点分组可下钻',
    group: '点分组卡片下钻 · 点右侧计数折叠/展开这一支 · n/m 是待办完成度（✓=全部完成）',
    lang: '滚轮缩放 · 空白拖动平移 · 双击空白适应屏幕 · 点节点驻留选中，信息卡可拖',
  };
  const LEVEL1_WORD = { tag: '标签', lang: '语言' };
  const TODO_PILL = { todo: '◐ 待办', doing: '◑ 进行中', done: '● 已完成' };
  const TOP_LINKS = {
    'btn-dict': ['/dictionary.php', '回到字典总览（列表视角）'],
    'btn-board': ['/index.php?p=cards', '卡片看板：按列表 / 时间线翻全部片段'],
    'btn-home': ['/index.php', '返回主应用'],
  };

  // The one state object of the page.
  const state = {
    MODE: 'group',
    FOCUS: '',
    COLLAPSED: new Set(),
    LINKON: true,
    CUR: null,
    // the tree of the last layout (for its cross links) and the part of the map in the page
    TREE: null,
    WIN: null,
    // view transform
    SCALE: 1,
    TX: 0,
    TY: 0,
    // search, hover, selection, detail card
    HITS: [],
    hitIdx: -1,
    BFOCUS: null,
    SEL_ID: '',
    PIN_ID: '',
    CARD_IT: null,
    CARD_POS: null,
    // drawn node groups: by identifier, and by branch colour for hover fading
    drawnById: new Map(),
    drawnByC: new Map(),
    uncoloured: [],
    renders: 0,
    // the snippet objects with content, read once when a link is first inserted
    fullItems: null,
    linkSource: null,
  };

  const BY_ID = new Map();
  for (const it of NODES) BY_ID.set(it.id, it);

  // ---- small helpers ----

  const el = (id) => document.getElementById(id);

  function esc(text) {
    return String(text == null ? '' : text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  function lsGet(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function lsSet(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (e) {
      // the preference is just not kept
    }
  }

  // The first n code points, with "…" when cut.
  function cut(text, n) {
    const chars = Array.from(String(text));
    return chars.length > n ? chars.slice(0, n).join('') + '…' : String(text);
  }

  function splitGroup(path) {
    const at = path.indexOf(SEP);
    return at < 0 ? [path, ''] : [path.slice(0, at), path.slice(at + SEP.length)];
  }

  function pathText(it, sep) {
    if (!it.parent) return '';
    return it.child ? it.parent + sep + it.child : it.parent;
  }

  // Shows a text in the toast or the hint bar for a while.
  function flash(id, text, ms) {
    const box = el(id);
    box.textContent = text;
    box.classList.add('show');
    clearTimeout(box.hideTimer);
    box.hideTimer = setTimeout(() => box.classList.remove('show'), ms);
  }
  const toast = (text) => flash('toast', text, 1500);
  const hint = (text) => flash('hintbar', text, 3600);

  async function api(action, body) {
    const init = { credentials: 'same-origin' };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers = { 'Content-Type': 'application/json', 'X-CSRF-Token': CSRF };
      init.body = JSON.stringify(body);
    }
    const res = await fetch('api.php?action=' + encodeURIComponent(action), init);
    let data = {};
    try {
      data = await res.json();
    } catch (e) {
      data = {};
    }
    if (!data || typeof data !== 'object') data = {};
    if (!res.ok || data.ok !== true) throw new Error(data.error || 'HTTP ' + res.status);
    return data;
  }

  const reloadSoon = (ms) => setTimeout(() => location.reload(), ms);

  // ---- stored view ----

  function saveView() {
    lsSet(K_VIEW, JSON.stringify({ focus: state.FOCUS, collapsed: Array.from(state.COLLAPSED), links: state.LINKON }));
  }

  function validFocus(path) {
    return typeof path === 'string' && path !== '' && MM.groupNames(NODES).some((g) => g.full === path);
  }

  function readView() {
    const m = lsGet(K_MODE);
    state.MODE = MODES.includes(m) ? m : 'group';
    let view = {};
    try {
      view = JSON.parse(lsGet(K_VIEW) || '{}') || {};
    } catch (e) {
      view = {};
    }
    if (Array.isArray(view.collapsed)) state.COLLAPSED = new Set(view.collapsed.map(String));
    if (typeof view.links === 'boolean') state.LINKON = view.links;
    if (FOCUS0) {
      if (validFocus(FOCUS0)) state.FOCUS = FOCUS0;
    } else if (validFocus(view.focus)) {
      state.FOCUS = view.focus;
    }
  }

  // ---- what is drawn ----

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

  // ---- drawing ----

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
    return '<path class="mm-edge-lnk" d="' + crossPath(a, b, 30) + '"><title>' + esc(tip) + '</title></path>' +
      arrowAt(b) + (l.two ? arrowAt(a) : '');
  }

  // The record's own group, also where a drilled-in map shows it one level up.
  function searchText(it) {
    const r = BY_ID.get(it.id) || it;
    return [r.title, r.parent, r.child || '', (r.tags || []).join(' '), r.lang].join(' ').toLowerCase();
  }

  function drawNode(n) {
    if (n.kind === 'leaf') return drawLeaf(n);
    if (n.kind === 'root') return drawRoot(n);
    return drawBranch(n);
  }

  function drawLeaf(n) {
    const it = n.it;
    const k = palette(n.color);
    let cls = 'mm-node leaf k' + k;
    let tip = it.title;
    if (it.due && it.todo !== 'done') {
      const due = MM.dueState(it.due, TODAY, DUE_LIMIT);
      if (due === 'overdue') {
        cls += ' due-over';
        tip += ' · 已过截止日 ' + it.due;
      } else if (due === 'soon') {
        cls += ' due-soon';
        tip += ' · ' + it.due + ' 到期';
      }
    }
    const lines = MM.wrapLines(it.title, MM.leafTextW(), MM.LEAF_MAXL);
    const x = n.x + MM.LEAF_PAD;
    const top = n.y + (n.h - lines.length * MM.LEAF_LH) / 2 + 10;
    // One line needs no tspan; most titles are one line, and fewer elements lay out faster.
    const text = lines.length === 1
      ? '<text font-size="' + MM.LEAF_FS + '" x="' + x + '" y="' + top + '">' + esc(lines[0]) + '</text>'
      : '<text font-size="' + MM.LEAF_FS + '">' + lines.map((line, i) =>
        '<tspan x="' + x + '" y="' + (top + i * MM.LEAF_LH) + '">' + esc(line) + '</tspan>').join('') + '</text>';
    return '<g class="' + cls + '" data-id="' + esc(it.id) + '" data-c="' + n.color + '" data-s="' + esc(searchText(it)) +
      '"><title>' + esc(tip) + '</title><rect class="bx" x="' + n.x + '" y="' + n.y + '" width="' + n.w +
      '" height="' + n.h + '" rx="4"/>' + text + leafIcons(n) + '</g>';
  }

  // Status icons from the right edge inwards; an absent one leaves its place to the next.
  function leafIcons(n) {
    const it = n.it;
    const cy = n.y + n.h / 2;
    let x = n.x + n.w - 10;
    let out = '';
    if (it.pub) {
      out += '<circle class="ic-pub" cx="' + x + '" cy="' + cy + '" r="3.4"/>';
      x -= 9;
    }
    if (it.todo === 'done' || it.todo === 'doing' || it.todo === 'todo') {
      out += '<circle class="ic-' + it.todo + '" cx="' + x + '" cy="' + cy + '" r="3.4"/>';
      x -= 9;
    }
    if (it.starred) {
      x -= 2;
      out += '<text class="ic-star" x="' + x + '" y="' + (cy + 3.5) + '" font-size="10" text-anchor="middle">★</text>';
    }
    return out;
  }

  function drawBranch(n) {
    const k = palette(n.color);
    const card = !!n.it;
    const l1 = n.kind === 'level1';
    const cls = 'mm-node ' + n.kind + ' k' + k + (card ? ' cardnode' : '') + (n.collapsed ? ' collapsed' : '');
    let attrs = ' data-branch="' + esc(n.name) + '" data-parent="' + esc(n.gparent) + '" data-key="' + esc(n.key) +
      '" data-c="' + n.color + '"';
    if (card) attrs += ' data-id="' + esc(n.it.id) + '" data-s="' + esc(searchText(n.it)) + '"';
    const label = (card ? '⑂ ' : '') + cut(n.name, l1 ? 10 : 9);
    const mid = n.y + n.h / 2;
    const todo = n.todo || { done: 0, total: 0, items: 0 };
    const progress = !card && todo.items > 0;
    const group = card ? pathText(n.it, ' › ') || '未分组' : '';
    const full = progress && todo.done === todo.total;
    let count = !progress ? String(n.count) : full ? '✓ ' + todo.total : todo.done + '/' + todo.total;
    if (n.collapsed) count += ' ▸';
    let tip = n.name + (card ? ' · ' + group : '') + ' · ' + n.count + ' 条';
    if (progress) tip += ' · 待办 ' + todo.done + '/' + todo.total + ' 完成';
    tip += n.collapsed ? ' · 已折叠，双击展开' : ' · 双击折叠';
    if (card) tip += ' · 点一下看这张卡片';
    let out = '<g class="' + cls + '"' + attrs + '><title>' + esc(tip) + '</title><rect class="bx" x="' + n.x +
      '" y="' + n.y + '" width="' + n.w + '" height="' + n.h + '" rx="13"/>' +
      '<text class="lbl" x="' + (n.x + 11) + '" y="' + (card ? n.y + 12.5 : mid + 4) + '" font-size="' +
      (l1 ? 12 : 10.5) + '">' + esc(label) + '</text>';
    if (card) {
      out += '<text class="sub" x="' + (n.x + 11) + '" y="' + (n.y + 24) + '" font-size="8.5">' +
        esc(cut(group, l1 ? 13 : 11)) + '</text>';
    }
    out += '<text class="cntm' + (full ? ' full' : '') + '" x="' + (n.x + n.w - 11) + '" y="' + (mid + 4) +
      '" font-size="10" text-anchor="end">' + esc(count) + '</text></g>';
    return out;
  }

  function drawRoot(n) {
    return '<g class="mm-node root mm-root" data-root="1"><title>' + esc(n.name + ' · ' + n.count + ' 条片段') +
      '</title><rect class="bx" x="' + n.x + '" y="' + n.y + '" width="' + n.w + '" height="' + n.h + '" rx="6"/>' +
      '<text x="' + (n.x + n.w / 2) + '" y="' + (n.y + n.h / 2 + 4) + '" font-size="12" text-anchor="middle">' +
      esc(cut(n.name, 9)) + '</text></g>';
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

  function writeStats(map) {
    let shown = 0;
    let cards = 0;
    let level1 = 0;
    for (const n of map.nodes) {
      if (n.kind === 'leaf') shown++;
      else if (n.kind !== 'root' && n.it) {
        shown++;
        cards++;
      }
      if (n.kind === 'level1') level1++;
    }
    let text = state.MODE === 'fork'
      ? shown + ' 片段参与派生 · ' + cards + ' 个家族'
      : shown + ' 片段 · ' + level1 + ' 个' + (LEVEL1_WORD[state.MODE] || '分组');
    if (state.FOCUS) text += ' · 「' + state.FOCUS + '」';
    el('lg-stat').textContent = text;
    el('lg-fork').hidden = state.MODE !== 'fork';

    const empty = shown === 0;
    el('empty').hidden = !empty;
    el('empty-add').hidden = !(empty && state.FOCUS);
    if (!empty) return;
    const f = esc(state.FOCUS);
    let msg;
    if (state.MODE === 'fork') {
      msg = state.FOCUS
        ? '「' + f + '」里还没有派生关系<br>点节点上的详情卡用 <b>⑂ 派生</b> 造一个变体，或者换个分组看看'
        : '还没有任何派生关系<br>去 <a href="' + esc(BASE) + '/index.php?p=cards">卡片页</a> 点一张卡上的 <b>⑂</b>，复制出变体就有了';
    } else {
      msg = state.FOCUS
        ? '「' + f + '」里还没有文章<br>直接在这里加第一篇，分组就诞生了'
        : '这里还没有片段<br>去主应用敲一段代码，导图就会自己长出来';
    }
    el('empty-txt').innerHTML = msg;
  }

  // ---- view transform ----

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

  // ---- search ----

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

  // ---- hover ----

  function focusBranch(c) {
    if (c === state.BFOCUS) return;
    const byC = state.drawnByC;
    const fade = (list, on) => {
      for (const x of list || []) x.classList.toggle('bfade', on);
    };
    if (state.BFOCUS === null) {
      for (const [k, list] of byC) if (k !== c) fade(list, true);
      fade(state.uncoloured, true);
    } else {
      fade(byC.get(state.BFOCUS), true);
      fade(byC.get(c), false);
    }
    state.BFOCUS = c;
  }

  function unfocusBranch() {
    if (state.BFOCUS === null) return;
    for (const list of state.drawnByC.values()) for (const x of list) x.classList.toggle('bfade', false);
    for (const x of state.uncoloured) x.classList.toggle('bfade', false);
    state.BFOCUS = null;
  }

  // ---- selection and the jump mark ----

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

  // ---- the detail card ----

  function pointTopLinks(it) {
    const enc = it ? encodeURIComponent(it.id) : '';
    const targets = it
      ? {
        'btn-dict': [BASE + '/dictionary.php?id=' + enc, '字典：打开《' + it.title + '》的目录 / 备注 / 留言 / 批注'],
        'btn-board': [BASE + '/index.php?p=cards#' + enc, '看板：滚到《' + it.title + '》这张卡并高亮'],
        'btn-home': [BASE + '/index.php#' + enc, '在工作台打开《' + it.title + '》'],
      }
      : TOP_LINKS;
    for (const [id, [href, title]] of Object.entries(targets)) {
      el(id).href = it ? href : BASE + href;
      el(id).title = title;
    }
  }

  function openCard(it) {
    state.CARD_IT = it;
    el('card-t').textContent = it.title;
    el('card-path').textContent = pathText(it, ' › ') || '（未分组）';
    const tags = el('card-tags');
    tags.innerHTML = it.tags && it.tags.length
      ? it.tags.map((t) => esc('#' + t)).join(' ')
      : '<span class="none">无标签</span>';
    const pills = [];
    if (it.lang && it.lang !== 'plaintext') pills.push(['', it.lang]);
    if (it.starred) pills.push(['', '★ 星标']);
    if (TODO_PILL[it.todo]) pills.push(['', TODO_PILL[it.todo]]);
    pills.push(it.pub ? ['pub', '已发布'] : ['', '未发布']);
    el('card-meta').innerHTML = pills.map(([c, t]) => '<span class="pill ' + c + '">' + esc(t) + '</span>').join('');
    const ex = el('card-ex');
    ex.textContent = it.excerpt || '';
    ex.hidden = !it.excerpt;
    const open = el('card-open');
    if (it.pub && it.slug) {
      open.href = BASE + '/post.php?slug=' + encodeURIComponent(it.slug);
      open.textContent = '打开文章';
    } else {
      open.href = BASE + '/index.php#' + encodeURIComponent(it.id);
      open.textContent = '在工作台打开';
    }
    el('card-hint').textContent = it.pub ? '' : '（未发布：需登录后在工作台查看）';
    el('card-fork').hidden = false;
    el('card-link').hidden = false;
    el('card').hidden = false;
    placeCard();
    pointTopLinks(it);
  }

  function hideCard() {
    el('card').hidden = true;
    state.CARD_IT = null;
  }

  function placeCard() {
    const card = el('card');
    if (card.hidden) return;
    const s = stageSize();
    const w = card.offsetWidth || 340;
    const h = card.offsetHeight || 320;
    const want = state.CARD_POS || { x: s.w - w - 14, y: 56 };
    const x = Math.max(8, Math.min(want.x, s.w - w - 8));
    const y = Math.max(8, Math.min(want.y, s.h - h - 8));
    card.style.left = x + 'px';
    card.style.top = y + 'px';
    return { x, y };
  }

  function bindCard() {
    const head = el('card-head');
    let drag = null;
    head.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0 || ev.target.closest('#card-x')) return;
      const card = el('card');
      drag = { dx: ev.clientX - card.offsetLeft, dy: ev.clientY - card.offsetTop };
      head.setPointerCapture(ev.pointerId);
      ev.preventDefault();
    });
    head.addEventListener('pointermove', (ev) => {
      if (!drag) return;
      state.CARD_POS = { x: ev.clientX - drag.dx, y: ev.clientY - drag.dy };
      state.CARD_POS = placeCard();
    });
    const end = () => {
      drag = null;
    };
    head.addEventListener('pointerup', end);
    head.addEventListener('pointercancel', end);
    head.addEventListener('dblclick', (ev) => {
      if (ev.target.closest('#card-x')) return;
      state.CARD_POS = null;
      placeCard();
    });
    el('card-x').addEventListener('click', hideCard);
    el('card-copy').addEventListener('click', copyTitle);
    el('card-fork').addEventListener('click', forkCard);
    el('card-link').addEventListener('click', () => state.CARD_IT && openLinkDialog(state.CARD_IT));
  }

  async function copyTitle() {
    const it = state.CARD_IT;
    if (!it) return;
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(it.title);
      toast('已复制标题');
    } catch (e) {
      toast('复制失败');
    }
  }

  // ---- writes ----

  async function addArticle() {
    if (!state.FOCUS) {
      toast('先选一个分组（点分组卡片或用顶部下拉）');
      return;
    }
    const title = prompt('新文章的标题：');
    if (!title || !title.trim()) return;
    try {
      await api('save', { title, group: state.FOCUS, lang: 'markdown', tags: [], content: '' });
      toast('已创建「' + title + '」');
      reloadSoon(500);
    } catch (e) {
      toast('创建失败：' + e.message);
    }
  }

  async function forkCard() {
    const src = state.CARD_IT;
    if (!src) return;
    const title = prompt('派生文章的标题：', src.title + ' · 变体');
    if (!title || !title.trim()) return;
    try {
      await api('fork', { id: src.id, title });
      toast('已从「' + src.title + '」派生出「' + title + '」');
      reloadSoon(500);
    } catch (e) {
      toast('派生失败：' + e.message);
    }
  }

  function fullRecord(id) {
    if (!state.fullItems) {
      state.fullItems = api('list').then((d) => d.items || []);
      state.fullItems.catch(() => {
        state.fullItems = null;
      });
    }
    return state.fullItems.then((items) => items.find((x) => x.id === id));
  }

  function openLinkDialog(src) {
    state.linkSource = src;
    el('lk-title').textContent = '在「' + src.title + '」里插入指向另一篇的内链';
    el('lk-q').value = '';
    fillLinkList();
    el('ov-link').hidden = false;
    el('lk-q').focus();
  }

  function fillLinkList() {
    const src = state.linkSource;
    const q = el('lk-q').value.trim().toLowerCase();
    const rows = [];
    for (const it of NODES) {
      if (it.id === src.id) continue;
      const s = [it.title, it.parent, it.child || '', (it.tags || []).join(' ')].join(' ').toLowerCase();
      if (q && !s.includes(q)) continue;
      rows.push('<button type="button" class="lk-row" data-id="' + esc(it.id) + '">' + esc(it.title) +
        '<span class="p">' + esc((pathText(it, ' › ') || '未分组') + (it.pub ? ' · 已发布' : ' · 未发布')) +
        '</span></button>');
      if (rows.length >= 60) break;
    }
    el('lk-list').innerHTML = rows.length ? rows.join('') : '<div class="lk-none">没有匹配的文章</div>';
  }

  async function insertLink(target) {
    const src = state.linkSource;
    try {
      const full = await fullRecord(src.id);
      if (!full) throw new Error('源卡片不存在');
      const url = target.pub && target.slug
        ? '/post.php?slug=' + target.slug
        : '/index.php#' + encodeURIComponent(target.id);
      const content = full.content || '';
      if (content.includes('(' + url + ')')) {
        toast('已经链过了，不用重复');
        return;
      }
      const line = '相关：[' + target.title.replace(/[[\]]/g, ' ') + '](' + url + ')';
      const next = content + (content.trim() ? '\n\n' : '') + line;
      await api('save', {
        id: full.id, title: full.title, group: full.group, lang: full.lang, tags: full.tags,
        starred: full.starred, starColor: full.starColor, content: next,
      });
      toast('已把「' + target.title + '」链进「' + src.title + '」的正文');
      closeDialogs();
      reloadSoon(600);
    } catch (e) {
      toast('链接失败：' + e.message);
    }
  }

  // ---- skeleton, focus, links ----

  function showFocusButtons() {
    el('back-all').hidden = !state.FOCUS;
    el('btn-addart').hidden = !state.FOCUS;
  }

  function setMode(m) {
    state.MODE = MODES.includes(m) ? m : 'group';
    markMode();
    hideCard();
    render();
    fit();
    lsSet(K_MODE, state.MODE);
    hint(MODE_HINT[state.MODE]);
  }

  function markMode() {
    for (const b of document.querySelectorAll('.mode')) b.classList.toggle('on', b.dataset.m === state.MODE);
  }

  function setFocus(path) {
    state.FOCUS = path || '';
    hideCard();
    showFocusButtons();
    el('focus-sel').value = state.FOCUS;
    saveView();
    render();
    fit();
    if (state.FOCUS) hint('已进入「' + state.FOCUS + '」的专属视图 · 点「← 全部」返回');
  }

  function toggleLinks() {
    state.LINKON = !state.LINKON;
    el('btn-links').classList.toggle('on', state.LINKON);
    saveView();
    render();
    hint(state.LINKON ? '文章互链虚线：开' : '文章互链虚线：关');
  }

  function fillFocusMenu() {
    const sel = el('focus-sel');
    const opts = ['<option value="">全部分组</option>'];
    for (const g of MM.groupNames(NODES)) {
      opts.push('<option value="' + esc(g.full) + '">' + esc(g.child === null ? g.parent : '\u3000' + g.child) + '</option>');
    }
    sel.innerHTML = opts.join('');
    // A focus that is no listed group (a new one) shows as "all" in the menu.
    sel.value = state.FOCUS;
  }

  function toggleCollapse(key) {
    if (state.COLLAPSED.has(key)) state.COLLAPSED.delete(key);
    else state.COLLAPSED.add(key);
    saveView();
    render();
    fit(true);
  }

  // ---- the new-map dialog ----

  function openNewMap() {
    const names = MM.groupNames(NODES);
    const fill = (id, list) => {
      el(id).innerHTML = Array.from(new Set(list)).map((v) => '<option value="' + esc(v) + '"></option>').join('');
    };
    fill('nm-l1-list', names.filter((g) => g.child === null).map((g) => g.parent));
    fill('nm-l2-list', names.filter((g) => g.child !== null).map((g) => g.child));
    const [p, c] = splitGroup(state.FOCUS);
    el('nm-l1').value = p;
    el('nm-l2').value = c;
    el('ov-new').hidden = false;
    el('nm-l1').focus();
  }

  function startNewMap() {
    const first = el('nm-l1').value.trim();
    const second = el('nm-l2').value.trim();
    if (!first) {
      toast('至少要有一级分组');
      return;
    }
    closeDialogs();
    setFocus(second ? first + SEP + second : first);
  }

  function closeDialogs() {
    el('ov-new').hidden = true;
    el('ov-link').hidden = true;
  }

  // ---- node clicks ----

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

  // ---- canvas ----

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

  // ---- theme ----

  function currentTheme() {
    const t = document.documentElement.getAttribute('data-theme');
    if (t === 'light' || t === 'dark') return t;
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
  }

  function paintThemeButton() {
    const dark = currentTheme() === 'dark';
    el('theme-txt').textContent = dark ? '深色' : '亮色';
    el('theme-btn').title = dark ? '当前深色，点击切到亮色' : '当前亮色，点击切到深色';
  }

  function bindTheme() {
    el('theme-btn').addEventListener('click', () => {
      const next = currentTheme() === 'dark' ? 'light' : 'dark';
      document.documentElement.setAttribute('data-theme', next);
      lsSet(K_THEME, next);
      paintThemeButton();
    });
    if (window.matchMedia) {
      window.matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => {
        if (!lsGet(K_THEME)) paintThemeButton();
      });
    }
    paintThemeButton();
  }

  // ---- controls ----

  function bindControls() {
    for (const b of document.querySelectorAll('.mode')) b.addEventListener('click', () => setMode(b.dataset.m));
    el('btn-links').addEventListener('click', toggleLinks);
    el('back-all').addEventListener('click', () => setFocus(''));
    el('focus-sel').addEventListener('change', (ev) => setFocus(ev.target.value));
    el('btn-newmap').addEventListener('click', openNewMap);
    el('btn-addart').addEventListener('click', addArticle);
    el('empty-add').addEventListener('click', addArticle);
    el('nm-cancel').addEventListener('click', closeDialogs);
    el('nm-go').addEventListener('click', startNewMap);
    el('nm-l1').addEventListener('keydown', (ev) => ev.key === 'Enter' && startNewMap());
    el('nm-l2').addEventListener('keydown', (ev) => ev.key === 'Enter' && startNewMap());
    for (const id of ['ov-new', 'ov-link']) {
      el(id).addEventListener('click', (ev) => {
        if (ev.target === el(id)) closeDialogs();
      });
    }
    el('lk-q').addEventListener('input', fillLinkList);
    el('lk-list').addEventListener('click', (ev) => {
      const row = ev.target.closest('.lk-row');
      if (row && BY_ID.has(row.dataset.id)) insertLink(BY_ID.get(row.dataset.id));
    });

    const q = el('q');
    q.addEventListener('input', () => {
      clearPin();
      applySearch();
    });
    q.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        nextHit();
      } else if (ev.key === 'Escape') {
        ev.stopPropagation();
        clearPin();
        q.value = '';
        applySearch();
      }
    });
    el('qclr').addEventListener('click', () => {
      q.value = '';
      applySearch();
      q.focus();
    });
    el('z-in').addEventListener('click', () => zoomCentre(1.25));
    el('z-out').addEventListener('click', () => zoomCentre(1 / 1.25));
    el('z-fit').addEventListener('click', () => fit());
    document.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape') return;
      clearPin();
      select('');
      closeDialogs();
    });
    window.addEventListener('resize', () => {
      fit(true);
      placeCard();
    });
  }

  // ---- start-up ----

  function boot() {
    for (const m of MODES) el('m-' + m).textContent = MM.level1Names(NODES, m).length;
    readView();
    markMode();
    el('btn-links').classList.toggle('on', state.LINKON);
    showFocusButtons();
    fillFocusMenu();
    bindCanvas();
    bindCard();
    bindControls();
    bindTheme();
    render();
    requestAnimationFrame(() => {
      fit();
      if (FOCUSID) focusArticle(FOCUSID);
    });
    hint(MODE_HINT[state.MODE]);
  }

  boot();
})();
