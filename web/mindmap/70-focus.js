// Skeleton, focus and the links switch, and collapsing a branch.
/* global el, escapeHtml, fit, hideCard, hint, K_MODE, MM, MODES, NODES, render, saveView, state, store */

const MODE_HINT = {
  tag: '点节点看详情；紫虚线=同标签，灰虚线=文章互链；点计数可折叠',
  fork: '一级是所在分组；圆角卡片是派生源头，右边是它的派生；点分组可下钻',
  group: '点分组卡片下钻 · 点右侧计数折叠/展开这一支 · n/m 是待办完成度（✓=全部完成）',
  lang: '滚轮缩放 · 空白拖动平移 · 双击空白适应屏幕 · 点节点驻留选中，信息卡可拖',
};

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
  store.set(K_MODE, state.MODE);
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
    opts.push('<option value="' + escapeHtml(g.full) + '">' + escapeHtml(g.child === null ? g.parent : '\u3000' + g.child) + '</option>');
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
