// The computing half of the mind map: node records in, a tree and a laid-out map
// out. It touches no page element, so node runs it as well as the browser (there
// it is the global MMCore).
/* global module */
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.MMCore = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  const NODE_W = 176;
  const NODE_H = 26;
  const ROW_GAP = 8;
  const LEAF_FS = 11;
  const LEAF_LH = 13;
  const LEAF_MAXL = 3;
  const LEAF_PAD = 10;
  const LEAF_TAIL = 32;
  const GAP_X1 = 76;
  const GAP_X2 = 208;
  const GAP_X3 = 234;
  const FIRST_X = 40;
  const W_L1 = 132;
  const W_L2 = 108;
  const W_ROOT = 120;
  const TOP_Y = 20;
  const ROW = NODE_H + ROW_GAP;
  // Room a card branch gets above one row, so its second line fits.
  const CARD_EXTRA = 12;

  const ROOT_NAMES = { group: '全部分组', tag: '全部标签', lang: '全部语言', fork: '全部派生' };
  const NO_GROUP = '（未分组）';
  const NO_TAG = '未打标签';
  const PLAIN = '纯文本';

  const groupOf = (it) => it.parent || NO_GROUP;
  const firstTag = (it) => (Array.isArray(it.tags) && it.tags.length ? String(it.tags[0]) : NO_TAG);
  const langOf = (it) => (!it.lang || it.lang === 'plaintext' ? PLAIN : it.lang);

  // ---- title wrapping ----

  // Wide (CJK and later) code units count a full em, everything else 0.6 of one.
  const unitW = (code, size) => (code > 0x2e7f ? size : 0.6 * size);

  function textWidth(text, size) {
    const s = String(text);
    let w = 0;
    for (let i = 0; i < s.length; i++) w += unitW(s.charCodeAt(i), size);
    return w;
  }

  function leafTextW() {
    return NODE_W - LEAF_PAD - LEAF_TAIL;
  }

  function wrapLines(text, maxPx, maxLines) {
    const s = text == null ? '' : String(text);
    if (s === '') return [''];
    if (s.indexOf('\n') < 0 && textWidth(s, LEAF_FS) <= maxPx) return [s];
    const lines = [];
    let cur = '';
    let curW = 0;
    let placed = 0;
    let total = 0;
    for (let i = 0; i < s.length; i++) {
      const code = s.charCodeAt(i);
      const full = lines.length >= maxLines;
      if (code === 10) {
        if (!full) {
          lines.push(cur);
          cur = '';
          curW = 0;
        }
        continue;
      }
      total++;
      // One character: a surrogate pair stays together.
      const pair = code >= 0xd800 && code <= 0xdbff && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
      const ch = pair ? s.slice(i, i + 2) : s[i];
      if (pair) i++;
      if (full) continue;
      const w = (pair ? 2 : 1) * unitW(code, LEAF_FS);
      if (curW + w > maxPx && cur !== '') {
        lines.push(cur);
        cur = '';
        curW = 0;
        if (lines.length >= maxLines) continue;
      }
      cur += ch;
      curW += w;
      placed++;
    }
    if (cur !== '' && lines.length < maxLines) lines.push(cur);
    if (placed < total) {
      // Shortened by whole code points, so no surrogate pair is split.
      const chars = Array.from(lines[lines.length - 1]);
      while (chars.length > 1 && textWidth(chars.join('') + '…', LEAF_FS) > maxPx) chars.pop();
      lines[lines.length - 1] = chars.join('') + '…';
    }
    return lines;
  }

  function leafNodeH(title) {
    const lines = wrapLines(title, leafTextW(), LEAF_MAXL).length;
    return Math.max(NODE_H, 7 + lines * LEAF_LH + 7);
  }

  // ---- todo and due dates ----

  // done of total, where total counts every leaf (and the card); items counts those
  // that carry a todo state at all, so a branch without todos can show its plain count.
  function todoSum(leaves, card) {
    const sum = { done: 0, total: 0, items: 0 };
    const add = (it) => {
      sum.total++;
      if (it.todo === 'done') sum.done++;
      if (it.todo === 'todo' || it.todo === 'doing' || it.todo === 'done') sum.items++;
    };
    for (const it of leaves) add(it);
    if (card) add(card);
    return sum;
  }

  const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;

  function dueState(due, today, limit) {
    if (typeof due !== 'string' || !DATE_RE.test(due)) return '';
    if (due < today) return 'overdue';
    if (!(due > limit)) return 'soon';
    return '';
  }

  // ---- the tree ----

  function collapsedSet(c) {
    if (c instanceof Set) return c;
    if (Array.isArray(c)) return new Set(c);
    const set = new Set();
    if (c && typeof c === 'object') for (const k of Object.keys(c)) if (c[k] === true) set.add(k);
    return set;
  }

  // First-level branches in order of first sight, looked up by name, and their
  // second-level branches in order of first sight inside them.
  function branchList() {
    const list = [];
    const byName = new Map();
    const subs = new Map();
    return {
      list,
      get(name) {
        let b = byName.get(name);
        if (!b) {
          b = { name, children: [], leaves: [], color: list.length, key: 'L1:' + name };
          byName.set(name, b);
          subs.set(b, new Map());
          list.push(b);
        }
        return b;
      },
      sub(b, name) {
        const named = subs.get(b);
        let c = named.get(name);
        if (!c) {
          c = { name, leaves: [], color: b.color, key: 'L2:' + b.name + '|' + name };
          named.set(name, c);
          b.children.push(c);
        }
        return c;
      },
    };
  }

  function groupTree(nodes, l1s) {
    for (const it of nodes) {
      const b = l1s.get(groupOf(it));
      if (it.child) l1s.sub(b, it.child).leaves.push(it);
      else b.leaves.push(it);
    }
  }

  function tagTree(nodes, l1s) {
    const byTag = new Map();
    for (const it of nodes) {
      l1s.get(firstTag(it)).leaves.push(it);
      const tags = Array.isArray(it.tags) ? it.tags : [];
      for (const tag of new Set(tags.map(String))) {
        if (!byTag.has(tag)) byTag.set(tag, []);
        byTag.get(tag).push(it.id);
      }
    }
    const links = [];
    for (const ids of byTag.values())
      for (let i = 1; i < ids.length; i++) links.push({ a: ids[i - 1], b: ids[i] });
    return links;
  }

  function langTree(nodes, l1s) {
    for (const it of nodes) l1s.sub(l1s.get(langOf(it)), groupOf(it)).leaves.push(it);
  }

  const NONE = [];

  // Families of copies: a source with every copy below it, depth first.
  function forkFamilies(nodes) {
    const byId = new Map();
    for (const it of nodes) byId.set(it.id, it);
    const kids = new Map();
    for (const it of nodes) {
      if (it.forkOf == null || !byId.has(it.forkOf)) continue;
      if (!kids.has(it.forkOf)) kids.set(it.forkOf, []);
      kids.get(it.forkOf).push(it);
    }
    const used = new Set();
    const families = [];
    const copiesOf = (id) => kids.get(id) || NONE;
    const family = (src) => {
      used.add(src.id);
      const leaves = [];
      // Depth first; whatever is already placed (a cycle included) ends its walk.
      const stack = copiesOf(src.id).slice().reverse();
      while (stack.length) {
        const it = stack.pop();
        if (used.has(it.id)) continue;
        used.add(it.id);
        leaves.push(it);
        const below = copiesOf(it.id);
        for (let i = below.length - 1; i >= 0; i--) stack.push(below[i]);
      }
      families.push({ name: src.title || '(无标题)', it: src, leaves });
    };
    for (const it of nodes) {
      if (!kids.has(it.id) || used.has(it.id)) continue;
      const isCopy = it.forkOf != null && byId.has(it.forkOf);
      if (!isCopy) family(it);
    }
    // Only a forkOf cycle leaves records with unplaced copies behind.
    for (const it of nodes) {
      if (kids.has(it.id) && !used.has(it.id) && copiesOf(it.id).some((c) => !used.has(c.id))) family(it);
    }
    return families;
  }

  function forkTree(nodes, l1s, flat) {
    for (const f of forkFamilies(nodes)) {
      const key = 'fam:' + f.it.id;
      if (flat) {
        // Each family is its own first-level branch, even when two sources share a title.
        l1s.list.push({ name: f.name, children: [], leaves: f.leaves, color: l1s.list.length, key, it: f.it });
        continue;
      }
      const b = l1s.get(groupOf(f.it));
      b.children.push({ name: f.name, leaves: f.leaves, color: b.color, key, it: f.it, children: [] });
    }
  }

  function countAndCollapse(b, collapsed) {
    let total = b.leaves.length;
    const td = todoSum(b.leaves, b.it);
    for (const c of b.children) {
      c.total = c.leaves.length;
      c.countSelf = c.leaves.length + (c.it ? 1 : 0);
      c.td = todoSum(c.leaves, c.it);
      total += c.countSelf;
      td.done += c.td.done;
      td.total += c.td.total;
      td.items += c.td.items;
    }
    b.total = total;
    b.td = td;
    if (collapsed.has(b.key)) {
      b.collapsed = true;
      b.children = [];
      b.leaves = [];
      return;
    }
    for (const c of b.children) {
      if (!collapsed.has(c.key)) continue;
      c.collapsed = true;
      c.leaves = [];
    }
  }

  function articleLinks(nodes, l1s) {
    const present = new Set();
    for (const b of l1s) {
      if (b.it) present.add(b.it.id);
      for (const it of b.leaves) present.add(it.id);
      for (const c of b.children) {
        if (c.it) present.add(c.it.id);
        for (const it of c.leaves) present.add(it.id);
      }
    }
    const links = [];
    // The lower identifier of a pair, then the higher, to its link.
    const byPair = new Map();
    for (const it of nodes) {
      if (!present.has(it.id) || !Array.isArray(it.linksTo)) continue;
      for (const to of it.linksTo) {
        if (to === it.id || !present.has(to)) continue;
        const lo = it.id < to ? it.id : to;
        let row = byPair.get(lo);
        if (!row) byPair.set(lo, (row = new Map()));
        const hi = lo === to ? it.id : to;
        const known = row.get(hi);
        if (!known) {
          const link = { a: it.id, b: to, two: 0 };
          row.set(hi, link);
          links.push(link);
        } else if (known.a !== it.id) {
          known.two = 1;
        }
      }
    }
    return links;
  }

  function buildTree(nodes, mode, opts) {
    const o = opts || {};
    const list = Array.isArray(nodes) ? nodes : [];
    const l1s = branchList();
    let tagLinks = [];
    if (mode === 'tag') tagLinks = tagTree(list, l1s);
    else if (mode === 'lang') langTree(list, l1s);
    else if (mode === 'fork') forkTree(list, l1s, !!o.flat);
    else groupTree(list, l1s);
    const collapsed = collapsedSet(o.collapsed);
    for (const b of l1s.list) countAndCollapse(b, collapsed);
    const name = o.rootName || (Object.prototype.hasOwnProperty.call(ROOT_NAMES, mode) ? ROOT_NAMES[mode] : '全部');
    return {
      root: { name, children: l1s.list, isRoot: true },
      tagLinks,
      linkLinks: articleLinks(list, l1s.list),
    };
  }

  // ---- the layout ----


  // A branch node's height: one row, a card a little more while its block allows.
  function branchNodeH(branch, blockH) {
    return branch.it ? Math.min(NODE_H + CARD_EXTRA, Math.max(blockH, NODE_H)) : NODE_H;
  }

  function layout(tree) {
    const x0 = FIRST_X;
    const x1 = x0 + W_ROOT + GAP_X1;
    const x2 = x1 + GAP_X2;
    const x3 = x2 + GAP_X3;
    const nodes = [];
    const edges = [];
    const trunks = [];
    // Each place is the drawn node itself: it carries x, y, w, h, level and color.
    const pos = Object.create(null);
    const place = (key, n) => {
      pos[key] = n;
    };
    const l1s = tree && tree.root ? tree.root.children : [];
    // Each leaf's height, measured once for its block and again used to place it.
    const heights = new Map();
    const stackHeight = (leaves) => {
      let h = 0;
      for (const it of leaves) {
        const lh = leafNodeH(it.title);
        heights.set(it, lh);
        h += lh + ROW_GAP;
      }
      return h;
    };

    // Leaves from y down; each gets an edge from (fromX, fromY). Returns the y below them.
    const placeLeaves = (leaves, y, color, fromX, fromY) => {
      for (const it of leaves) {
        const h = heights.get(it);
        const n = { kind: 'leaf', level: 3, x: x3, y, w: NODE_W, h, color, it };
        nodes.push(n);
        place(it.id, n);
        edges.push({ x1: fromX, y1: fromY, x2: x3, y2: y + h / 2, kind: 'branch', color });
        y += h + ROW_GAP;
      }
      return y;
    };

    const blocks = l1s.map((b) => {
      const subs = b.children.map((c) => {
        const h = stackHeight(c.leaves);
        return h === 0 && c.collapsed ? ROW : h;
      });
      let h = stackHeight(b.leaves);
      for (const s of subs) h += s;
      return { subs, h: h === 0 ? ROW : h };
    });
    let content = 0;
    for (const blk of blocks) content += blk.h + ROW_GAP;
    content = Math.max(content, ROW);

    let y = TOP_Y;
    l1s.forEach((b, i) => {
      const blk = blocks[i];
      const top = y;
      const mid1 = top + blk.h / 2;
      const color = b.color;
      let cy = top;
      b.children.forEach((c, j) => {
        const ch = blk.subs[j];
        const mid2 = cy + ch / 2;
        placeLeaves(c.leaves, cy, color, x2 + W_L2, mid2);
        if (c.leaves.length || c.collapsed) {
          const h = branchNodeH(c, ch);
          const n = {
            kind: 'level2', level: 2, x: x2, y: mid2 - h / 2, w: W_L2, h, color,
            name: c.name, it: c.it || null, gparent: b.name, key: c.key, collapsed: !!c.collapsed,
            count: c.total, todo: c.td,
          };
          nodes.push(n);
          place(c.it ? 'c:' + c.it.id : 'c:' + b.name + '|' + c.name, n);
          edges.push({ x1: x1 + W_L1, y1: mid1, x2, y2: mid2, kind: 'branch', color });
        }
        cy += ch;
      });
      placeLeaves(b.leaves, cy, color, x1 + W_L1, mid1);
      const h = branchNodeH(b, blk.h);
      const n = {
        kind: 'level1', level: 1, x: x1, y: mid1 - h / 2, w: W_L1, h, color,
        name: b.name, count: b.total, it: b.it || null, todo: b.td, gparent: b.name, key: b.key,
        collapsed: !!b.collapsed,
      };
      nodes.push(n);
      place(b.it ? 'l1:' + b.it.id : 'l1:' + b.name, n);
      trunks.push({ x2: x1, y2: mid1, color });
      y = top + blk.h + ROW_GAP;
    });

    const rootY = content / 2 + TOP_Y - NODE_H / 2;
    let leafCount = 0;
    for (const n of nodes) if (n.kind === 'leaf') leafCount++;
    const rootNode = {
      kind: 'root', level: 0, x: x0, y: rootY, w: W_ROOT, h: NODE_H, color: 0,
      name: tree && tree.root ? tree.root.name : '', count: leafCount,
    };
    nodes.push(rootNode);
    place('root', rootNode);
    for (const t of trunks)
      edges.push({ x1: x0 + W_ROOT, y1: rootY + NODE_H / 2, x2: t.x2, y2: t.y2, kind: 'trunk', color: t.color });

    return { nodes, edges, width: x3 + NODE_W + 60, height: content + 60, pos };
  }

  function edgePath(e) {
    const mx = (e.x1 + e.x2) / 2;
    return 'M ' + e.x1 + ' ' + e.y1 + ' C ' + mx + ' ' + e.y1 + ', ' + mx + ' ' + e.y2 + ', ' + e.x2 + ' ' + e.y2;
  }

  // ---- names for the page's buttons and menu ----

  function level1Names(nodes, mode) {
    const list = Array.isArray(nodes) ? nodes : [];
    if (mode === 'fork') return buildTree(list, 'fork').root.children.map((b) => b.name);
    const of = mode === 'tag' ? firstTag : mode === 'lang' ? langOf : groupOf;
    return Array.from(new Set(list.map(of)));
  }

  function groupNames(nodes) {
    const parents = new Map();
    for (const it of Array.isArray(nodes) ? nodes : []) {
      const p = groupOf(it);
      if (!parents.has(p)) parents.set(p, new Set());
      if (it.child) parents.get(p).add(it.child);
    }
    const out = [];
    for (const [parent, children] of parents) {
      out.push({ full: parent, parent, child: null });
      for (const child of children) out.push({ full: parent + ' / ' + child, parent, child });
    }
    return out;
  }

  return {
    NODE_W, NODE_H, ROW_GAP, TOP_Y, LEAF_FS, LEAF_LH, LEAF_MAXL, LEAF_PAD,
    buildTree, layout, edgePath, level1Names, groupNames, todoSum, dueState,
    wrapLines, textWidth, leafTextW, leafNodeH,
  };
});
