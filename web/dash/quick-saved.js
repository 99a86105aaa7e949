// The saved view closes its window after a moment.
setTimeout(function () {
  try {
    window.close();
  } catch {
    // A window the page may not close stays open.
  }
}, 1500);
