// The card named by the address fragment at start: found, marked and scrolled to.
/* global byId, cardElement, drawUpTo, el, entryIndexOf, renderAll, state, toast */

function updateTopLinks() {
  const it = state.focusId ? byId.get(state.focusId) : null;
  const map = el('btn-map');
  const dict = el('btn-dict');
  if (it) {
    map.href = 'mindmap.php?id=' + encodeURIComponent(it.id);
    map.title = '思维导图：在图上定位《' + it.title + '》';
    dict.href = 'dictionary.php?id=' + encodeURIComponent(it.id);
    dict.title = '字典：打开《' + it.title + '》的目录 / 备注 / 留言 / 批注';
  } else {
    map.href = 'mindmap.php';
    map.title = '思维导图：以分组 / 标签衍生的知识图谱';
    dict.href = 'dictionary.php';
    dict.title = '字典总览：目录 / 备注 / 留言 / 批注一次看全';
  }
}

function hashId() {
  try {
    return decodeURIComponent(location.hash.replace(/^#/, ''));
  } catch (e) {
    return '';
  }
}

function clearFilters() {
  state.activeLang = null;
  state.activeTags.clear();
  state.activeGroups.clear();
  state.noteOnly = false;
  state.search = '';
  el('search').value = '';
}

function markFocus(node) {
  el('board-inner').querySelectorAll('.card.is-focus').forEach(function (c) { c.classList.remove('is-focus'); });
  node.classList.add('is-focus');
  node.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

async function applyFocusFromHash() {
  const id = hashId();
  state.focusId = id && byId.has(id) ? id : '';
  updateTopLinks();
  if (!state.focusId) return;
  if (entryIndexOf(id) < 0) {
    clearFilters();
    renderAll();
  }
  if (!(await drawUpTo(id))) {
    state.focusId = '';
    updateTopLinks();
    return;
  }
  markFocus(cardElement(id));
  toast('已定位到《' + byId.get(id).title + '》');
}
