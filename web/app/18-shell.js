// The frame around the regions: top-bar links that follow the open article, the
// dialogs, the user chip and the group suggestions.
/* global closeOnBackdrop, currentUser, el, escapeHtml, state */

function dictHref() {
  return state.activeId ? 'dictionary.php?id=' + encodeURIComponent(state.activeId) : 'dictionary.php';
}

function mapHref() {
  return state.activeId ? 'mindmap.php?id=' + encodeURIComponent(state.activeId) : 'mindmap.php';
}

function cardsHref() {
  return 'index.php?p=cards' + (state.activeId ? '#' + encodeURIComponent(state.activeId) : '');
}

function updateTopLinks() {
  const open = !!state.activeId;
  const dict = el('btn-dict');
  dict.href = dictHref();
  dict.title = open ? '字典：打开当前这篇的目录 / 备注 / 留言 / 批注' : '字典总览：目录 / 备注 / 留言 / 批注一次看全';
  const map = el('btn-map');
  map.href = mapHref();
  map.title = open ? '思维导图：在图上定位当前这篇（居中 + 高亮 + 其余淡化）' : '思维导图：以分组 / 标签衍生的知识图谱';
  el('btn-cards').title = open ? '卡片看板：直接滚到当前这张卡并高亮' : '卡片看板：浏览全部片段并写点评/备忘';
}

function openModal(id) {
  el(id).classList.add('active');
}

// Focuses a dialog's first field once it shows (and while `wanted` says so), unless the
// focus moved meanwhile: what is typed at once stays in the field it was typed into.
function focusSoon(id, delay, wanted) {
  const before = document.activeElement;
  setTimeout(function () {
    const now = document.activeElement;
    if (wanted && !wanted()) return;
    if (now === before || now === document.body || now === null) el(id).focus();
  }, delay);
}

function closeModal(id) {
  el(id).classList.remove('active');
}

function isModalOpen(id) {
  const box = el(id);
  return !!box && box.classList.contains('active');
}

// A click on the dark backdrop itself, not on the box inside, closes the dialog.
function bindModalBackdrops() {
  document.querySelectorAll('.modal-backdrop').forEach(function (backdrop) {
    closeOnBackdrop(backdrop, function () { backdrop.classList.remove('active'); });
  });
}

function renderUserChip() {
  if (!currentUser) return;
  el('user-chip').hidden = false;
  const admin = !!currentUser.isAdmin;
  el('btn-account').title = '账号、密码、数据与审核（当前：' + currentUser.username + (admin ? ' · 管理员' : '') + '）';
  const badge = el('uc-badge');
  const pending = Number(state.pendingComments) || 0;
  badge.textContent = pending > 99 ? '99+' : String(pending);
  badge.hidden = pending <= 0;
  const danger = el('acc-danger');
  if (danger) danger.hidden = !admin;
}

function fillGroupLists() {
  const names = Array.from(new Set(state.items.map(function (it) { return it.group || ''; }).filter(Boolean)));
  names.sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0; });
  const options = names.map(function (n) { return '<option value="' + escapeHtml(n) + '"></option>'; }).join('');
  ['group-list', 'np-group-list'].forEach(function (id) {
    const list = el(id);
    if (list) list.innerHTML = options;
  });
}
