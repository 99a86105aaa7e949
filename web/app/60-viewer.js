// The workspace region. Until the article viewer is built, it shows the empty state.

function renderWorkspace() {
  updateTopLinks();
  el('snippet').hidden = true;
  el('editor').hidden = true;
  el('empty').hidden = false;
  ['sb-lang', 'sb-lines', 'sb-chars', 'sb-time'].forEach(function (id) { el(id).textContent = '--'; });
}
