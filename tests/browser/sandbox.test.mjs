import assert from 'node:assert/strict';
import { test } from 'node:test';

import { assetPage, sharedFixture } from './helpers.mjs';

let page;
sharedFixture(async ({ browser, server }) => {
  page = await assetPage(browser, server, ['sandbox.js']);
});

const fence = (lang, code) => '```' + lang + '\n' + code + '\n```';

test('which snippets can run, and in which language', async () => {
  // [language, content (undefined: none), supported, pickLang]
  const cases = [
    ['HTML ', undefined, true, 'html'],
    ['css', undefined, true, 'css'],
    ['markdown', undefined, false, 'markdown'],
    ['markdown', '', false, 'markdown'],
    ['markdown', fence('css', 'p{}') + '\n' + fence('html', '<p>x</p>'), true, 'css'],
    ['python', fence('python', 'x=1'), false, 'python'],
    ['text', '```svg\r\n<svg></svg>```', true, 'svg'],
    [null, fence('js', '1'), true, 'js'],
  ];
  const got = await page.evaluate((list) => list.map(([lang, content]) => [
    window.SnippetSandbox.supported(lang, content === null ? undefined : content),
    window.SnippetSandbox.pickLang(lang, content === null ? undefined : content),
  ]), cases.map(([lang, content]) => [lang, content === undefined ? null : content]));
  cases.forEach(([lang, content, supported, picked], i) => {
    assert.deepEqual(got[i], [supported, picked], `${lang} / ${JSON.stringify(content)}`);
  });
  assert.deepEqual(await page.evaluate(() => ['js', 'svg', 'markdown', ''].map((l) => window.SnippetSandbox.canRun(l))),
    [true, true, false, false]);
});

test('the document holds the code the rules choose', async () => {
  // [language, content, texts the document must hold, texts it must not]
  const cases = [
    ['html', '<p id="whole">plain</p>', ['<body><p id="whole">plain</p></body>', '<title>t</title>'], []],
    ['html', fence('js', 'console.log(1)'), ['<body>console.log(1)\n</body>'], ['JS 运行']],
    ['html', fence('css', 'p{color:red}') + fence('js', 'alert(1)'), ['p{color:red}'], ['alert(1)']],
    ['html', fence('html', '<i>a</i>') + fence('html', '<i>b</i>') + fence('css', 'x{}'), ['<i>a</i>\n\n<i>b</i>'], ['x{}']],
    ['html', fence('', '<b>bare</b>') + fence('js', 'x()'), ['<b>bare</b>'], ['x()']],
    ['markdown', fence('css', 'p{}') + fence('html', '<p>x</p>'), ['CSS 预览', 'Heading 1', '"p{}\\n"'], ['<p>x</p>']],
    ['html', '<!DOCTYPE html><html><body>own</body></html>', [], ['<meta name="viewport"']],
    ['svg', '<svg width="10"></svg>', ['<svg xmlns="http://www.w3.org/2000/svg" width="10">', 'body>svg{max-width:100%'], []],
    ['svg', '<svg xmlns:xlink="http://www.w3.org/1999/xlink"></svg>', ['<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink='], []],
    ['svg', '<svg xmlns="urn:x"></svg>', ['<svg xmlns="urn:x">'], ['2000/svg']],
    ['svg', '<circle r="4"/>', ['<body><circle r="4"/></body>', '<title>t</title>'], []],
    ['css', 'p{}</style><script>alert(1)</script>', ['\\u003c/style>\\u003cscript>'], ['</style><script>alert']],
    ['html', '   ', ['这个片段没有可运行的 HTML 内容（空片段，或围栏语言不匹配）。'], []],
    ['css', '', ['这个片段没有可运行的 CSS 内容'], []],
    ['svg', '\n', ['这个片段没有可运行的 SVG 内容'], []],
  ];
  const docs = await page.evaluate((list) => list.map(([lang, content]) => window.SnippetSandbox.buildDoc(lang, content, 't')), cases);
  cases.forEach(([lang, content, must, mustNot], i) => {
    for (const text of must) assert.ok(docs[i].includes(text), `${lang} ${JSON.stringify(content)} lacks ${text}\n${docs[i]}`);
    for (const text of mustNot) assert.ok(!docs[i].includes(text), `${lang} ${JSON.stringify(content)} holds ${text}\n${docs[i]}`);
  });
  assert.equal(docs[6], '<!DOCTYPE html><html><body>own</body></html>');
  const titled = await page.evaluate(() => [
    window.SnippetSandbox.buildDoc('html', 'x', '<a & "b">'),
    window.SnippetSandbox.buildDoc('html', 'x', ''),
    window.SnippetSandbox.buildDoc('svg', '<svg></svg>'),
    window.SnippetSandbox.docFor === window.SnippetSandbox.buildDoc,
  ]);
  assert.ok(titled[0].includes('<title>&lt;a &amp; &quot;b&quot;&gt;</title>'));
  assert.ok(titled[1].includes('<title>预览</title>'));
  assert.ok(titled[2].includes('<title>SVG 预览</title>'));
  assert.ok(titled[3]);
});

// Puts a rendered body on the page, attaches the sandbox and shows the run tab.
async function runSnippet(snippet) {
  await page.evaluate((sn) => {
    document.body.innerHTML = '<article><div class="md-body">rendered</div></article>';
    window.ctl = window.SnippetSandbox.attach(document.querySelector('.md-body'), sn);
    document.querySelector('[data-sb-tab="run"]').click();
  }, snippet);
  return page.frameLocator('.sb-frame');
}

test('a script prints into the frame: output, notes, errors', async () => {
  const cases = [
    ['console.log("sum", 1 + 2, {a: [1]}); console.warn("careful"); console.error(null, undefined)', [
      ['l', 'sum 3 {\n  "a": [\n    1\n  ]\n}'], ['w', 'careful'], ['e', 'null undefined'],
    ]],
    ['let quiet = 1;', [['n', '（没有输出 —— 用 console.log(...) 打印结果）']]],
    ['console.log("</script><b>x</b>")', [['l', '</script><b>x</b>']]],
    ['throw new TypeError("boom")', [['e', /^✗ TypeError: boom\n\s+at /]]],
    ['this is not javascript', [['e', /^✗ SyntaxError/]]],
    ['Promise.reject("no")', [['n', /没有输出/], ['e', '✗ Unhandled rejection: no']]],
  ];
  for (const [code, lines] of cases) {
    const frame = await runSnippet({ lang: 'js', content: code, title: 'x' });
    const out = frame.locator('#__o > div');
    await out.nth(lines.length - 1).waitFor();
    const got = await out.evaluateAll((divs) => divs.map((d) => [d.className, d.textContent]));
    assert.equal(got.length, lines.length, `${code}: ${JSON.stringify(got)}`);
    lines.forEach(([cls, text], i) => {
      assert.equal(got[i][0], cls, `${code}: line ${i}`);
      if (text instanceof RegExp) assert.match(got[i][1], text, `${code}: line ${i}`);
      else assert.equal(got[i][1], text, `${code}: line ${i}`);
    });
  }
});

test('the run tab builds one isolated frame per run and attaches once', async () => {
  await page.evaluate(() => {
    localStorage.setItem('tarnwick.local.secret', 'top');
    document.cookie = 'probe=1; path=/';
  });
  const code = '<p id="r"></p><script>' +
    'var t = [];' +
    'try { t.push(parent.document.title); } catch (e) { t.push("no parent"); }' +
    'try { t.push(localStorage.getItem("tarnwick.local.secret")); } catch (e) { t.push("no storage"); }' +
    'try { t.push(document.cookie || "no cookie"); } catch (e) { t.push("no cookie"); }' +
    'document.getElementById("r").textContent = t.join(" | ");' +
    '</script>';
  const frame = await runSnippet({ lang: 'html', content: code, title: 'iso' });
  assert.equal(await frame.locator('#r').textContent(), 'no parent | no storage | no cookie');

  const state = await page.evaluate(() => {
    const body = document.querySelector('.md-body');
    const again = window.SnippetSandbox.attach(body, { lang: 'html', content: '<p>x</p>' });
    const frame = document.querySelector('.sb-frame');
    return {
      same: again === window.ctl,
      blocks: document.querySelectorAll('.sb-run').length,
      sandbox: frame.getAttribute('sandbox'),
      referrer: frame.getAttribute('referrerpolicy'),
      title: frame.title,
      bodyHidden: body.classList.contains('sb-off'),
      style: !!document.getElementById('sb-run-style'),
      tabs: Array.from(document.querySelectorAll('.sb-tab')).map((t) => [t.textContent, t.classList.contains('active')]),
      note: document.querySelector('.sb-note').textContent,
      none: [
        window.SnippetSandbox.attach(null, { lang: 'html', content: 'x' }),
        window.SnippetSandbox.attach(document.createElement('div'), { lang: 'html', content: 'x' }),
        window.SnippetSandbox.attach(body, { lang: 'python', content: 'print(1)' }),
      ],
    };
  });
  assert.deepEqual(state, {
    same: true,
    blocks: 1,
    sandbox: 'allow-scripts allow-modals allow-forms allow-popups',
    referrer: 'no-referrer',
    title: '片段运行预览',
    bodyHidden: true,
    style: true,
    tabs: [['内容', false], ['▶ 运行', true]],
    note: '沙箱预览 · 运行在隔离 iframe 里，读不到本站数据',
    none: [null, null, null],
  });

  // Back to the content, then a rerun: a fresh frame replaces the first one.
  const rerun = await page.evaluate(() => {
    const first = document.querySelector('.sb-frame');
    document.querySelector('[data-sb-tab="view"]').click();
    const shown = !document.querySelector('.md-body').classList.contains('sb-off');
    document.querySelector('.sb-bar button').click();
    const second = document.querySelector('.sb-frame');
    return { shown, replaced: first !== second && !first.isConnected, frames: document.querySelectorAll('.sb-frame').length };
  });
  assert.deepEqual(rerun, { shown: true, replaced: true, frames: 1 });
});
