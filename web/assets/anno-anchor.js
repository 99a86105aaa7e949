// Where an annotation sits in a rendered article, and how it is found again after
// the article changed. The workspace and the dictionary page both load this file,
// so that an annotation made on one lands on the same text on the other.
//
// A quote is anchored in the text of its host: the code element of a code block,
// or the whole body (class "md-body"). The host text is all its text nodes in
// document order except the interface text of code blocks (the bar and the line
// gutter), so offsets do not move when a page draws its code blocks differently.
// Offsets count the browser's string units.
/* global module */
(function (root) {
  'use strict';

  const CHROME_CLASSES = ['code-bar', 'code-gutter'];
  // Code blocks as the workspace and the dictionary page build them.
  const CODE_BLOCK_CLASSES = ['code-block', 'code-wrap'];
  const BODY_CLASS = 'md-body';
  const NEAR = 200;
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const COLORS = [
    ['gold', '#e3b341'],
    ['green', '#3fb950'],
    ['blue', '#4a9eff'],
    ['purple', '#b083f0'],
    ['red', '#f85149'],
    ['cyan', '#39c5cf'],
  ];
  const COLOR_CSS = new Map(COLORS);

  // A missing or unknown colour is drawn as gold.
  function colorOf(key) {
    return COLOR_CSS.get(key) || COLOR_CSS.get('gold');
  }

  function hasClass(node, names) {
    const list = node && node.nodeType === 1 ? node.classList : null;
    return !!list && names.some(function (n) { return list.contains(n); });
  }

  // Whether the node, or the element holding it, lies in the interface text of a code block.
  function isChromeNode(node) {
    for (let el = node && node.nodeType === 1 ? node : node && node.parentNode; el; el = el.parentNode) {
      if (el.nodeType !== 1) return false;
      if (hasClass(el, CHROME_CLASSES)) return true;
    }
    return false;
  }

  // The text nodes under host in document order, each with whether it is interface
  // text; interface text is left out unless withChrome.
  function textNodes(host, withChrome) {
    const out = [];
    if (!host) return out;
    const chromeHost = isChromeNode(host);
    const stack = [[host, chromeHost]];
    while (stack.length) {
      const [node, chrome] = stack.pop();
      if (node.nodeType === 3) {
        if (withChrome || !chrome) out.push({ node: node, chrome: chrome });
        continue;
      }
      const kids = node.childNodes || [];
      const inChrome = chrome || (node !== host && hasClass(node, CHROME_CLASSES));
      if (inChrome && !withChrome) continue;
      for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], inChrome]);
    }
    return out;
  }

  function hostTextOf(host) {
    return textNodes(host, false).map(function (t) { return t.node.nodeValue; }).join('');
  }

  function fold(text) {
    return String(text === null || text === undefined ? '' : text).replace(/\s+/g, ' ').trim();
  }

  // Equal once white-space runs are one blank and the ends are trimmed.
  function sameText(a, b) {
    return fold(a) === fold(b);
  }

  // The text with white-space runs folded to one blank, and for each of its
  // characters its position in the text.
  function foldWithMap(text) {
    let out = '';
    const map = [];
    const re = /\s+/g;
    let last = 0;
    let m;
    while ((m = re.exec(text)) !== null) {
      for (let i = last; i < m.index; i++) map.push(i);
      out += text.slice(last, m.index) + ' ';
      map.push(m.index);
      last = m.index + m[0].length;
    }
    for (let i = last; i < text.length; i++) map.push(i);
    out += text.slice(last);
    return { text: out, map: map };
  }

  // The position of quote in text from `from`: exactly, else with white space folded
  // on both sides (the hit mapped back into the text); -1 when absent.
  function findText(text, quote, from) {
    text = String(text);
    quote = String(quote === null || quote === undefined ? '' : quote);
    from = Math.max(0, toInt(from));
    if (!quote) return -1;
    const exact = text.indexOf(quote, from);
    if (exact >= 0) return exact;
    const want = fold(quote);
    if (!want) return -1;
    const folded = foldWithMap(text);
    let start = folded.map.findIndex(function (i) { return i >= from; });
    if (start < 0) start = 0;
    const hit = folded.text.indexOf(want, start);
    return hit < 0 ? -1 : folded.map[hit];
  }

  function toInt(v) {
    const n = Number(v);
    return Number.isFinite(n) ? Math.trunc(n) : 0;
  }

  // Offsets of an older form counted the interface text too. Maps them to host text
  // positions; the range only when the text there is the quote.
  function legacyOffsetRange(host, start, end, quote) {
    if (!fold(quote)) return null;
    let full = 0;
    let clean = 0;
    let s = -1;
    let e = -1;
    textNodes(host, true).forEach(function (t) {
      const len = t.node.nodeValue.length;
      if (!t.chrome) {
        if (s < 0 && start >= full && start <= full + len) s = clean + start - full;
        if (e < 0 && end >= full && end <= full + len) e = clean + end - full;
        clean += len;
      }
      full += len;
    });
    if (s < 0 || e <= s) return null;
    return sameText(hostTextOf(host).slice(s, e), quote) ? { s: s, e: e } : null;
  }

  // Where a stored quote annotation stands in the host now: {s, e}, or null.
  function resolveRange(host, anno) {
    if (!host || !anno) return null;
    const text = hostTextOf(host);
    const start = toInt(anno.offsetStart);
    const end = toInt(anno.offsetEnd);
    const quote = String(anno.quoteText || '').trim();
    if (start >= 0 && start < end && end <= text.length && (!quote || sameText(text.slice(start, end), quote))) {
      return { s: start, e: end };
    }
    if (!quote) return null;
    const legacy = legacyOffsetRange(host, start, end, quote);
    if (legacy) return legacy;
    let at = -1;
    if (start >= 0) {
      const near = findText(text, quote, Math.max(0, start - NEAR));
      if (near >= 0 && near <= start + NEAR) at = near;
    }
    if (at < 0) at = findText(text, quote, 0);
    return at < 0 ? null : { s: at, e: at + quote.length };
  }

  // Host-text offsets of a selection range: {start, end}, or null when an end lies
  // outside the host text (on a line number, in a code bar) or the range is empty.
  function rangeToOffsets(host, range) {
    let pos = 0;
    let start = -1;
    let end = -1;
    textNodes(host, false).forEach(function (t) {
      if (t.node === range.startContainer) start = pos + range.startOffset;
      if (t.node === range.endContainer) end = pos + range.endOffset;
      pos += t.node.nodeValue.length;
    });
    if (start < 0 || end <= start) return null;
    return { start: start, end: end };
  }

  function isCodeBlock(el) {
    return hasClass(el, CODE_BLOCK_CLASSES) && el.hasAttribute('data-block');
  }

  // The host of a selection from a node in it: {host, blockIndex}, the code element
  // and number of the nearest code block, else the body and -1; null outside both.
  function findAnnoHost(node) {
    for (let el = node && node.nodeType === 1 ? node : node && node.parentNode; el && el.nodeType === 1; el = el.parentNode) {
      if (isCodeBlock(el)) {
        const code = el.querySelector('pre code');
        return code ? { host: code, blockIndex: toInt(el.getAttribute('data-block')) } : null;
      }
      if (hasClass(el, [BODY_CLASS])) return { host: el, blockIndex: -1 };
    }
    return null;
  }

  // The host of an anchor in the rendered body: the code element of block
  // blockIndex, or the body itself for a negative index; null when the block is gone.
  function annoHost(body, blockIndex) {
    const n = toInt(blockIndex);
    if (n < 0) return body;
    const blocks = body.querySelectorAll(CODE_BLOCK_CLASSES.map(function (c) { return '.' + c; }).join(','));
    for (let i = 0; i < blocks.length; i++) {
      if (blocks[i].getAttribute('data-block') === String(n)) return blocks[i].querySelector('pre code');
    }
    return null;
  }

  function markDefault(mark, anno) {
    mark.className = 'anno-hl';
    mark.setAttribute('data-anno', anno.id);
    mark.style.setProperty('--anno-c', colorOf(anno.color));
  }

  // Wraps the host text of range (resolved when not given) in mark elements, one per
  // text node it touches; decorate(mark, anno) dresses each. Whether it wrapped any.
  // Text inside drawings keeps its place in the count but is not wrapped: a mark
  // element there would hide the label.
  function wrapRange(host, anno, range, decorate) {
    const r = range || resolveRange(host, anno);
    if (!r) return false;
    const parts = [];
    let pos = 0;
    const nodes = textNodes(host, false);
    for (let i = 0; i < nodes.length && pos < r.e; i++) {
      const node = nodes[i].node;
      const len = node.nodeValue.length;
      const a = Math.max(r.s, pos);
      const b = Math.min(r.e, pos + len);
      if (a < b && node.parentNode.namespaceURI !== SVG_NS) parts.push({ node: node, a: a - pos, b: b - pos });
      pos += len;
    }
    const doc = host.ownerDocument;
    for (let i = parts.length - 1; i >= 0; i--) {
      let node = parts[i].node;
      if (parts[i].b < node.nodeValue.length) node.splitText(parts[i].b);
      if (parts[i].a > 0) node = node.splitText(parts[i].a);
      const mark = doc.createElement('mark');
      (decorate || markDefault)(mark, anno);
      node.parentNode.insertBefore(mark, node);
      mark.appendChild(node);
    }
    return parts.length > 0;
  }

  // Draws quote annotations into the body: per host every range is resolved before
  // any is wrapped, then they are wrapped from the rightmost start (ties: rightmost
  // end). Returns the annotations that got a highlight.
  function wrapQuotes(body, annos, decorate) {
    const byHost = new Map();
    annos.forEach(function (a) {
      const host = annoHost(body, a.blockIndex);
      if (!host) return;
      if (!byHost.has(host)) byHost.set(host, []);
      byHost.get(host).push(a);
    });
    const drawn = [];
    byHost.forEach(function (list, host) {
      list.map(function (a) { return { anno: a, range: resolveRange(host, a) }; })
        .filter(function (x) { return x.range; })
        .sort(function (x, y) { return (y.range.s - x.range.s) || (y.range.e - x.range.e); })
        .forEach(function (x) { if (wrapRange(host, x.anno, x.range, decorate)) drawn.push(x.anno); });
    });
    return drawn;
  }

  // Takes the highlights of one annotation out again; their text stays in place.
  function unwrapAnno(body, id) {
    body.querySelectorAll('mark.anno-hl').forEach(function (mark) {
      if (mark.getAttribute('data-anno') !== id) return;
      const parent = mark.parentNode;
      while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
      parent.removeChild(mark);
      parent.normalize();
    });
  }

  const AnnoAnchor = {
    COLORS: COLORS,
    colorOf: colorOf,
    isChromeNode: isChromeNode,
    hostTextOf: hostTextOf,
    sameText: sameText,
    findText: findText,
    legacyOffsetRange: legacyOffsetRange,
    resolveRange: resolveRange,
    rangeToOffsets: rangeToOffsets,
    findAnnoHost: findAnnoHost,
    annoHost: annoHost,
    wrapRange: wrapRange,
    wrapQuotes: wrapQuotes,
    unwrapAnno: unwrapAnno,
  };

  root.AnnoAnchor = AnnoAnchor;
  if (typeof module === 'object' && module && module.exports) module.exports = AnnoAnchor;
})(typeof window !== 'undefined' ? window : globalThis);
