// Code blocks of the rendered body: a bar (language, line count, fold, run,
// download, copy), a line-number gutter beside the code, and highlighting.
/* global activeItem, copyText, downloadText, escapeHtml, langExt, LANGS, safeFileName, SnippetSandbox, toast */

// The same rights as the run tab's frame; never same-origin.
const RUN_FRAME_SANDBOX = 'allow-scripts allow-modals allow-forms allow-popups';

function codeLangOf(code) {
  const m = /(?:^|\s)language-([\w-]+)/.exec(code.className || '');
  return m ? m[1] : '';
}

function codeLineCount(text) {
  return text.replace(/\n+$/, '').split('\n').length;
}

function canRunCode(lang) {
  if (!lang) return false;
  try {
    return !!SnippetSandbox.canRun(lang);
  } catch (e) {
    return false;
  }
}

function codeBlockHtml(i, lang, lines, runnable) {
  let numbers = '';
  for (let n = 1; n <= lines; n++) {
    numbers += '<span class="ln" data-block="' + i + '" data-line="' + n + '" title="点击写批注">' + n + '</span>';
  }
  return '<div class="code-bar">' +
      '<div class="code-bar-left" title="点击收起/展开代码"><span class="code-lang">' + escapeHtml(lang || 'text') +
      '</span><span class="code-count">' + lines + ' 行</span></div>' +
      '<div class="code-bar-right">' +
      '<button type="button" class="code-btn code-fold"><span class="code-fold-icon">▼</span><span class="code-fold-text">收起</span></button>' +
      (runnable ? '<button type="button" class="code-btn code-run">▶ 渲染</button>' : '') +
      '<button type="button" class="code-btn code-dl">下载</button>' +
      '<button type="button" class="code-btn code-copy">复制</button>' +
    '</div></div>' +
    '<div class="code-main"><div class="code-gutter" data-block="' + i + '">' + numbers + '</div></div>';
}

function codeFileName(title, index, total, lang) {
  const base = String(title || '').trim() ? safeFileName(title) : 'code-' + (index + 1);
  return base + (total > 1 ? '-' + (index + 1) : '') + '.' + langExt(lang || 'plaintext');
}

function bindCodeBlock(block, code) {
  const foldLabel = block.querySelector('.code-fold-text');
  const fold = function () {
    const collapsed = block.classList.toggle('collapsed');
    foldLabel.textContent = collapsed ? '展开' : '收起';
  };
  block.querySelector('.code-bar-left').addEventListener('click', fold);
  block.querySelector('.code-fold').addEventListener('click', fold);

  const run = block.querySelector('.code-run');
  if (run) {
    let frame = null;
    run.addEventListener('click', function () {
      if (!frame) {
        frame = document.createElement('iframe');
        frame.setAttribute('sandbox', RUN_FRAME_SANDBOX);
        frame.setAttribute('referrerpolicy', 'no-referrer');
        frame.className = 'block-run-frame';
        block.appendChild(frame);
      }
      const rendered = block.classList.toggle('inline-run');
      if (rendered) frame.srcdoc = SnippetSandbox.rawDoc(code.lang, code.text);
      run.textContent = rendered ? '⤺ 源码' : '▶ 渲染';
    });
  }

  block.querySelector('.code-dl').addEventListener('click', function () {
    downloadText(codeFileName(code.title, code.index, code.total, code.lang), code.text);
    toast('已下载代码文件');
  });

  const copy = block.querySelector('.code-copy');
  let relabel = null;
  copy.addEventListener('click', function () {
    copyText(code.text).then(function (ok) {
      if (!ok) return;
      copy.classList.add('copied');
      copy.textContent = '已复制';
      clearTimeout(relabel);
      relabel = setTimeout(function () {
        copy.classList.remove('copied');
        copy.textContent = '复制';
      }, 1400);
    });
  });
}

function highlightCode(container) {
  if (!window.hljs) return;
  container.querySelectorAll('.code-block pre > code').forEach(function (code) {
    const lang = codeLangOf(code);
    if (!lang) return;
    const name = Object.prototype.hasOwnProperty.call(LANGS, lang) ? LANGS[lang] : lang;
    try {
      if (!window.hljs.getLanguage(name)) return;
      code.innerHTML = window.hljs.highlight(code.textContent, { language: name, ignoreIllegals: true }).value;
      code.classList.add('hljs');
    } catch (e) {
      // uncoloured code is still code
    }
  });
}

function enhanceCodeBlocks(container) {
  const it = activeItem();
  const title = it ? it.title : '';
  const codes = Array.from(container.querySelectorAll('pre > code'));
  codes.forEach(function (code, i) {
    const pre = code.parentNode;
    const lang = codeLangOf(code);
    const text = code.textContent;
    const block = document.createElement('div');
    block.className = 'code-block';
    block.setAttribute('data-block', String(i));
    block.innerHTML = codeBlockHtml(i, lang, codeLineCount(text), canRunCode(lang));
    pre.parentNode.replaceChild(block, pre);
    block.querySelector('.code-main').appendChild(pre);
    bindCodeBlock(block, { index: i, total: codes.length, lang: lang, text: text, title: title });
  });
  highlightCode(container);
}
