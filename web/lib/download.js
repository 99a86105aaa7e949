// Saving a text made in the page as a file: a link to it is clicked, and the address
// is given up a while later, once the browser has taken the file.
// opts: revokeAfter, the while in ms (default 1000); bare, the link without the
// display:none the workspace gives it, as the dictionary page has it.
function downloadText(filename, text, mime, opts) {
  const o = opts || {};
  const url = URL.createObjectURL(new Blob([text], { type: mime || 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  if (!o.bare) link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, o.revokeAfter !== undefined ? o.revokeAfter : 1000);
}

if (typeof module === 'object' && module && module.exports) module.exports = { downloadText };
