// The top bar, the dialogs, the search field, the zoom buttons and the keys.
/* global addArticle, applySearch, BY_ID, clearPin, closeDialogs, closeOnBackdrop, el, fillLinkList, fit,
  insertLink, nextHit, openNewMap, placeCard, select, setFocus, setMode, startNewMap, toggleLinks,
  zoomCentre */

function bindControls() {
  for (const b of document.querySelectorAll('.mode')) b.addEventListener('click', () => setMode(b.dataset.m));
  el('btn-links').addEventListener('click', toggleLinks);
  el('back-all').addEventListener('click', () => setFocus(''));
  el('focus-sel').addEventListener('change', (ev) => setFocus(ev.target.value));
  el('btn-newmap').addEventListener('click', openNewMap);
  el('btn-addart').addEventListener('click', addArticle);
  el('empty-add').addEventListener('click', addArticle);
  el('nm-cancel').addEventListener('click', closeDialogs);
  el('nm-go').addEventListener('click', startNewMap);
  el('nm-l1').addEventListener('keydown', (ev) => ev.key === 'Enter' && startNewMap());
  el('nm-l2').addEventListener('keydown', (ev) => ev.key === 'Enter' && startNewMap());
  for (const id of ['ov-new', 'ov-link']) closeOnBackdrop(el(id), closeDialogs);
  el('lk-q').addEventListener('input', fillLinkList);
  el('lk-list').addEventListener('click', (ev) => {
    const row = ev.target.closest('.lk-row');
    if (row && BY_ID.has(row.dataset.id)) insertLink(BY_ID.get(row.dataset.id));
  });

  const q = el('q');
  q.addEventListener('input', () => {
    clearPin();
    applySearch();
  });
  q.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      nextHit();
    } else if (ev.key === 'Escape') {
      ev.stopPropagation();
      clearPin();
      q.value = '';
      applySearch();
    }
  });
  el('qclr').addEventListener('click', () => {
    q.value = '';
    applySearch();
    q.focus();
  });
  el('z-in').addEventListener('click', () => zoomCentre(1.25));
  el('z-out').addEventListener('click', () => zoomCentre(1 / 1.25));
  el('z-fit').addEventListener('click', () => fit());
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    clearPin();
    select('');
    closeDialogs();
  });
  window.addEventListener('resize', () => {
    fit(true);
    placeCard();
  });
}
