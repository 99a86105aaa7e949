// The delete dialog: a snippet goes only after "OK" was typed.
/* global api, closeModal, el, escapeHtml, fillGroupLists, focusSoon, isComposingKey, isModalOpen, itemById,
  load, openModal, redrawAfterChange, state, toast */

let pendingDelete = null;

function confirmDelete(id) {
  const it = itemById(id);
  if (!it) return;
  pendingDelete = id;
  el('del-info').innerHTML = '即将删除 <b>' + escapeHtml(it.title) + '</b>，该操作无法撤销。';
  el('del-ok').value = '';
  el('del-confirm').disabled = true;
  openModal('modal-del');
  focusSoon('del-ok', 50);
}

function closeDelete() {
  closeModal('modal-del');
  pendingDelete = null;
}

function deleteConfirmed() {
  return el('del-ok').value.trim().toUpperCase() === 'OK';
}

// Gone from the page at once; a refusal of the server brings it back by reloading.
async function deletePending() {
  const id = pendingDelete;
  if (!id || !isModalOpen('modal-del') || !deleteConfirmed()) return;
  state.items = state.items.filter(function (it) { return it.id !== id; });
  state.annotations = state.annotations.filter(function (a) { return a.snippetId !== id; });
  if (state.activeId === id) state.activeId = null;
  if (state.editingId === id) state.editingId = null;
  closeDelete();
  fillGroupLists();
  redrawAfterChange();
  try {
    await api('delete', { id: id });
    toast('已删除');
  } catch (err) {
    toast('删除失败：' + err.message);
    try {
      await load();
    } catch (e) {
      // the list stays as it is until the next load
    }
    redrawAfterChange();
  }
}

function bindDeleteDialog() {
  const field = el('del-ok');
  field.addEventListener('input', function () { el('del-confirm').disabled = !deleteConfirmed(); });
  field.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Enter' || isComposingKey(ev)) return;
    ev.preventDefault();
    deletePending();
  });
  el('del-confirm').addEventListener('click', deletePending);
  el('del-cancel').addEventListener('click', closeDelete);
}
