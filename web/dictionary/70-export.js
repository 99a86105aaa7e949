// The article as an HTML file or in a print window, with its annotations and comments.
/* global AnnoAnchor, ANNOS, COMMENTS, esc, fmtFull, repliesOf, safeName, saveFile, toast */

const EXPORT_CSS = [
  'body{margin:0;background:#f6f8fa;color:#24292f;font:15px/1.75 -apple-system,"Segoe UI","PingFang SC","Noto Sans CJK SC",sans-serif}',
  'main{max-width:880px;margin:0 auto;padding:32px 28px 60px;background:#fff}',
  'h1{font-size:26px;line-height:1.35;margin:0 0 18px}',
  'h2{font-size:20px;border-bottom:1px solid #d8dee4;padding-bottom:4px}',
  'a{color:#0969da}',
  'img{max-width:100%}',
  'table{border-collapse:collapse}th,td{border:1px solid #d8dee4;padding:5px 10px}',
  'blockquote{margin:1em 0;padding:2px 14px;border-left:3px solid #d0d7de;color:#57606a}',
  ':not(pre)>code{padding:1px 5px;border-radius:4px;background:#eff1f3;font-size:.92em}',
  '.code-wrap{margin:14px 0;border:1px solid #d0d7de;border-radius:8px;overflow:hidden}',
  '.code-bar{display:flex;gap:10px;align-items:center;padding:4px 10px;font:12px ui-monospace,monospace;color:#57606a;background:#f6f8fa;border-bottom:1px solid #d0d7de}',
  '.code-bar .grow{flex:1}.code-bar button{font:inherit;border:1px solid #d0d7de;border-radius:4px;background:#fff;cursor:pointer}',
  '.code-main{display:flex;align-items:flex-start}',
  '.code-gutter{min-width:44px;padding:14px 8px 14px 6px;text-align:right;color:#8c959f;user-select:none;font:13px/1.7 ui-monospace,monospace;border-right:1px solid #eaeef2}',
  '.code-gutter .ln{display:block}',
  '.code-main pre{flex:1;min-width:0;margin:0;padding:14px;overflow-x:auto;font:13px/1.7 ui-monospace,monospace;white-space:pre}',
  '.code-wrap.col .code-main{display:none}',
  'mark.anno-hl{background:rgba(227,179,65,.25);color:inherit;border-bottom:2px solid var(--anno-c,#e3b341)}',
  '.ax{margin-top:36px;border-top:2px solid #d0d7de;padding-top:10px}.ax h2{border:0}',
  '.ax-i{margin:10px 0;padding:8px 12px;border:1px solid #d8dee4;border-left:3px solid var(--ac,#e3b341);border-radius:6px;break-inside:avoid}',
  '.ax-q{color:#57606a;font-size:13px;white-space:pre-wrap}.ax-m{font-size:12px;color:#6e7781}.ax-n{white-space:pre-wrap}',
  '.ax-t{font-size:11px;padding:0 5px;border-radius:4px;background:#eaeef2;margin-left:6px}',
  '.ax-r{margin:4px 0 0 14px;font-size:13px;white-space:pre-wrap}',
].join('\n');

const PRINT_CSS = [
  'main{padding:0;max-width:800px}',
  '@media print{body{background:#fff;padding:0}main{border:0;box-shadow:none}.code-bar button{display:none}.ax,.ax-i{break-inside:auto}}',
].join('\n');

// Toggles folded code blocks in an exported file.
const EXPORT_FOLD_SCRIPT = 'document.addEventListener("click",function(e){var b=e.target.closest(".code-bar button");' +
  'if(!b)return;var w=b.closest(".code-wrap");w.classList.toggle("col");b.textContent=w.classList.contains("col")?"展开":"折叠";});';

function cleanBody(body) {
  const copy = body.cloneNode(true);
  copy.querySelectorAll('iframe, .sb-run, .code-run, .anno-bubble').forEach(function (e) { e.remove(); });
  copy.querySelectorAll('.inline-run').forEach(function (e) { e.classList.remove('inline-run'); });
  return copy.innerHTML;
}

function exportRow(who, time, note, tag, extra) {
  return '<div class="ax-m">' + esc(who || '—') + ' · ' + esc(fmtFull(time)) + (tag ? '<span class="ax-t"' + (extra || '') + '>' + tag + '</span>' : '') +
    '</div>' + (note ? '<div class="ax-n">' + esc(note) + '</div>' : '');
}

const EXPORT_STATUS = {
  approved: ['已通过', '#1a7f37', '#dafbe1'],
  rejected: ['已拒绝', '#cf222e', '#ffebe9'],
  pending: ['待审', '#9a6700', '#fff8c5'],
};

// The annotations and comments of an article for its exported file: the markup and
// the number of entries.
function annoExportBlock(it) {
  const annos = ANNOS.filter(function (a) { return !a.parentId && a.snippetId === it.id; });
  const comments = COMMENTS.filter(function (c) { return c.snippetId === it.id; });
  const total = annos.length + comments.length;
  if (!total) return { html: '', count: 0 };
  const kindTag = { line: '行批注', quote: '划词批注' };
  const annoHtml = annos.map(function (a) {
    const quote = String(a.quoteText || '').trim();
    return '<div class="ax-i" style="--ac:' + AnnoAnchor.colorOf(a.color) + '">' + (quote ? '<div class="ax-q">' + esc(quote) + '</div>' : '') +
      exportRow(a.author || '我', a.createdAt, a.note, kindTag[a.kind] || '批注') +
      repliesOf(a.id).map(function (r) { return '<div class="ax-r">' + exportRow(r.author || '我', r.createdAt, r.note, '回复') + '</div>'; }).join('') +
      '</div>';
  }).join('');
  const commentHtml = comments.map(function (c) {
    const st = EXPORT_STATUS[c.status] || ['', '#57606a', '#f6f8fa'];
    return '<div class="ax-i">' + exportRow(c.authorName || '访客', c.createdAt, c.content, st[0] || ' ',
      ' style="color:' + st[1] + ';background:' + st[2] + '"') + '</div>';
  }).join('');
  return {
    count: total,
    html: '<section class="ax"><h2>批注 / 留言 <small>' + total + '</small></h2>' +
      (annos.length ? '<h3>批注 <small>' + annos.length + '</small></h3>' + annoHtml : '') +
      (comments.length ? '<h3>留言 <small>' + comments.length + '</small></h3>' + commentHtml : '') + '</section>',
  };
}

function richStyles() {
  const style = document.querySelector('style[data-richmd]');
  return style ? style.textContent : '';
}

// The article as one document; the print form carries no script.
function exportDoc(it, body, forPrint) {
  const block = annoExportBlock(it);
  const title = String(it.title || '').trim() || '文章';
  const css = (EXPORT_CSS + '\n' + richStyles() + (forPrint ? '\n' + PRINT_CSS : '')).replace(/<\/(style)/gi, '<\\/$1');
  const main = body ? cleanBody(body) : '<pre>' + esc(it.content) + '</pre>';
  const closing = '<' + '!-- 导出自 tarnwick · ' + fmtFull(new Date().toISOString()) + ' · 含批注/留言 ' + block.count + ' 条 --' + '>';
  const script = forPrint ? '' : '<' + 'script>' + EXPORT_FOLD_SCRIPT + '</' + 'script>';
  return {
    count: block.count,
    html: '<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>' + esc(title) + '</title><style>' + css +
      '</style></head><body><main><h1>' + esc(title) + '</h1>' + main + block.html + '</main>' + script + closing + '</body></html>',
  };
}

function exportArticleHtml(it, body) {
  const out = exportDoc(it, body, false);
  const name = safeName(it.title, 'article') + '.html';
  saveFile(name, out.html, 'text/html;charset=utf-8');
  toast('已导出 ' + name + (out.count ? '（含 ' + out.count + ' 条批注/留言）' : ''));
}

// The print window gets the article the reader shows (already sanitised), without
// frames or scripts; this page calls its print dialog.
function printArticle(it, body) {
  const w = window.open('', '_blank');
  if (!w) {
    toast('浏览器拦下了弹出窗口，请允许后再试');
    return;
  }
  w.document.open();
  w.document.write(exportDoc(it, body, true).html);
  w.document.close();
  const print = function () {
    setTimeout(function () {
      try {
        w.focus();
        w.print();
      } catch (e) {
        // a closed window prints nothing
      }
    }, 300);
  };
  if (w.document.readyState === 'complete') print();
  else w.addEventListener('load', print, { once: true });
}
