// The address fragment names an article: links of the form "index.php#" + id, from
// the editor, the card board and the dashboards. The workspace never writes it.

// The decoded fragment, or null when there is none or it does not decode.
function fragmentId() {
  const raw = location.hash.replace(/^#/, '');
  if (!raw) return null;
  try {
    return decodeURIComponent(raw);
  } catch (e) {
    return null;
  }
}

function openFromFragment() {
  const id = fragmentId();
  if (id !== null && findItem(id)) state.activeId = id;
}

function onFragmentChange() {
  const id = fragmentId();
  if (id === null || id === state.activeId || !findItem(id)) return;
  state.activeId = id;
  if (typeof renderSidebar === 'function') renderSidebar();
  renderWorkspace();
  const row = document.querySelector('.project[data-id="' + CSS.escape(id) + '"]');
  if (row) row.scrollIntoView({ block: 'nearest' });
}
