// The markup of one node: a leaf, a first- or second-level branch, the root.
/* global cut, DUE_LIMIT, escapeHtml, MM, palette, pathText, searchText, TODAY */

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
    ? '<text font-size="' + MM.LEAF_FS + '" x="' + x + '" y="' + top + '">' + escapeHtml(lines[0]) + '</text>'
    : '<text font-size="' + MM.LEAF_FS + '">' + lines.map((line, i) =>
      '<tspan x="' + x + '" y="' + (top + i * MM.LEAF_LH) + '">' + escapeHtml(line) + '</tspan>').join('') + '</text>';
  return '<g class="' + cls + '" data-id="' + escapeHtml(it.id) + '" data-c="' + n.color + '" data-s="' + escapeHtml(searchText(it)) +
    '"><title>' + escapeHtml(tip) + '</title><rect class="bx" x="' + n.x + '" y="' + n.y + '" width="' + n.w +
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
  let attrs = ' data-branch="' + escapeHtml(n.name) + '" data-parent="' + escapeHtml(n.gparent) + '" data-key="' + escapeHtml(n.key) +
    '" data-c="' + n.color + '"';
  if (card) attrs += ' data-id="' + escapeHtml(n.it.id) + '" data-s="' + escapeHtml(searchText(n.it)) + '"';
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
  let out = '<g class="' + cls + '"' + attrs + '><title>' + escapeHtml(tip) + '</title><rect class="bx" x="' + n.x +
    '" y="' + n.y + '" width="' + n.w + '" height="' + n.h + '" rx="13"/>' +
    '<text class="lbl" x="' + (n.x + 11) + '" y="' + (card ? n.y + 12.5 : mid + 4) + '" font-size="' +
    (l1 ? 12 : 10.5) + '">' + escapeHtml(label) + '</text>';
  if (card) {
    out += '<text class="sub" x="' + (n.x + 11) + '" y="' + (n.y + 24) + '" font-size="8.5">' +
      escapeHtml(cut(group, l1 ? 13 : 11)) + '</text>';
  }
  out += '<text class="cntm' + (full ? ' full' : '') + '" x="' + (n.x + n.w - 11) + '" y="' + (mid + 4) +
    '" font-size="10" text-anchor="end">' + escapeHtml(count) + '</text></g>';
  return out;
}

function drawRoot(n) {
  return '<g class="mm-node root mm-root" data-root="1"><title>' + escapeHtml(n.name + ' · ' + n.count + ' 条片段') +
    '</title><rect class="bx" x="' + n.x + '" y="' + n.y + '" width="' + n.w + '" height="' + n.h + '" rx="6"/>' +
    '<text x="' + (n.x + n.w / 2) + '" y="' + (n.y + n.h / 2 + 4) + '" font-size="12" text-anchor="middle">' +
    escapeHtml(cut(n.name, 9)) + '</text></g>';
}
