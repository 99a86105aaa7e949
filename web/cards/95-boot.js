// Start: preferences, controls, the snapshot, then drawing and the focus from the
// address.

async function init() {
  restorePreferences();
  bindControls();
  updateTopLinks();
  let snap;
  try {
    snap = await api('list');
  } catch (err) {
    // A 401 has already left for the login page; otherwise the board stays empty.
    toast('加载失败：' + err.message);
    return;
  }
  setItems(snap.items);
  renderAll();
  await applyFocusFromHash();
  whenIdle(function () { warmSearch(0); });
}

// Names that tests and scripts drive the page by.
Object.assign(window, { state: state, api: api, openDiffModal: openDiffModal, cardCompare: cardCompare });

init();
