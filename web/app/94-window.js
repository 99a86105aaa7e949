// The names the workspace hands to window, each for those who use it; the page's own
// parts reach each other in the folder's scope and read none of them.
/* global api, checkAttachments, closeHist, diffLines, fmtFull, importData, openHistory, renderDiff,
  renderSplit, renderWorkspace, repairAttachments, safeFileName, splitRows, state */
Object.assign(window, {
  // The state and the action client: the browser tests wait for the page to boot, read
  // and change what it holds and call actions as it does; bench/workspace and
  // bench/history wait on the state too.
  state, api,
  // Times as the page shows them (tests/browser/viewer, workspace).
  fmtFull,
  // A redraw after a test changed the state (tests/browser/viewer).
  renderWorkspace,
  // The history viewer and its line diff (tests/browser/history, bench/history).
  openHistory, closeHist, diffLines, renderDiff, splitRows, renderSplit,
  // The names of downloads (tests/browser/actions).
  safeFileName,
  // The account panel's check and repair of attachments (tests/browser/attachments).
  checkAttachments, repairAttachments,
  // An import handed a file by the test itself (tests/browser/account).
  importData,
});
