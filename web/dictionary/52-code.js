// Code blocks of the article: numbered, with a bar and a line gutter, folding and
// highlighting; the reader's buttons.
/* global $, BASE, copyText, esc, exportArticleHtml, EXT, placeBubbles, printArticle, safeName, sandbox,
  saveFile, toast, toggleBubble, toggleBubbles */

function codeLines(text) {
  return text.replace(/\n+$/, '').split('\n').length;
}

// Every pre of the body becomes a numbered block with a bar and a line gutter; the
// number is the block index that annotations refer to.
function foldCode(body) {
  body.querySelectorAll('pre').forEach(function (pre, i) {
    const code = pre.querySelector('code');
    const m = code ? /(?:^|\s)language-([\w+#.-]+)/.exec(code.className || '') : null;
    const lines = codeLines((code || pre).textContent);
    let gutter = '';
    for (let n = 1; n <= lines; n++) gutter += '<span class="ln" data-block="' + i + '" data-line="' + n + '">' + n + '</span>';
    const wrap = document.createElement('div');
    wrap.className = 'code-wrap';
    wrap.setAttribute('data-block', String(i));
    wrap.innerHTML = '<div class="code-bar"><span class="cl">' + esc(m ? m[1] : 'code') + '</span><span>' + lines +
      ' 行</span><span class="grow"></span><button type="button" class="fold-btn">折叠</button></div>' +
      '<div class="code-main"><div class="code-gutter" data-block="' + i + '">' + gutter + '</div></div>';
    pre.parentNode.replaceChild(wrap, pre);
    wrap.querySelector('.code-main').appendChild(pre);
  });
}

function setFolded(wrap, folded) {
  wrap.classList.toggle('col', folded);
  wrap.querySelector('.fold-btn').textContent = folded ? '展开' : '折叠';
}

function highlightCode(body) {
  if (!window.hljs) return;
  body.querySelectorAll('pre code').forEach(function (code) {
    try {
      window.hljs.highlightElement(code);
    } catch (e) {
      // uncoloured code is still code
    }
  });
}

function bindActs(it, body) {
  const doc = $('doc');
  const acts = {
    run: function () { if (sandbox) sandbox.open(); },
    copy: function () { copyText(String(it.content || '')); },
    download: function () { downloadItem(it); },
    fold: function () { foldAll(body); },
    html: function () { exportArticleHtml(it, body); },
    pdf: function () { printArticle(it, body); },
    bubbles: function (btn) { toggleBubbles(btn); },
    public: function () { window.open(BASE + '/index.php?p=pub&slug=' + encodeURIComponent(it.pubSlug), '_blank'); },
  };
  doc.querySelectorAll('.acts [data-act]').forEach(function (btn) {
    btn.addEventListener('click', function () { acts[btn.getAttribute('data-act')](btn); });
  });
  body.addEventListener('click', function (ev) {
    const fold = ev.target.closest('.fold-btn');
    if (fold) {
      const wrap = fold.closest('.code-wrap');
      setFolded(wrap, !wrap.classList.contains('col'));
      placeBubbles();
      return;
    }
    const hl = ev.target.closest('mark.anno-hl, .ln.has-anno');
    if (hl) toggleBubble(hl.getAttribute('data-anno') || hl.getAttribute('data-anno-id'));
  });
}

function downloadItem(it) {
  const name = safeName(it.title, 'snippet') + '.' + (EXT[String(it.lang || '').toLowerCase()] || 'txt');
  saveFile(name, String(it.content || ''), 'text/plain;charset=utf-8');
  toast('已下载 ' + name);
}

function foldAll(body) {
  const blocks = body.querySelectorAll('.code-wrap');
  const anyOpen = Array.prototype.some.call(blocks, function (b) { return !b.classList.contains('col'); });
  blocks.forEach(function (b) { setFolded(b, anyOpen); });
  placeBubbles();
  toast(anyOpen ? '已折叠全部代码块' : '已展开全部代码块');
}
