// Dialogs over the page.

// A click on the backdrop itself, not on the box inside it, runs close().
function closeOnBackdrop(backdrop, close) {
  backdrop.addEventListener('click', function (ev) {
    if (ev.target === backdrop) close();
  });
}

// A dialog (class "dialog" and className, with the given inner HTML) in an overlay of
// its own. A click on the overlay or on an element with data-close, or Escape, closes
// it: the overlay is removed, then onClose runs. holdEscape(), when it says so, leaves
// Escape to what else is open (a picker above the dialog).
function openOverlay(className, html, opts) {
  const o = opts || {};
  const overlay = document.createElement('div');
  overlay.className = 'overlay';
  overlay.innerHTML = '<div class="dialog ' + className + '" role="dialog">' + html + '</div>';
  const close = function () {
    overlay.remove();
    document.removeEventListener('keydown', onKey);
    if (o.onClose) o.onClose();
  };
  const onKey = function (ev) {
    if (ev.key === 'Escape' && !(o.holdEscape && o.holdEscape())) {
      ev.preventDefault();
      close();
    }
  };
  overlay.addEventListener('click', function (ev) {
    if (ev.target === overlay || ev.target.closest('[data-close]')) close();
  });
  document.addEventListener('keydown', onKey);
  document.body.appendChild(overlay);
  return { overlay: overlay, box: overlay.firstChild, close: close };
}

if (typeof module === 'object' && module && module.exports) module.exports = { closeOnBackdrop, openOverlay };
