// Saving a text made in the page as a file: a hidden link to it, clicked. The
// address is released keepMs later (1000 unless given), when the download has it.
function downloadText(filename, text, mime, keepMs) {
  const blob = new Blob([text], { type: mime || 'text/plain;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, keepMs === undefined ? 1000 : keepMs);
}

if (typeof module === 'object' && module && module.exports) module.exports = { downloadText };
