// Keyboard shortcuts: one handler on the document.

// Escape closes the first open dialog in this order.
const ESCAPE_ORDER = [
  'modal-toc', 'modal-anno', 'modal-new', 'modal-pwd', 'modal-account',
  'modal-comments', 'modal-hist', 'modal-link', 'modal-att', 'modal-rename',
];

function inTextField(target) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || target.isContentEditable;
}

// Shortcuts whose target a later part of the page defines do nothing until it is there.
function onShortcut(ev) {
  const mod = ev.ctrlKey || ev.metaKey;
  if (!mod && isModalOpen('modal-hist') && ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter'].includes(ev.key)) {
    if (typeof histKey === 'function' && histKey(ev)) {
      ev.preventDefault();
      return;
    }
  }
  if (mod && ev.key === 's') {
    ev.preventDefault();
    if (state.editingId && typeof saveEditor === 'function') saveEditor();
    return;
  }
  if (mod && (ev.key === 'b' || ev.key === 'B')) {
    ev.preventDefault();
    toggleSide();
    return;
  }
  if (mod && ev.key === 'n') {
    ev.preventDefault();
    if (typeof openNew === 'function') openNew();
    return;
  }
  if (ev.key === 'Escape') {
    const open = ESCAPE_ORDER.find(isModalOpen);
    if (open) {
      closeModal(open);
    } else if (state.editingId) {
      state.editingId = null;
      renderWorkspace();
    }
    return;
  }
  if (ev.key === '/' && !mod && !inTextField(ev.target)) {
    ev.preventDefault();
    el('search').focus();
  }
}
