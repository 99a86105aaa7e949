// The page's bindings: the left pane, the search box and its keys, the reader's pane,
// the theme and the feed's choices.
/* global $, bindThemeButton, filterFeed, flipToc, foldTree, gotoDictAnno, groupBy, onViewScroll,
  placeBubbles, prefs, refilter, renderFeed, scrollToHeading, select, setView, sortBy, syncToc, tocHeads,
  view */

// A click on a group's head folds or unfolds the group; any other click goes to onOther.
function foldOnHeads(box, heads, onOther) {
  box.addEventListener('click', function (ev) {
    const head = ev.target.closest(heads);
    if (head) head.parentElement.classList.toggle('col');
    else onOther(ev);
  });
}

function openTreeRow(ev) {
  const row = ev.target.closest('.f, .hit');
  if (row) select(row.getAttribute('data-id'), true);
}

// A feed card opens its snippet; an annotation's card then jumps to it in the text.
function openFeedCard(ev) {
  const card = ev.target.closest('.fc');
  if (!card) return;
  const anno = card.getAttribute('data-anno');
  select(card.getAttribute('data-id'), true).then(function (opened) {
    if (opened && anno) gotoDictAnno(anno);
  });
}

function bindLeftPane() {
  document.querySelectorAll('.vt').forEach(function (b) {
    b.addEventListener('click', function () { setView(b.getAttribute('data-v'), true); });
  });
  foldOnHeads($('tree'), '.grp-h, .sub-h', openTreeRow);
  $('expand-all').addEventListener('click', function () { foldTree(false); });
  $('collapse-all').addEventListener('click', function () { foldTree(true); });
  foldOnHeads($('feed-list'), '.fgrp-h', openFeedCard);
}

// Typing filters the view shown; Enter in a feed filters instead of asking the server;
// Escape clears the box or, when empty, leaves it; "/" anywhere but in a field comes to it.
function bindSearchBox() {
  const q = $('q');
  q.addEventListener('input', refilter);
  q.form.addEventListener('submit', function (ev) {
    if (view === 'tree') return;
    ev.preventDefault();
    filterFeed();
  });
  q.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape') return;
    if (q.value) {
      q.value = '';
      refilter();
    } else {
      q.blur();
    }
  });
  document.addEventListener('keydown', function (ev) {
    if (ev.key !== '/' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const t = ev.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT' || t.isContentEditable)) return;
    ev.preventDefault();
    q.focus();
  });
}

function bindReaderPane() {
  const pane = $('view');
  pane.addEventListener('scroll', onViewScroll, { passive: true });
  window.addEventListener('resize', function () {
    syncToc();
    placeBubbles();
  });
  $('to-top').addEventListener('click', function () { pane.scrollTo({ top: 0, behavior: 'smooth' }); });
  $('dtoc-list').addEventListener('click', function (ev) {
    const a = ev.target.closest('a');
    if (!a) return;
    ev.preventDefault();
    const h = tocHeads[Number(a.getAttribute('data-i'))];
    if (h) scrollToHeading(h);
  });
  const tocHead = $('dtoc-h');
  tocHead.addEventListener('click', flipToc);
  tocHead.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    ev.preventDefault();
    flipToc();
  });
}

// The feed's sort and grouping: kept, and a feed shown follows at once.
function bindFeedChoice(id, key, apply) {
  $(id).addEventListener('change', function () {
    apply($(id).value);
    prefs.set(key, $(id).value);
    if (view !== 'tree') renderFeed();
  });
}

function bindPage() {
  bindLeftPane();
  bindSearchBox();
  bindReaderPane();
  bindThemeButton(prefs, 'theme');
  bindFeedChoice('sort', 'sort', function (v) { sortBy = v === 'updated' ? 'updated' : 'created'; });
  bindFeedChoice('groupBy', 'group', function (v) { groupBy = v === 'month' ? 'month' : 'file'; });
}
