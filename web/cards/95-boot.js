// Start: preferences, controls, the snapshot, then drawing and the focus from the
// address.
/* global api, applyFocusFromHash, bindControls, renderAll, restorePreferences, sessionEnd, setItems, toast,
  updateTopLinks, userId, warmSearch, whenIdle */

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
  userId = snap.user && snap.user.id !== undefined ? snap.user.id : null;
  // Logged in: a session ended earlier is not this one.
  sessionEnd.clear();
  setItems(snap.items);
  renderAll();
  await applyFocusFromHash();
  whenIdle(function () { warmSearch(0); });
}

init();
