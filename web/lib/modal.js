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
  const opener = document.activeElement;
  const overlay = document.createElement('div');
  overlay.className = 'overlay';
  overlay.innerHTML = '<div class="dialog ' + className + '" role="dialog">' + html + '</div>';
  const close = function () {
    overlay.remove();
    document.removeEventListener('keydown', onKey);
    giveFocusBack(opener);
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

// The focus goes back to what had it before a dialog, unless something outside the dialog
// took it since (a control removed with the dialog leaves it on the page's body).
function giveFocusBack(before, box) {
  const now = document.activeElement;
  const lost = !now || now === document.body || (!!box && box.contains(now));
  if (before && before.isConnected && before !== document.body && lost) before.focus();
}

// The controls that Tab reaches in the box, in order.
function tabStops(box) {
  return Array.from(box.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')).filter(function (n) {
    return n.tabIndex >= 0 && !n.disabled && n.offsetParent !== null;
  });
}

// A dialog of the page (a backdrop shown by its class "active", the box inside) takes the
// focus and holds it: Tab and Shift+Tab go round its controls. However it closes, the focus
// then goes back to what had it before, unless `handedOn()` says that another dialog came
// in its place (which takes the focus itself).
function holdFocus(backdrop, box, handedOn) {
  if (box.hasAttribute('data-holds-focus')) return;
  box.setAttribute('data-holds-focus', '');
  const before = document.activeElement;
  if (!box.hasAttribute('role')) box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
  box.focus({ preventScroll: true });
  const onKey = function (ev) {
    if (ev.key !== 'Tab') return;
    const stops = tabStops(box);
    if (!stops.length) return;
    const at = stops.indexOf(document.activeElement);
    if (ev.shiftKey && at <= 0) {
      ev.preventDefault();
      stops[stops.length - 1].focus();
    } else if (!ev.shiftKey && (at < 0 || at === stops.length - 1)) {
      ev.preventDefault();
      stops[0].focus();
    }
  };
  const watch = new MutationObserver(function () {
    if (backdrop.classList.contains('active')) return;
    watch.disconnect();
    document.removeEventListener('keydown', onKey, true);
    box.removeAttribute('data-holds-focus');
    if (!(handedOn && handedOn())) giveFocusBack(before, box);
  });
  watch.observe(backdrop, { attributes: true, attributeFilter: ['class'] });
  document.addEventListener('keydown', onKey, true);
}

if (typeof module === 'object' && module && module.exports) module.exports = { closeOnBackdrop, openOverlay, holdFocus };
