// Runs a snippet's HTML, SVG, CSS or JavaScript in a frame without same-origin
// rights: the code can reach neither the site's cookies and storage nor the page
// around it. Sets one global, SnippetSandbox.
(function () {
  'use strict';

  const RUNNABLE = new Set(['html', 'htm', 'xml', 'svg', 'js', 'javascript', 'css']);
  const SCRIPT = new Set(['js', 'javascript']);
  const STYLE = new Set(['css']);
  const VECTOR = new Set(['svg']);
  const MARKUP = new Set(['html', 'htm', 'xml', 'svg']);

  // Never "allow-same-origin": with it the snippet could script this page.
  const FRAME_SANDBOX = 'allow-scripts allow-modals allow-forms allow-popups';

  const FENCE_RE = /```([\w+#.-]*)[ \t]*\r?\n([\s\S]*?)```/g;

  const PAGE_STYLE = 'html,body{margin:0}body{padding:14px;font:13px/1.65 system-ui,-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif;background:#fff;color:#111;overflow-wrap:anywhere;word-break:break-word}';
  const CONSOLE_STYLE = 'html,body{margin:0;background:#0d1117}body{min-height:100vh;box-sizing:border-box;padding:12px;color:#c9d1d9;font:12.5px/1.7 ui-monospace,SFMono-Regular,Menlo,Consolas,"Liberation Mono",monospace}#__o>div{white-space:pre-wrap;overflow-wrap:anywhere}.e{color:#ff7b72}.w{color:#d29922}.n{color:#6e7681}';
  const DEMO_MARKUP = '<h1>Heading 1</h1><h2>Heading 2</h2>' +
    '<p>A paragraph with <a href="#">a link</a>, <strong>bold</strong> and <em>italic</em> text.</p>' +
    '<ul><li>First item</li><li>Second item</li></ul>' +
    '<p><button type="button">Button</button> <input type="text" placeholder="Input"></p>' +
    '<blockquote>A block quotation.</blockquote>' +
    '<pre><code>const answer = 42;</code></pre>';
  const NO_OUTPUT = '（没有输出 —— 用 console.log(...) 打印结果）';

  // Runs first in every script document: console calls and uncaught errors become
  // lines of the output element.
  const HARNESS = [
    'var __o=document.getElementById("__o");',
    'function __fmt(v){',
    ' if(typeof v==="string")return v;',
    ' if(v===null)return "null";',
    ' if(v===undefined)return "undefined";',
    ' var t=typeof v;',
    ' if(t==="number"||t==="boolean"||t==="bigint")return String(v);',
    ' if(t==="function")return String(v);',
    ' if(v instanceof Error)return v.stack||v.message||String(v);',
    ' try{var s=JSON.stringify(v,null,2);if(s!==undefined)return s;}catch(e){}',
    ' return String(v);',
    '}',
    'function __line(cls,text){var d=document.createElement("div");d.className=cls;d.textContent=text;__o.appendChild(d);}',
    '["log","info","debug","warn","error"].forEach(function(k){',
    ' var orig=console[k];',
    ' var cls=k==="error"?"e":k==="warn"?"w":"l";',
    ' console[k]=function(){__line(cls,Array.prototype.map.call(arguments,__fmt).join(" "));if(orig)orig.apply(console,arguments);};',
    '});',
    'window.addEventListener("error",function(ev){',
    ' __line("e","\\u2717 "+ev.message+(ev.lineno?"  ("+ev.lineno+":"+ev.colno+")":""));',
    ' ev.preventDefault();',
    '});',
    'window.addEventListener("unhandledrejection",function(ev){',
    ' __line("e","\\u2717 Unhandled rejection: "+__fmt(ev.reason));',
    ' ev.preventDefault();',
    '});',
  ].join('\n');

  // Absent code, content or language reads as empty text.
  function textOf(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function norm(lang) {
    return textOf(lang).trim().toLowerCase();
  }

  function fences(content) {
    const out = [];
    const text = textOf(content);
    FENCE_RE.lastIndex = 0;
    let m;
    while ((m = FENCE_RE.exec(text)) !== null) out.push({ lang: norm(m[1]), code: m[2] });
    return out;
  }

  function escTitle(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  // A string literal that no content can end the script element with.
  function lit(text) {
    return JSON.stringify(String(text))
      .replace(/</g, '\\u003c')
      .replace(/\u2028/g, '\\u2028')
      .replace(/\u2029/g, '\\u2029');
  }

  function head(title, style) {
    return '<!DOCTYPE html><html><head><meta charset="utf-8">' +
      '<meta name="viewport" content="width=device-width, initial-scale=1">' +
      '<title>' + escTitle(title) + '</title><style>' + style + '</style>';
  }

  function emptyDoc(kind) {
    return '<!DOCTYPE html><meta charset="utf-8">' +
      '<div style="padding:24px;color:#8b949e;font-size:13px;font-family:system-ui,sans-serif">' +
      '这个片段没有可运行的 ' + kind + ' 内容（空片段，或围栏语言不匹配）。</div>';
  }

  function htmlDoc(text, title) {
    const code = textOf(text);
    if (!code.trim()) return emptyDoc('HTML');
    if (/<(?:!doctype|html)[\s>]/i.test(code)) return code;
    return head(title || '预览', PAGE_STYLE) + '</head><body>' + code + '</body></html>';
  }

  function svgDoc(text, title) {
    let code = textOf(text).trim();
    if (!code) return emptyDoc('SVG');
    if (!/<svg[\s>]/i.test(code)) return htmlDoc(code, title);
    if (code.indexOf('xmlns=') < 0) {
      code = code.replace(/<svg(?=[\s>])/i, function (tag) { return tag + ' xmlns="http://www.w3.org/2000/svg"'; });
    }
    const style = 'html,body{margin:0}body{min-height:100vh;display:flex;align-items:center;justify-content:center;' +
      'padding:16px;background:#fff;box-sizing:border-box}body>svg{max-width:100%;max-height:calc(100vh - 32px);height:auto}';
    return head(title || 'SVG 预览', style) + '</head><body>' + code + '</body></html>';
  }

  function cssDoc(text) {
    const code = textOf(text);
    if (!code.trim()) return emptyDoc('CSS');
    // The style text travels as a string, so a "</style>" in it closes nothing.
    return head('CSS 预览', PAGE_STYLE) + '<style id="__u"></style></head><body>' + DEMO_MARKUP +
      '<script>document.getElementById("__u").textContent=' + lit(code) + ';</script></body></html>';
  }

  function jsDoc(text) {
    const code = textOf(text);
    return head('JS 运行', CONSOLE_STYLE) + '</head><body><div id="__o"></div><script>(function(){\n' + HARNESS + '\n' +
      'try{(new Function(' + lit(code) + '))();}catch(e){__line("e","\\u2717 "+(e&&e.stack?e.stack:__fmt(e)));}\n' +
      'if(!__o.childNodes.length)__line("n",' + lit(NO_OUTPUT) + ');\n' +
      '})();</script></body></html>';
  }

  function docOf(lang, code, title) {
    if (SCRIPT.has(lang)) return jsDoc(code);
    if (STYLE.has(lang)) return cssDoc(code);
    if (VECTOR.has(lang)) return svgDoc(code, title);
    return htmlDoc(code, title);
  }

  function canRun(lang) {
    return RUNNABLE.has(norm(lang));
  }

  function supported(lang, content) {
    if (canRun(lang)) return true;
    if (content === null || content === undefined) return false;
    return fences(content).some(function (f) { return RUNNABLE.has(f.lang); });
  }

  function pickLang(lang, content) {
    const own = norm(lang);
    if (RUNNABLE.has(own)) return own;
    const first = fences(content).find(function (f) { return RUNNABLE.has(f.lang); });
    return first ? first.lang : own;
  }

  function joined(list) {
    return list.map(function (f) { return f.code; }).join('\n');
  }

  function extract(lang, content) {
    const all = fences(content);
    if (!all.length) return textOf(content);
    const same = all.filter(function (f) { return f.lang === lang; });
    if (same.length) return joined(same);
    const bare = all.filter(function (f) { return f.lang === ''; });
    if (bare.length) return joined(bare);
    if (all.length === 1) return all[0].code;
    if (MARKUP.has(lang)) return joined(all.filter(function (f) { return !SCRIPT.has(f.lang); }));
    return joined(all);
  }

  function buildDoc(lang, content, title) {
    const chosen = pickLang(lang, content);
    return docOf(chosen, extract(chosen, content), title);
  }

  function rawDoc(lang, code, title) {
    return docOf(norm(lang), code, title);
  }

  const RUN_CSS = [
    '.sb-run{margin:0 0 14px}',
    '.sb-tabs{display:flex;gap:4px;border-bottom:1px solid var(--line,#30363d);margin-bottom:10px}',
    '.sb-tab{padding:6px 12px;margin-bottom:-1px;background:transparent;border:1px solid transparent;border-radius:6px 6px 0 0;color:var(--text-3,#8b949e);font:inherit;font-size:12.5px;cursor:pointer}',
    '.sb-tab:hover{color:var(--text-1,#e6edf3)}',
    '.sb-tab.active{color:var(--accent,#3fb950);border-color:var(--line,#30363d);border-bottom-color:var(--bg-1,#0d1117);background:var(--bg-1,#0d1117)}',
    '.sb-bar{display:flex;align-items:center;gap:10px;margin-bottom:8px}',
    '.sb-note{flex:1;color:var(--text-4,#6e7681);font-size:12px}',
    '.sb-bar button{padding:3px 10px;background:transparent;border:1px solid var(--accent-line,#2ea04366);border-radius:5px;color:var(--text-2,#c9d1d9);font:inherit;font-size:12px;cursor:pointer}',
    '.sb-bar button:hover{color:var(--accent,#3fb950)}',
    '.sb-frame{display:block;width:100%;height:420px;background:#fff;border:1px solid var(--line,#30363d);border-radius:8px}',
    '.sb-off{display:none!important}',
  ].join('\n');

  function injectStyle() {
    if (document.getElementById('sb-run-style')) return;
    const style = document.createElement('style');
    style.id = 'sb-run-style';
    style.textContent = RUN_CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  function makeFrame(doc) {
    const frame = document.createElement('iframe');
    // The sandbox must be in place before the document is.
    frame.setAttribute('sandbox', FRAME_SANDBOX);
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.className = 'sb-frame';
    frame.title = '片段运行预览';
    frame.srcdoc = doc;
    return frame;
  }

  function attach(body, snippet) {
    if (!body || !body.parentNode || !snippet) return null;
    if (!supported(snippet.lang, snippet.content)) return null;
    if (body.snippetSandbox) return body.snippetSandbox;
    injectStyle();

    const block = document.createElement('div');
    block.className = 'sb-run';
    block.innerHTML =
      '<div class="sb-tabs">' +
      '<button type="button" class="sb-tab active" data-sb-tab="view">内容</button>' +
      '<button type="button" class="sb-tab" data-sb-tab="run">▶ 运行</button>' +
      '</div>' +
      '<div class="sb-off"><div class="sb-bar"><span class="sb-note">沙箱预览 · 运行在隔离 iframe 里，读不到本站数据</span>' +
      '<button type="button">↻ 重跑</button></div><div></div></div>';
    body.parentNode.insertBefore(block, body);
    const tabs = block.querySelectorAll('.sb-tab');
    const pane = block.children[1];
    const stage = pane.children[1];
    let built = false;

    function build() {
      built = true;
      stage.replaceChildren(makeFrame(buildDoc(snippet.lang, snippet.content, snippet.title)));
    }

    function select(which) {
      tabs.forEach(function (tab) { tab.classList.toggle('active', tab.getAttribute('data-sb-tab') === which); });
      pane.classList.toggle('sb-off', which !== 'run');
      body.classList.toggle('sb-off', which === 'run');
    }

    function show(which) {
      const tab = which === 'run' ? 'run' : 'view';
      select(tab);
      if (tab === 'run' && !built) build();
    }

    function reload() {
      select('run');
      build();
    }

    function open() {
      show('run');
      block.scrollIntoView({ block: 'nearest' });
    }

    tabs.forEach(function (tab) {
      tab.addEventListener('click', function () { show(tab.getAttribute('data-sb-tab')); });
    });
    pane.querySelector('.sb-bar button').addEventListener('click', reload);

    const controller = { open: open, show: show, reload: reload };
    body.snippetSandbox = controller;
    return controller;
  }

  window.SnippetSandbox = {
    supported: supported,
    pickLang: pickLang,
    buildDoc: buildDoc,
    docFor: buildDoc,
    attach: attach,
    canRun: canRun,
    rawDoc: rawDoc,
  };
})();
