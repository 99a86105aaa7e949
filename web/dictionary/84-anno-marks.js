// Annotations drawn in the text: highlights and marked gutter lines, and where each
// annotation is anchored.
/* global $, AnnoAnchor, articleAnnos, BUBBLES, fillBubble, placeBubbles, showBubbles */

function currentBody() {
  return $('doc').querySelector('.md-body');
}

function markTitle(a) {
  return '批注：' + (a.note || String(a.quoteText || '').trim() || '（空）') + '（点击展开 / 收起气泡）';
}

function decorateMark(mark, a) {
  mark.className = 'anno-hl';
  mark.setAttribute('data-anno', a.id);
  mark.style.setProperty('--anno-c', AnnoAnchor.colorOf(a.color));
  mark.title = markTitle(a);
}

function lineOf(body, a) {
  return body.querySelector('.code-gutter .ln[data-block="' + Number(a.blockIndex) + '"][data-line="' + Number(a.lineNo) + '"]');
}

function markLine(ln, a) {
  ln.classList.add('has-anno');
  ln.setAttribute('data-anno-id', a.id);
  ln.style.setProperty('--anno-c', AnnoAnchor.colorOf(a.color));
  ln.title = '批注：' + (a.note || '（空）');
}

function clearLine(ln) {
  ln.classList.remove('has-anno');
  ln.removeAttribute('data-anno-id');
  ln.style.removeProperty('--anno-c');
  ln.removeAttribute('title');
}

function anchorOf(body, a) {
  if (a.kind === 'line') return body.querySelector('.ln[data-anno-id="' + CSS.escape(a.id) + '"]');
  return body.querySelector('mark.anno-hl[data-anno="' + CSS.escape(a.id) + '"]');
}

function renderDictAnnos(body, it) {
  BUBBLES.forEach(function (b) { b.el.remove(); });
  BUBBLES = new Map();
  const tops = articleAnnos(it.id);
  AnnoAnchor.wrapQuotes(body, tops.filter(function (a) { return a.kind === 'quote'; }), decorateMark);
  tops.forEach(function (a) {
    if (a.kind !== 'line') return;
    const ln = lineOf(body, a);
    if (ln) markLine(ln, a);
  });
  tops.forEach(function (a) {
    const anchor = anchorOf(body, a);
    if (!anchor) return;
    const el = document.createElement('div');
    el.className = 'anno-bubble hide';
    el.setAttribute('data-anno', a.id);
    BUBBLES.set(a.id, { el: el, anchor: anchor, open: showBubbles && String(a.note || '').trim() !== '' });
    fillBubble(el, a);
  });
  placeBubbles();
}
