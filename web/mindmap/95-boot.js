// Start-up.
/* global bindCanvas, bindCard, bindControls, bindTheme, el, fillFocusMenu, fit, focusArticle, FOCUSID, hint,
  markMode, MM, MODE_HINT, MODES, NODES, readView, render, showFocusButtons, state */

function boot() {
  for (const m of MODES) el('m-' + m).textContent = MM.level1Names(NODES, m).length;
  readView();
  markMode();
  el('btn-links').classList.toggle('on', state.LINKON);
  showFocusButtons();
  fillFocusMenu();
  bindCanvas();
  bindCard();
  bindControls();
  bindTheme();
  render();
  requestAnimationFrame(() => {
    fit();
    if (FOCUSID) focusArticle(FOCUSID);
  });
  hint(MODE_HINT[state.MODE]);
}

boot();
