// The dialog that renames a whole group, opened by right-clicking its head.
/* global api, closeModal, el, escapeHtml, fillGroupLists, GROUP_SEP, isComposingKey, load, openModal,
  renderSidebar, renderWorkspace, state, toast */

let renameFrom = null;

function openRenameGroup(name) {
  renameFrom = name;
  el('rg-from').textContent = name.split(GROUP_SEP).join(' › ');
  el('rg-sub-text').innerHTML = '连同下级分组一起改（<b>' + escapeHtml(name) + '</b> 下的子分组也跟着改）';
  el('rg-sub').checked = true;
  el('rg-ok').disabled = false;
  const input = el('rg-name');
  input.value = name;
  openModal('modal-rename');
  input.focus();
  input.select();
}

function closeRenameGroup() {
  closeModal('modal-rename');
  renameFrom = null;
}

// A name equal to the old one, or below it, takes the new name in its place.
function renamedKey(key, from, to) {
  if (key === from) return to;
  if (key.startsWith(from + GROUP_SEP)) return to + key.slice(from.length);
  return null;
}

function moveKeys(set, from, to) {
  for (const key of Array.from(set)) {
    const moved = renamedKey(key, from, to);
    if (moved === null) continue;
    set.delete(key);
    set.add(moved);
  }
}

function moveLocalGroupState(from, to) {
  moveKeys(state.collapsed, from, to);
  moveKeys(state.collapsedParents, from, to);
  const kind = state.sortGroup.slice(0, 2);
  if (kind === 'p:' || kind === 'c:') {
    const moved = renamedKey(state.sortGroup.slice(2), from, to);
    if (moved !== null) state.sortGroup = kind + moved;
  }
}

async function submitRenameGroup() {
  const from = renameFrom;
  if (from === null) return;
  const to = el('rg-name').value.trim();
  if (!to) {
    toast('新分组名不能为空');
    return;
  }
  if (to === from) {
    toast('名称没有变化');
    return;
  }
  const btn = el('rg-ok');
  btn.disabled = true;
  let reply;
  try {
    reply = await api('group_rename', { from: from, to: to, withChildren: el('rg-sub').checked });
  } catch (err) {
    toast('重命名失败：' + err.message);
    return;
  } finally {
    btn.disabled = false;
  }
  moveLocalGroupState(from, reply.to);
  closeRenameGroup();
  try {
    await load();
  } catch (err) {
    // The rename is done; only the fresh snapshot is missing.
    toast('刷新失败：' + err.message);
    return;
  }
  fillGroupLists();
  renderSidebar();
  renderWorkspace();
  toast('已重命名为「' + reply.to + '」，更新了 ' + reply.renamed + ' 个片段');
}

function bindRenameDialog() {
  el('rg-ok').addEventListener('click', submitRenameGroup);
  el('rg-cancel').addEventListener('click', closeRenameGroup);
  el('rg-name').addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter' && !isComposingKey(ev)) {
      ev.preventDefault();
      submitRenameGroup();
    }
  });
}
