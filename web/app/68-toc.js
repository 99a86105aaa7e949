// The table of contents of the open article, built from its rendered headings.
/* global closeModal, el, escapeHtml, openModal, renderAnnoList, toast */

// Headings keep this much room above them when jumped to.
const TOC_TOP_GAP_PX = 78;

let auxArticle = null;
let auxBody = null;

function scrollToHeading(heading) {
  const ws = el('workspace');
  const top = heading.getBoundingClientRect().top - ws.getBoundingClientRect().top + ws.scrollTop - TOC_TOP_GAP_PX;
  ws.scrollTo({ top: Math.max(0, top), behavior: 'smooth' });
}

function renderToc(body) {
  const list = el('toc-list');
  const count = el('toc-count');
  if (!body) {
    list.innerHTML = '';
    count.textContent = '';
    return;
  }
  const heads = Array.from(body.querySelectorAll('h1, h2, h3, h4'));
  if (!heads.length) {
    list.innerHTML = '<div class="toc-empty">本篇没有可用标题<br><span>用 ## 写小标题即可生成目录</span></div>';
    count.textContent = '';
    return;
  }
  list.innerHTML = heads.map(function (h, i) {
    if (!h.id) h.id = 'sec-' + i;
    const text = h.textContent.trim();
    const level = Math.min(4, Number(h.tagName.slice(1)));
    return '<a class="toc-item lv' + level + '" href="#' + escapeHtml(h.id) + '" data-toc="' + i + '" title="' +
      escapeHtml(text) + '">' + escapeHtml(text) + '</a>';
  }).join('');
  list.querySelectorAll('.toc-item').forEach(function (link) {
    link.addEventListener('click', function (ev) {
      ev.preventDefault();
      closeTocModal();
      scrollToHeading(heads[Number(link.getAttribute('data-toc'))]);
    });
  });
  count.textContent = heads.length + ' 个标题';
}

function refreshAuxPanels(article, body) {
  auxArticle = article || null;
  auxBody = article ? body : null;
  renderToc(auxBody);
  if (!auxArticle) {
    closeModal('modal-toc');
    closeModal('modal-anno');
  }
  renderAnnoList();
}

function openTocModal() {
  if (!auxArticle) {
    toast('先打开一个片段');
    return;
  }
  openModal('modal-toc');
}

function closeTocModal() {
  closeModal('modal-toc');
}
