// Start: preferences, controls, the snapshot, then drawing and the focus from the
// address.
/* global api, applyFocusFromHash, bindControls, renderAll, restorePreferences, setItems, toast,
  updateTopLinks, warmSearch, whenIdle */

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

init();
