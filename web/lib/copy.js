// Copying text to the clipboard: the asynchronous interface, else a hidden text area
// and the copy command.

// Copies through a hidden text area and the copy command; whether it was taken.
// `bare` leaves the area editable and open to the pointer, as the dictionary page has it.
function copyByCommand(text, bare) {
  const area = document.createElement('textarea');
  area.value = text;
  if (!bare) area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;opacity:0' + (bare ? '' : ';pointer-events:none');
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
  area.remove();
  return ok;
}

// Resolves to how the text went: "clipboard", "command", or "" when refused every way.
// opts: fallback (default true): try the copy command when the interface is missing or
// refuses; secureOnly: skip the interface outside a secure context; bare: see above.
function copyPlain(text, opts) {
  const o = opts || {};
  const byCommand = function () {
    if (o.fallback === false) return '';
    return copyByCommand(text, !!o.bare) ? 'command' : '';
  };
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clip || !clip.writeText || (o.secureOnly && window.isSecureContext === false)) {
    return Promise.resolve(byCommand());
  }
  return clip.writeText(text).then(function () { return 'clipboard'; }, byCommand);
}

if (typeof module === 'object' && module && module.exports) module.exports = { copyByCommand, copyPlain };
