import assert from 'node:assert/strict';
import { test } from 'node:test';

import { assetPage, sharedFixture } from './helpers.mjs';

const LIBS = [
  'vendor/marked/marked.min.js',
  'vendor/katex/katex.min.js',
  'vendor/marked-footnote/marked-footnote.umd.js',
  'vendor/dompurify/purify.min.js',
  'richmd.js',
];

let page;
const shared = sharedFixture(async ({ browser, server }) => {
  page = await assetPage(browser, server, LIBS);
});

// Renders the source into a fresh element and answers, per selector, how many
// elements match and the text of the first one.
function probe(source, selectors) {
  return page.evaluate(({ source, selectors }) => {
    const box = document.createElement('div');
    box.innerHTML = window.renderRichMarkdown(source);
    const out = { html: box.innerHTML };
    for (const sel of selectors) {
      const found = box.querySelectorAll(sel);
      out[sel] = { n: found.length, text: found.length ? found[0].textContent.trim() : null };
    }
    return out;
  }, { source, selectors });
}

// Each case: the source, then selector -> [count, text of the first] (text optional).
const MARKS = [
  ['==高亮==', { mark: [1, '高亮'] }],
  ['== 空格 ==', { mark: [0] }],
  ['H~2~O', { sub: [1, '2'], del: [0] }],
  ['~~删除~~', { del: [1, '删除'], sub: [0] }],
  ['E = mc^2^', { sup: [1, '2'] }],
  ['^^上^^', { sup: [0] }],
  ['++下划线++', { u: [1, '下划线'] }],
  ['+++a+++', { u: [0] }],
  ['==<b>x</b>==', { mark: [1, '<b>x</b>'], 'mark b': [0] }],
  ['公式 $a^2 + b^2$ 内联', { '.katex': [1], '.katex-display': [0], 'math semantics annotation': [1, 'a^2 + b^2'] }],
  ['$\\sqrt{x}$', { '.katex .katex-html svg path': [1] }],
  ['$5 and $6', { '.katex': [0], p: [1, '$5 and $6'] }],
  ['$$\nx^2\n$$', { '.katex-display': [1] }],
  ['> [!tip] 我的标题\n> 正文', { '.callout.callout-tip[data-type="TIP"]': [1], '.callout-title': [1, '我的标题'], '.callout-body p': [1, '正文'] }],
  ['> [!TIP]\n> 正文', { '.callout-title': [1, '提示'] }],
  ['> [!NOTE]\n> 一\n\n> [!WARNING]\n> 二', { '.callout': [2], '.callout-warning .callout-title': [1, '警告'] }],
  ['> [!NOTE]\n> 一\n\n> 二', { '.callout': [1], '.callout-body p': [2] }],
  ['前文\n> [!CAUTION]\n> 正文\n后文', { '.callout-caution': [1], p: [3] }],
  ['```\n> [!NOTE]\n<details>\n```', { '.callout': [0], details: [0], 'pre code': [1, '> [!NOTE]\n<details>'] }],
  ['<details><summary>标题</summary>正文</details>\n后面的行', { 'details.fold[data-fold="1"]': [1], 'details summary': [1, '标题'], 'details + p': [1, '后面的行'] }],
  ['<details open>\n<summary>开</summary>\n\n内容\n</details>', { 'details.fold[open]': [1] }],
  ['<details>\n\n内容\n\n</details>', { 'details.fold:not([open])': [1], summary: [1, '点击展开'] }],
  ['<details><summary><b>粗</b></summary>x</details>', { summary: [1, '<b>粗</b>'], 'summary b': [0] }],
  ['<details>\n<summary>代码</summary>\n\n```js\na();\n\n\nb();\n```\n\n</details>', { 'details pre code': [1, 'a();\n\n\nb();'] }],
  ['<details>\n<summary>外</summary>\n\n<details>\n<summary>里</summary>\n\n> [!NOTE]\n> 深处\n\n</details>\n\n</details>', {
    'details.fold details.fold': [1], 'details.fold details.fold .callout-note': [1, '注意深处'],
  }],
  ['正文[^1]\n\n[^1]: 脚注内容', { 'sup a[data-footnote-ref]': [1, '1'], 'section.footnotes li': [1] }],
  ['| a | b |\n|---|---|\n| 1 | 2 |', { 'table th': [2], 'table td': [2] }],
  // A placeholder typed into the text neither copies a block nor shows.
  ['@@TARNWICK-BLOCK-0@@\n\n> [!NOTE]\n> 一\n\n@@TARNWICK-BLOCK-0@@', { '.callout': [1, '注意一'], p: [1, '一'] }],
  ['前\n\n@@TARNWICK-BLOCK-3@@\n\n后', { p: [2, '前'] }],
];

test('each mark of the dialect renders as its element', async () => {
  for (const [source, expect] of MARKS) {
    const got = await probe(source, Object.keys(expect));
    for (const [sel, [n, text]] of Object.entries(expect)) {
      assert.equal(got[sel].n, n, `${JSON.stringify(source)}: ${sel} count\n${got.html}`);
      if (text !== undefined) assert.equal(got[sel].text, text, `${JSON.stringify(source)}: ${sel} text\n${got.html}`);
    }
    assert.ok(!got.html.includes('TARNWICK-BLOCK'), `${JSON.stringify(source)} leaves a placeholder\n${got.html}`);
  }
});

test('folds nested in folds with typed placeholders stay as large as their text', async () => {
  let source = '底';
  for (let depth = 0; depth < 12; depth++) {
    source = '<details>\n\n' + '@@TARNWICK-BLOCK-0@@\n\n'.repeat(3) + source + '\n</details>';
  }
  const got = await probe(source, ['details.fold', 'p']);
  assert.equal(got['details.fold'].n, 12);
  assert.deepEqual(got.p, { n: 1, text: '底' });
  assert.ok(got.html.length < 2 * source.length, `${got.html.length} characters`);
});

test('text without any extension renders as the library renders it', async () => {
  const source = '# 标题\n\n一段 *强调* 和 `代码`\n第二行\n\n- 一\n- 二\n\n1. 甲\n2. 乙\n\n> 引用\n\n[链接](https://example.com/a?b=1)\n\n```go\nfmt.Println("hi")\n```';
  const same = await page.evaluate((src) => {
    const norm = (html) => {
      const box = document.createElement('div');
      box.innerHTML = html;
      return box.innerHTML;
    };
    const plain = new window.marked.Marked({ gfm: true, breaks: true }).parse(src);
    return [norm(window.renderRichMarkdown(src)), norm(plain)];
  }, source);
  assert.equal(same[0], same[1]);
});

test('the module sets four globals, styles the page once and degrades without its libraries', async () => {
  const bare = await assetPage(shared.browser, shared.server);
  try {
    const before = await bare.evaluate(() => Object.keys(window));
    await bare.addScriptTag({ url: '/assets/richmd.js' });
    const state = await bare.evaluate((known) => {
      const added = Object.keys(window).filter((k) => !known.includes(k)).sort();
      window.injectRichStyles();
      const code = document.createElement('pre');
      code.innerHTML = '<code class="language-mermaid">graph LR; A--&gt;B</code>';
      document.body.appendChild(code);
      const diagram = window.enhanceMermaidDom(document.body);
      return {
        added,
        styles: document.querySelectorAll('style[data-richmd="1"]').length,
        inHead: !!document.head.querySelector('style[data-richmd]'),
        noMarked: window.renderRichMarkdown('**<img src=x onerror=alert(1)>**'),
        empty: [window.renderRichMarkdown(''), window.renderRichMarkdown(null), window.renderRichMarkdown(undefined)],
        diagram: diagram === undefined,
        codeLeft: !!document.querySelector('code.language-mermaid'),
      };
    }, before);
    assert.deepEqual(state.added, ['enhanceMermaidDom', 'enhanceRichDom', 'injectRichStyles', 'renderRichMarkdown']);
    assert.equal(state.styles, 1);
    assert.ok(state.inHead);
    assert.equal(state.noMarked, '**&lt;img src=x onerror=alert(1)&gt;**');
    assert.deepEqual(state.empty, ['', '', '']);
    assert.ok(state.diagram && state.codeLeft);

    // The Markdown library alone, without the sanitiser, still lets no raw HTML through.
    await bare.addScriptTag({ url: '/assets/vendor/marked/marked.min.js' });
    const unsanitised = await bare.evaluate(() => window.renderRichMarkdown('# 标题\n<img src=x onerror=alert(1)>'));
    assert.equal(unsanitised, '# 标题\n&lt;img src=x onerror=alert(1)&gt;');
  } finally {
    await bare.close();
  }
});

test('mathematics without KaTeX shows the formula as code', async () => {
  const plain = await assetPage(shared.browser, shared.server, LIBS.filter((f) => !f.includes('katex')));
  try {
    const html = await plain.evaluate(() => window.renderRichMarkdown('面积 $\\pi r^2$ 与 $$E<m$$'));
    assert.equal(html, '<p>面积 <code>\\pi r^2</code> 与 <code>E&lt;m</code></p>\n');
  } finally {
    await plain.close();
  }
});
