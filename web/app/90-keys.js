// Keyboard shortcuts: one handler on the document.
/* global cancelEdit, closeModal, el, histKey, isModalOpen, openNew, saveEditor, state, toggleSide */

// Escape closes the first open dialog in this order.
const ESCAPE_ORDER = [
  'modal-toc', 'modal-anno', 'modal-new', 'modal-pwd', 'modal-account',
  'modal-comments', 'modal-hist', 'modal-link', 'modal-att', 'modal-rename',
];

// A key that an input method is composing with (choosing a Chinese candidate, say)
// belongs to the input method.
function isComposingKey(ev) {
  return ev.isComposing || ev.keyCode === 229;
}

// The first open dialog in the Escape order, else any other open one.
function escapableDialog() {
  const listed = ESCAPE_ORDER.find(isModalOpen);
  if (listed) return listed;
  const other = document.querySelector('.modal-backdrop.active');
  return other ? other.id : null;
}

function inTextField(target) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || target.isContentEditable;
}

function onShortcut(ev) {
  if (isComposingKey(ev)) return;
  const mod = ev.ctrlKey || ev.metaKey;
  if (!mod && isModalOpen('modal-hist') && ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter'].includes(ev.key)) {
    if (histKey(ev)) {
      ev.preventDefault();
      return;
    }
  }
  if (mod && ev.key === 's') {
    ev.preventDefault();
    if (state.editingId) saveEditor();
    return;
  }
  if (mod && (ev.key === 'b' || ev.key === 'B')) {
    ev.preventDefault();
    toggleSide();
    return;
  }
  if (mod && ev.key === 'n') {
    ev.preventDefault();
    openNew();
    return;
  }
  if (ev.key === 'Escape') {
    // With a dialog open, Escape closes it and never leaves edit mode.
    const open = escapableDialog();
    if (open) {
      closeModal(open);
    } else if (state.editingId) {
      cancelEdit();
    }
    return;
  }
  if (ev.key === '/' && !mod && !inTextField(ev.target)) {
    ev.preventDefault();
    el('search').focus();
  }
}
