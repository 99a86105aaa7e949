// The views of the left pane (the tree, or a feed) and the tree's filter and focus.
/* global $, detailId, filterFeed, prefs, renderFeed, SEARCH_MODE, view, VT_LABEL */

function setView(v, remember) {
  if (v !== 'note' && v !== 'anno' && v !== 'comment') v = 'tree';
  view = v;
  document.querySelectorAll('.vt').forEach(function (b) { b.classList.toggle('on', b.getAttribute('data-v') === v); });
  $('tree').classList.toggle('hide', v !== 'tree');
  $('feed').classList.toggle('hide', v === 'tree');
  $('tree-pane').classList.toggle('feed-mode', v !== 'tree');
  $('q').placeholder = v === 'tree' ? '筛选目录 / 回车搜全文…' : '在' + VT_LABEL[v] + '里筛选…';
  if (v === 'tree') {
    applyFilter();
    if (detailId) focusTreeOn(detailId);
  } else {
    renderFeed();
  }
  if (remember) prefs.set('view', v);
}

function filterText() {
  return $('q').value.trim().toLowerCase();
}

// Narrows the tree as the user types; the server's search results stay as they are.
function applyFilter() {
  if (SEARCH_MODE) return;
  const q = filterText();
  const tree = $('tree');
  const rows = tree.querySelectorAll('.f');
  let shown = 0;
  rows.forEach(function (row) {
    const keep = !q || (row.getAttribute('data-s') || '').includes(q);
    row.classList.toggle('hide', !keep);
    if (keep) shown++;
  });
  tree.querySelectorAll('.sub, .grp').forEach(function (g) {
    g.classList.toggle('hide', !!q && !g.querySelector('.f:not(.hide)'));
  });
  $('cnt').textContent = q ? shown + ' / ' + rows.length + ' 项' : rows.length + ' 项';
}

// The filter of the view shown, after the query changed.
function refilter() {
  if (view === 'tree') applyFilter();
  else filterFeed();
}

// Every group and sub-group of the tree folded, or unfolded.
function foldTree(folded) {
  $('tree').querySelectorAll('.grp, .sub').forEach(function (g) { g.classList[folded ? 'add' : 'remove']('col'); });
}

function rowsOf(id) {
  return document.querySelectorAll('[data-id="' + CSS.escape(id) + '"]');
}

function focusTreeOn(id) {
  const tree = $('tree');
  const row = tree.querySelector('[data-id="' + CSS.escape(id) + '"]');
  if (!row) return;
  foldTree(true);
  for (let g = row.parentElement; g && g !== tree; g = g.parentElement) {
    if (g.matches('.grp, .sub')) g.classList.remove('col');
  }
  if (tree.classList.contains('hide')) return;
  const box = tree.getBoundingClientRect();
  const r = row.getBoundingClientRect();
  if (r.top < box.top + 4 || r.bottom > box.bottom - 4) {
    tree.scrollTop = Math.max(0, tree.scrollTop + (r.top - box.top) - (box.height - r.height) / 2);
  }
}
