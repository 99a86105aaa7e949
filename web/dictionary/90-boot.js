// The page's bindings and start-up.

function fragmentId() {
  const raw = location.hash.slice(1);
  if (!raw) return '';
  try {
    return decodeURIComponent(raw);
  } catch (e) {
    return '';
  }
}

function bindPage() {
  document.querySelectorAll('.vt').forEach(function (b) {
    b.addEventListener('click', function () { setView(b.getAttribute('data-v'), true); });
  });
  $('tree').addEventListener('click', function (ev) {
    const head = ev.target.closest('.grp-h, .sub-h');
    if (head) {
      head.parentElement.classList.toggle('col');
      return;
    }
    const row = ev.target.closest('.f, .hit');
    if (row) select(row.getAttribute('data-id'), true);
  });
  $('expand-all').addEventListener('click', function () {
    $('tree').querySelectorAll('.grp, .sub').forEach(function (g) { g.classList.remove('col'); });
  });
  $('collapse-all').addEventListener('click', function () {
    $('tree').querySelectorAll('.grp, .sub').forEach(function (g) { g.classList.add('col'); });
  });
  $('feed-list').addEventListener('click', function (ev) {
    const head = ev.target.closest('.fgrp-h');
    if (head) {
      head.parentElement.classList.toggle('col');
      return;
    }
    const card = ev.target.closest('.fc');
    if (!card) return;
    const anno = card.getAttribute('data-anno');
    select(card.getAttribute('data-id'), true).then(function (opened) {
      if (opened && anno) gotoDictAnno(anno);
    });
  });
  const q = $('q');
  q.addEventListener('input', function () {
    if (view === 'tree') applyFilter();
    else filterFeed();
  });
  q.form.addEventListener('submit', function (ev) {
    if (view === 'tree') return;
    ev.preventDefault();
    filterFeed();
  });
  q.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Escape') return;
    if (q.value) {
      q.value = '';
      if (view === 'tree') applyFilter();
      else filterFeed();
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
  const flipToc = function () {
    setTocCollapsed(!tocCollapsed);
    prefs.set('toc.col', tocCollapsed ? '1' : '0');
    syncToc();
  };
  tocHead.addEventListener('click', flipToc);
  tocHead.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    ev.preventDefault();
    flipToc();
  });
  bindThemeSwitch(prefs, 'theme');
  const bindSelect = function (id, key, apply) {
    $(id).addEventListener('change', function () {
      apply($(id).value);
      prefs.set(key, $(id).value);
      if (view !== 'tree') renderFeed();
    });
  };
  bindSelect('sort', 'sort', function (v) { sortBy = v === 'updated' ? 'updated' : 'created'; });
  bindSelect('groupBy', 'group', function (v) { groupBy = v === 'month' ? 'month' : 'file'; });
}

function boot() {
  rebuildNotes();
  rebuildAnnos();
  setTocCollapsed(prefs.get('toc.col') === '1');
  paintThemeSwitch();
  sortBy = prefs.get('sort') === 'updated' ? 'updated' : 'created';
  groupBy = prefs.get('group') === 'month' ? 'month' : 'file';
  showBubbles = prefs.get('bubbles') !== '0';
  $('sort').value = sortBy;
  $('groupBy').value = groupBy;
  bindPage();
  writeCounts();
  const asked = new URLSearchParams(location.search).get('v');
  setView(SEARCH_MODE ? 'tree' : asked || prefs.get('view') || 'tree', false);
  const open = SEL || fragmentId();
  if (open && BY[open]) select(open, false);
  if (!SEL && !fragmentId() && location.search.includes('q=')) $('q').focus();
}

// Names that tests drive the page by, as globals: the opener, and the item open now.
window.select = select;
Object.defineProperty(window, 'detailId', {
  get: function () { return detailId; },
  set: function (id) { detailId = id; },
});

boot();
