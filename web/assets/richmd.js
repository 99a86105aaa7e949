// The browser's Markdown dialect: marked with GitHub-flavoured Markdown and
// footnotes, plus highlight, underline, super- and subscript marks, KaTeX maths,
// callouts, folds and Mermaid diagrams. Pages load the libraries themselves; each
// one that is missing only loses its part. Sets four globals and nothing else.
/* global escapeHtml */
(function () {
  'use strict';

  const CALLOUT_TITLES = { NOTE: '注意', TIP: '提示', IMPORTANT: '重要', WARNING: '警告', CAUTION: '危险' };
  const CALLOUT_RE = /^>\s*\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\]\s*(.*)$/i;
  const FENCE_RE = /^ {0,3}(`{3,}|~{3,})/;
  const FOLD_OPEN_RE = /^ {0,3}<details\b([^>]*)>/i;
  const FOLD_TAG_RE = /<details\b[^>]*>|<\/details\s*>/gi;
  const SUMMARY_RE = /<summary\b[^>]*>([\s\S]*?)<\/summary\s*>/i;
  const PLACEHOLDER_P_RE = /<p>@@TARNWICK-BLOCK-(\d+)@@<\/p>/g;

  // @kit escape

  // Every value escaped as text, none too ("null").
  function esc(text) {
    return escapeHtml(String(text));
  }

  function isBlank(line) {
    return /^\s*$/.test(line);
  }

  // ---- Inline marks ---------------------------------------------------------

  function tex(text, displayMode) {
    const formula = text.trim();
    if (!window.katex) return '<code>' + esc(formula) + '</code>';
    try {
      return window.katex.renderToString(formula, { displayMode: displayMode, throwOnError: false, trust: false });
    } catch (e) {
      return '<code class="math-error">' + esc(formula) + '</code>';
    }
  }

  function startAt(marker) {
    return function (src) {
      const i = src.indexOf(marker);
      return i < 0 ? undefined : i;
    };
  }

  // An inline mark whose inner text is shown escaped, without Markdown inside. A
  // longer run of the marker character ("+++", "^^") is no marker: it is taken as
  // text whole, so that its last characters cannot open a mark either.
  function wrapMark(name, marker, re, tag, longRun) {
    return {
      name: name,
      level: 'inline',
      start: startAt(marker),
      tokenizer: function (src) {
        const run = longRun ? longRun.exec(src) : null;
        if (run) return { type: 'text', raw: run[0], text: run[0] };
        const m = re.exec(src);
        if (m) return { type: name, raw: m[0], text: m[1] };
        return undefined;
      },
      renderer: function (token) {
        return '<' + tag + '>' + esc(token.text) + '</' + tag + '>';
      },
    };
  }

  const twMath = {
    name: 'twMath',
    level: 'inline',
    start: startAt('$'),
    tokenizer: function (src) {
      let m = /^\$\$([\s\S]+?)\$\$/.exec(src);
      if (m) return { type: 'twMath', raw: m[0], text: m[1], display: true };
      // A closing "$" before a digit is a price, not a formula: "$5 and $6".
      m = /^\$(?!\s)([^$\n]+?)\$(?!\d)/.exec(src);
      if (m) return { type: 'twMath', raw: m[0], text: m[1], display: false };
      return undefined;
    },
    renderer: function (token) {
      return tex(token.text, token.display);
    },
  };

  const INLINE_MARKS = [
    wrapMark('twHighlight', '==', /^==(?=\S)([\s\S]*?\S)==/, 'mark'),
    twMath,
    wrapMark('twUnder', '++', /^\+\+(?![\s+])([\s\S]*?\S)\+\+/, 'u', /^\+{3,}/),
    wrapMark('twSup', '^', /^\^(?![\s^])([^\n^]+?)\^/, 'sup', /^\^{2,}/),
    wrapMark('twSub', '~', /^~(?![\s~])([^\n~]+?)~/, 'sub'),
  ];

  let ready = false;

  // Registered on the library's defaults: options passed to each parse call would
  // leave the extensions out.
  function setUp() {
    if (ready) return;
    window.marked.use({ gfm: true, breaks: true, extensions: INLINE_MARKS });
    if (typeof window.markedFootnote === 'function') window.marked.use(window.markedFootnote());
    ready = true;
  }

  // ---- Blocks whose body is Markdown ----------------------------------------

  function callout(lines, i, store) {
    const m = CALLOUT_RE.exec(lines[i]);
    const type = m[1].toUpperCase();
    const title = m[2].trim() || CALLOUT_TITLES[type];
    const body = [];
    let j = i + 1;
    while (j < lines.length) {
      const line = lines[j];
      if (line.startsWith('>')) {
        body.push(line.slice(1).replace(/^ /, ''));
        j++;
        continue;
      }
      if (!isBlank(line)) break;
      let k = j + 1;
      while (k < lines.length && isBlank(lines[k])) k++;
      if (k >= lines.length || CALLOUT_RE.test(lines[k]) || !lines[k].startsWith('>')) break;
      body.push('');
      j++;
    }
    store.push('<div class="callout callout-' + type.toLowerCase() + '" data-type="' + type + '">' +
      '<div class="callout-title">' + esc(title) + '</div>' +
      '<div class="callout-body">' + render(body.join('\n')) + '</div></div>');
    return j;
  }

  // Removes the first closing tag of a line when the nesting ends on it; returns
  // the line's text and the depth after it.
  function foldLine(text, depth) {
    FOLD_TAG_RE.lastIndex = 0;
    let m;
    while ((m = FOLD_TAG_RE.exec(text)) !== null) {
      depth += m[0][1] === '/' ? -1 : 1;
      if (depth <= 0) {
        return { text: text.replace(/<\/details\s*>/i, ''), depth: depth };
      }
    }
    return { text: text, depth: depth };
  }

  function fold(lines, i, store) {
    const m = FOLD_OPEN_RE.exec(lines[i]);
    const open = /\bopen\b/i.test(m[1]);
    const parts = [];
    let depth = 1;
    let text = lines[i].slice(m[0].length);
    let j = i;
    for (;;) {
      const r = foldLine(text, depth);
      parts.push(r.text);
      depth = r.depth;
      j++;
      if (depth <= 0 || j >= lines.length) break;
      text = lines[j];
    }
    let block = parts.join('\n');
    let summary = '点击展开';
    const s = SUMMARY_RE.exec(block);
    if (s) {
      summary = esc(s[1].trim());
      block = block.slice(0, s.index) + block.slice(s.index + s[0].length);
    }
    store.push('<details class="fold"' + (open ? ' open' : '') + ' data-fold="1"><summary>' + summary + '</summary>' +
      render(block) + '</details>');
    return j;
  }

  // Cuts callouts and folds out of the text (outside code fences), renders each on
  // its own and leaves a placeholder line in its place. The placeholder stands
  // between blank lines so that it always is a paragraph of its own: next to a
  // text line it would merge into that paragraph and show as text.
  function prepass(text, store) {
    const lines = text.split('\n');
    const out = [];
    let fence = null;
    let i = 0;
    while (i < lines.length) {
      const line = lines[i];
      const f = FENCE_RE.exec(line);
      if (fence !== null || f) {
        if (f && fence === null) fence = f[1][0];
        else if (f && f[1][0] === fence) fence = null;
        out.push(line);
        i++;
        continue;
      }
      let next = -1;
      if (CALLOUT_RE.test(line)) next = callout(lines, i, store);
      else if (FOLD_OPEN_RE.test(line)) next = fold(lines, i, store);
      if (next < 0) {
        out.push(line);
        i++;
        continue;
      }
      out.push('', '@@TARNWICK-BLOCK-' + (store.length - 1) + '@@', '');
      i = next;
    }
    return out.join('\n');
  }

  // Each stored block goes in once. A placeholder typed into the text would
  // otherwise copy a block again, and folds nested in folds multiply the copies
  // until the page runs out of memory.
  function render(text) {
    const store = [];
    const html = window.marked.parse(prepass(text, store));
    return html.replace(PLACEHOLDER_P_RE, function (_, n) {
      const i = Number(n);
      const block = i < store.length ? store[i] : null;
      if (block === null) return '';
      store[i] = null;
      return block;
    });
  }

  // ---- Sanitising ------------------------------------------------------------

  // Content comes from other pages, backups and imported files, and the renderer
  // passes raw HTML through: nothing may run in the page that holds the session.
  // Kept: the dialect's own output, KaTeX (HTML, MathML and SVG), the media
  // elements and attributes that the server allows, and http(s), mailto, relative
  // and "#" addresses, plus data:image for images.
  const PURIFY_CONFIG = {
    ADD_TAGS: ['iframe', 'semantics', 'annotation'],
    ADD_ATTR: ['allowfullscreen', 'frameborder', 'scrolling', 'framespacing', 'allow', 'referrerpolicy'],
    FORBID_TAGS: ['script'],
    FORBID_ATTR: ['srcdoc'],
    ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
  };

  const URL_ATTRS = new Set(['src', 'href', 'xlink:href', 'poster', 'action', 'formaction', 'background', 'cite']);

  let purifier = null;

  function sanitize(html) {
    if (!purifier) {
      purifier = window.DOMPurify(window);
      purifier.addHook('uponSanitizeAttribute', function (node, data) {
        if (!URL_ATTRS.has(data.attrName)) return;
        const value = String(data.attrValue).replace(/[\u0000-\u0020]/g, '');
        if (!/^data:/i.test(value)) return;
        const image = data.attrName === 'src' && node.nodeName === 'IMG' && /^data:image\//i.test(value);
        if (!image) data.keepAttr = false;
      });
    }
    // A sanitiser that cannot work here hands its input back unchanged.
    if (!purifier.isSupported) throw new Error('no sanitiser');
    return purifier.sanitize(html, PURIFY_CONFIG);
  }

  function renderRichMarkdown(text) {
    if (text === null || text === undefined || text === '') return '';
    const source = String(text);
    // Without the sanitiser nothing raw may reach the page, so the source is shown as text.
    if (!window.marked || typeof window.DOMPurify !== 'function') return esc(source);
    try {
      setUp();
      return sanitize(render(source.replace(/\r\n?/g, '\n')));
    } catch (e) {
      return esc(source);
    }
  }

  // ---- Diagrams and highlighting --------------------------------------------

  let mermaidReady = false;

  function setUpMermaid() {
    if (mermaidReady || !window.mermaid) return;
    mermaidReady = true;
    try {
      window.mermaid.initialize({ startOnLoad: false, securityLevel: 'strict' });
    } catch (e) {
      // a diagram library that refuses its settings renders nothing either way
    }
  }

  function enhanceMermaidDom(container) {
    if (typeof document === 'undefined' || !window.mermaid) return undefined;
    const root = container || document;
    const nodes = [];
    root.querySelectorAll('code.language-mermaid').forEach(function (code) {
      const box = document.createElement('div');
      box.className = 'mermaid';
      box.textContent = code.textContent;
      const parent = code.parentNode;
      const target = parent && parent.nodeName === 'PRE' ? parent : code;
      if (!target.parentNode) return;
      target.parentNode.replaceChild(box, target);
      nodes.push(box);
    });
    if (!nodes.length) return undefined;
    setUpMermaid();
    try {
      if (typeof window.mermaid.run === 'function') {
        const done = window.mermaid.run({ nodes: nodes, suppressErrors: true });
        return done && typeof done.catch === 'function' ? done.catch(function () {}) : done;
      }
      window.mermaid.init(undefined, nodes);
    } catch (e) {
      // a broken diagram stays as its text
    }
    return undefined;
  }

  function enhanceRichDom(container) {
    const done = enhanceMermaidDom(container);
    if (window.hljs && typeof document !== 'undefined') {
      (container || document).querySelectorAll('pre code').forEach(function (code) {
        if (code.classList.contains('language-mermaid')) return;
        try {
          window.hljs.highlightElement(code);
        } catch (e) {
          // uncoloured code is still code
        }
      });
    }
    return done;
  }

  // ---- Style sheet -------------------------------------------------------------

  const CALLOUT_LOOKS = [
    ['note', '#3b82f6', '#2563eb', '\\2139'],
    ['tip', '#22c55e', '#16a34a', '\\1F4A1'],
    ['important', '#a855f7', '#9333ea', '\\2757'],
    ['warning', '#eab308', '#b45309', '\\26A0'],
    ['caution', '#ef4444', '#dc2626', '\\1F6D1'],
  ];

  const RICH_CSS = [
    '.callout{border:1px solid var(--line,#e2e2e2);border-left-width:4px;border-radius:6px;padding:10px 14px;margin:16px 0;background:var(--bg-1,#f7f7f8)}',
    '.callout-title{font-weight:700;margin-bottom:6px}',
    '.callout-title::before{display:inline-block;margin-right:6px}',
    '.callout-body>p:first-child{margin-top:0}',
    '.callout-body>p:last-child{margin-bottom:0}',
  ].concat(CALLOUT_LOOKS.map(function (c) {
    return '.callout-' + c[0] + '{border-left-color:' + c[1] + '}' +
      '.callout-' + c[0] + '>.callout-title{color:' + c[2] + '}' +
      '.callout-' + c[0] + '>.callout-title::before{content:"' + c[3] + '"}';
  })).concat([
    '.md-body mark,.callout mark{background:rgba(255,196,0,.32);color:inherit;padding:.05em .25em;border-radius:3px}',
    '.footnotes{margin-top:28px;font-size:.92em;color:var(--text-2,#555)}',
    '.footnotes hr{border:0;border-top:1px solid var(--line,#e2e2e2)}',
    'section.footnotes[data-footnotes]{border-top:1px solid var(--line,#e2e2e2)}',
    '.footnotes .sr-only{position:absolute;width:1px;height:1px;margin:-1px;padding:0;overflow:hidden;clip:rect(0,0,0,0);white-space:nowrap;border:0}',
    '.footnotes ol{padding-left:22px}',
    '.footnotes li{margin:6px 0}',
    '.footnote-ref,sup>a[data-footnote-ref]{font-size:.8em;font-weight:700}',
    'sup.footnote-ref{vertical-align:super}',
    '.footnote-backref,a[data-footnote-backref]{margin-left:4px;text-decoration:none}',
    '.mermaid{text-align:center;margin:16px 0}',
    'audio{display:block;max-width:100%}',
    'video{display:block;width:100%;border-radius:8px;background:#000}',
    'iframe{max-width:100%;border-radius:8px}',
    'details.fold{margin:14px 0;border:1px solid var(--line,#e2e2e2);border-radius:8px;background:var(--bg-1,#f7f7f8)}',
    'details.fold>summary{padding:9px 14px;font-weight:700;font-size:13.5px;color:var(--text-1,#333);cursor:pointer;list-style:none}',
    'details.fold>summary::-webkit-details-marker{display:none}',
    'details.fold>summary::before{content:"\\25B8";display:inline-block;margin-right:8px;color:var(--text-3,#888);transition:transform .15s}',
    'details.fold[open]>summary::before{transform:rotate(90deg)}',
    'details.fold[open]>summary{border-bottom:1px solid var(--line,#e2e2e2);background:var(--bg-2,#f0f0f2)}',
    'details.fold>:not(summary){margin:12px 14px}',
    'details.fold>:last-child:not(summary){margin-bottom:14px}',
  ]).join('\n');

  function injectRichStyles() {
    if (typeof document === 'undefined' || document.querySelector('style[data-richmd]')) return;
    const style = document.createElement('style');
    style.setAttribute('data-richmd', '1');
    style.textContent = RICH_CSS;
    (document.head || document.documentElement).appendChild(style);
  }

  window.renderRichMarkdown = renderRichMarkdown;
  window.enhanceMermaidDom = enhanceMermaidDom;
  window.enhanceRichDom = enhanceRichDom;
  window.injectRichStyles = injectRichStyles;

  injectRichStyles();
  setUpMermaid();
})();
