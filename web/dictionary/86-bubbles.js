// Annotation bubbles: their content and buttons, what shows, where they stand, and the
// jump from a card to the text.
/* global anchorOf, ANNO_CSS, ANNO_PALETTE, AnnoAnchor, annoById, answerAnno, BUBBLES, currentBody,
  decorateMark, deleteAnno, detailId, esc, isMine, markLine, openEditor, prefs, repliesOf, saveAnno,
  setFolded, showBubbles, toast */

function placeLabel(a) {
  if (a.kind === 'line') return '代码块 #' + (Number(a.blockIndex) + 1) + ' · 第 ' + a.lineNo + ' 行';
  return Number(a.blockIndex) >= 0 ? '代码块 #' + (Number(a.blockIndex) + 1) + ' 选区' : '正文选区';
}

function bubbleRepliesHtml(a) {
  return repliesOf(a.id).map(function (r) {
    return '<div class="ab-r">↳ ' + esc(r.author || '匿名') + '：' + esc(r.note) + '</div>';
  }).join('');
}

function fillBubble(el, a) {
  const color = ANNO_CSS[a.color] ? a.color : 'gold';
  const quote = String(a.quoteText || '').trim();
  el.style.setProperty('--anno-c', AnnoAnchor.colorOf(a.color));
  el.innerHTML = '<div class="ab-h"><span class="adot"></span><span class="grow">' + esc(placeLabel(a)) + ' · ' + esc(a.author || '匿名') +
    '</span><span class="ab-colors">' + ANNO_PALETTE.map(function (k) {
      return '<button type="button" data-color="' + k + '" title="' + k + '" style="background:' + ANNO_CSS[k] + '"' +
        (k === color ? ' class="on"' : '') + '></button>';
    }).join('') + '</span><button type="button" class="ab-x" title="收起气泡">×</button></div>' +
    (a.kind === 'quote' && quote ? '<div class="ab-q">“' + esc(quote.slice(0, 200)) + '”</div>' : '') +
    '<div class="ab-n' + (String(a.note || '').trim() ? '' : ' hide') + '">' + esc(String(a.note || '').trim()) + '</div>' +
    '<div class="ab-rs">' + bubbleRepliesHtml(a) + '</div>' +
    '<div class="ab-reply"><input type="text" placeholder="回复…（Enter 提交）"><button type="button" class="mini" data-act="reply">回复</button></div>' +
    '<div class="ab-btns"><button type="button" class="mini" data-act="edit">编辑文字</button>' +
    (isMine(a) ? '<button type="button" class="mini danger" data-act="del">删除</button>' : '') + '</div>';
  bindBubble(el, a.id);
}

function bindBubble(el, id) {
  el.onclick = function (ev) {
    ev.stopPropagation();
    const btn = ev.target.closest('button');
    const a = annoById(id);
    if (!btn || !a) return;
    if (btn.classList.contains('ab-x')) return setBubbleOpen(id, false);
    if (btn.hasAttribute('data-color')) return recolour(a, btn.getAttribute('data-color'));
    const act = btn.getAttribute('data-act');
    if (act === 'reply') answerAnno(a, el.querySelector('.ab-reply input'));
    else if (act === 'edit') editBubbleNote(el, a);
    else if (act === 'del') deleteAnno(a);
  };
  el.querySelector('.ab-reply input').onkeydown = function (ev) {
    if (ev.key !== 'Enter' || ev.isComposing) return;
    ev.preventDefault();
    const a = annoById(id);
    if (a) answerAnno(a, ev.target);
  };
}

function editBubbleNote(el, a) {
  const box = el.querySelector('.ab-n');
  box.classList.remove('hide');
  const area = openEditor(box, '<textarea class="ab-ta"></textarea><div class="ab-btns"><button type="button" class="mini" data-act="save-text">保存</button>' +
    '<button type="button" class="mini" data-act="cancel-text">取消</button></div>', a.note || '');
  box.onclick = function (ev) {
    ev.stopPropagation();
    const btn = ev.target.closest('button');
    if (!btn) return;
    if (btn.getAttribute('data-act') === 'cancel-text') return fillBubble(el, a);
    const note = area.value.trim();
    saveAnno(a, { note: note }, note ? '批注已保存' : '已清除批注文字');
  };
  placeBubbles();
}

function recolour(a, key) {
  if ((a.color || 'gold') === key || (!ANNO_CSS[a.color] && key === 'gold')) return;
  saveAnno(a, { color: key }, '批注颜色已更新');
}

// Brings the drawn text up to date with a stored annotation: colour and titles of its
// highlights and gutter line, its bubble's content and whether the bubble shows.
function refreshDrawn(a) {
  const body = currentBody();
  if (!a || !body || a.snippetId !== detailId) return;
  body.querySelectorAll('mark.anno-hl[data-anno="' + CSS.escape(a.id) + '"]').forEach(function (m) { decorateMark(m, a); });
  body.querySelectorAll('.ln[data-anno-id="' + CSS.escape(a.id) + '"]').forEach(function (ln) { markLine(ln, a); });
  const b = BUBBLES.get(a.id);
  if (!b) return;
  fillBubble(b.el, a);
  b.open = showBubbles && String(a.note || '').trim() !== '';
  placeBubbles();
}

function setBubbleOpen(id, open) {
  const b = BUBBLES.get(id);
  if (!b) return;
  b.open = open;
  placeBubbles();
  if (open && !b.el.classList.contains('hide')) b.el.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

function toggleBubble(id) {
  const b = BUBBLES.get(id);
  if (b) setBubbleOpen(id, !b.open);
}

function toggleBubbles(btn) {
  showBubbles = !showBubbles;
  prefs.set('bubbles', showBubbles ? '1' : '0');
  btn.textContent = showBubbles ? '隐藏批注气泡' : '显示批注气泡';
  BUBBLES.forEach(function (b, id) {
    const a = annoById(id);
    b.open = showBubbles && !!a && String(a.note || '').trim() !== '';
  });
  placeBubbles();
}

// Open bubbles stand below their anchors, in the anchor's positioned container, and
// are stacked top to bottom over the whole body so that none covers another.
function placeBubbles() {
  const body = currentBody();
  if (!body) return;
  const bodyTop = body.getBoundingClientRect().top;
  const shown = [];
  BUBBLES.forEach(function (b, id) {
    const a = annoById(id);
    const container = b.anchor.offsetParent;
    if (!b.open || !a || !container || !b.anchor.isConnected) {
      b.el.classList.add('hide');
      return;
    }
    if (b.el.parentNode !== container) container.appendChild(b.el);
    b.el.classList.remove('hide');
    const box = b.anchor.getBoundingClientRect();
    shown.push({ b: b, a: a, container: container, top: box.bottom - bodyTop + 4 });
  });
  shown.sort(function (x, y) { return x.top - y.top; });
  let free = 0;
  shown.forEach(function (s) {
    const el = s.b.el;
    const top = Math.max(s.top, free);
    free = top + el.offsetHeight + 10;
    let left;
    if (s.a.kind === 'line') {
      const wrap = s.b.anchor.closest('.code-wrap');
      const pre = wrap && wrap.querySelector('pre');
      left = pre ? pre.offsetLeft + 14 : s.b.anchor.offsetLeft + 44;
    } else {
      left = s.b.anchor.offsetLeft;
    }
    const maxLeft = s.container.clientWidth - el.offsetWidth - 10;
    if (left > maxLeft) left = Math.max(6, maxLeft);
    const containerTop = s.container.getBoundingClientRect().top - bodyTop + s.container.clientTop;
    el.style.top = top - containerTop + 'px';
    el.style.left = left + 'px';
  });
}

function gotoDictAnno(id) {
  const a = annoById(id);
  const body = currentBody();
  if (!a || !body) return;
  const anchor = anchorOf(body, a);
  if (!anchor) {
    toast(a.kind === 'line' ? '这一行的批注没能在正文里定位到（代码块可能已改动）' : '没能定位到这段文字（它可能已经被删掉或改写过了）');
    return;
  }
  const wrap = anchor.closest('.code-wrap.col');
  if (wrap) setFolded(wrap, false);
  anchor.scrollIntoView({ block: 'center', behavior: 'smooth' });
  anchor.classList.add('anno-flash');
  setTimeout(function () { anchor.classList.remove('anno-flash'); }, 1600);
  setBubbleOpen(id, true);
}
