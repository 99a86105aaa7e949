// The floating table of contents of the open article.
/* global $, esc, prefs, tocCollapsed, tocHeads */

function headingId(text, used) {
  const base = String(text || '').trim().toLowerCase().replace(/\s+/g, '-').replace(/[^\w\u4e00-\u9fa5-]/g, '')
    .replace(/^-+|-+$/g, '') || 'sec';
  let id = base;
  for (let n = 2; used.has(id) || document.getElementById(id); n++) id = base + '-' + n;
  return id;
}

function buildToc(body) {
  const toc = $('dtoc');
  const pane = $('view');
  tocHeads = Array.from(body.querySelectorAll('h2, h3, h4'));
  if (tocHeads.length < 2) {
    tocHeads = [];
    toc.classList.add('hide');
    pane.classList.remove('has-toc');
    return;
  }
  const used = new Set();
  tocHeads.forEach(function (h) {
    if (!h.id) h.id = headingId(h.textContent, used);
    used.add(h.id);
  });
  $('dtoc-n').textContent = tocHeads.length;
  $('dtoc-list').innerHTML = tocHeads.map(function (h, i) {
    return '<a href="#' + esc(h.id) + '" class="lv' + h.tagName.slice(1) + '" data-i="' + i + '">' + esc(h.textContent) + '</a>';
  }).join('');
  toc.classList.remove('hide');
  pane.classList.add('has-toc');
  syncToc();
}

function scrollToHeading(h) {
  const pane = $('view');
  const top = pane.scrollTop + h.getBoundingClientRect().top - pane.getBoundingClientRect().top - 16;
  pane.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
  h.classList.add('dtoc-hit');
  setTimeout(function () { h.classList.remove('dtoc-hit'); }, 1400);
}

function setTocCollapsed(collapsed) {
  tocCollapsed = collapsed;
  $('dtoc').classList.toggle('col', collapsed);
  $('view').classList.toggle('col-toc', collapsed);
}

function syncToc() {
  const toc = $('dtoc');
  const pane = $('view');
  if (!tocHeads.length) return;
  const paneTop = pane.getBoundingClientRect().top;
  let current = 0;
  tocHeads.forEach(function (h, i) {
    if (h.getBoundingClientRect().top - paneTop <= 24) current = i;
  });
  const links = $('dtoc-list').querySelectorAll('a');
  links.forEach(function (a, i) { a.classList.toggle('on', i === current); });
  const list = $('dtoc-list');
  const on = links[current];
  if (on) {
    if (on.offsetTop < list.scrollTop + 8) list.scrollTop = on.offsetTop - 8;
    else if (on.offsetTop + on.offsetHeight > list.scrollTop + list.clientHeight - 8) {
      list.scrollTop = on.offsetTop + on.offsetHeight - list.clientHeight + 8;
    }
  }
  toc.style.top = getComputedStyle(toc).position === 'absolute' ? pane.scrollTop + 10 + 'px' : '';
}

// A click, Enter or Space on the head: the table collapses or opens, and stays so.
function flipToc() {
  setTocCollapsed(!tocCollapsed);
  prefs.set('toc.col', tocCollapsed ? '1' : '0');
  syncToc();
}

let tocFrame = 0;
function onViewScroll() {
  $('to-top').classList.toggle('show', $('view').scrollTop > 320);
  if (tocFrame) return;
  tocFrame = requestAnimationFrame(function () {
    tocFrame = 0;
    syncToc();
  });
}
