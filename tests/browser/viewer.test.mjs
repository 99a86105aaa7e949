// The article viewer against the real server: snippets are saved through the action
// API, the workspace comes from the binary, and articles open by "#" and their id.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';

import { addSnippets, callAction, gotoWorkspace, openArticle, screenshot, sharedFixture } from './helpers.mjs';

const RICH = [
  '# 读书笔记：缓存与一致性',
  '',
  '这是一段**中文正文**，讲 ==缓存失效== 的几种做法：H~2~O 与 E = mc^2^，还有 ++下划线++ 和 ~~删除线~~。脚注在这里[^1]。',
  '',
  '价格从 $5 涨到了 $6。',
  '',
  '勾股定理 $a^2 + b^2 = c^2$ 写在行内，积分单独成行：',
  '',
  '$$',
  '\\int_0^1 x^2\\,dx = \\frac{1}{3}',
  '$$',
  '',
  '## 代码',
  '',
  '```js',
  'function add(a, b) {',
  '  // 两数相加',
  '  return a + b;',
  '}',
  'console.log(add(1, 2));',
  '```',
  '',
  '> [!TIP] 小技巧',
  '> 先更新数据库，再**删除**缓存。',
  '',
  '> [!WARNING]',
  '> 并发写入时小心脏读。',
  '',
  '## 对比',
  '',
  '| 策略 | 优点 | 缺点 |',
  '|---|---|---|',
  '| 旁路缓存 | 简单 | 可能读到旧值 |',
  '| 写穿透 | 一致 | 写入变慢 |',
  '',
  '## 流程',
  '',
  '```mermaid',
  'graph LR',
  '  A[读请求] --> B{命中?}',
  '  B -- 是 --> C[返回缓存]',
  '  B -- 否 --> D[查数据库]',
  '```',
  '',
  '<details>',
  '<summary>展开看 SQL</summary>',
  '',
  '```sql',
  'SELECT * FROM cache WHERE key = ?;',
  '```',
  '',
  '</details>',
  '',
  '[^1]: 这是脚注内容。',
].join('\n');

const fence = (lang, code) => '```' + lang + '\n' + code + '\n```';

let userId;
const shared = sharedFixture(async ({ browser, server }) => {
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  userId = (await callAction(browser, server, 'install', { username: 'reader', password: 'secret-reader' })).user.id;
});

// Saves the snippets (each in the group "笔记" and as Markdown unless it says
// otherwise) and returns their ids.
const save = (...snippets) => addSnippets(shared.browser, shared.server, snippets.map((s) => ({ group: '笔记', lang: 'markdown', ...s })));

// A new page of the workspace, served by the binary, with an empty browser storage;
// with an id the address names that article, which is then open.
async function freshPage(id, beforeLoad) {
  const page = await shared.browser.newPage();
  beforeLoad?.(page);
  await page.goto(shared.server.url + '/robots.txt');
  await page.evaluate(() => localStorage.clear());
  await gotoWorkspace({ page, server: shared.server }, '/app.html' + (id ? '#' + id : ''));
  if (id) await page.waitForFunction((want) => window.state.activeId === want, id);
  return page;
}

const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t.classList.contains('show') ? t.textContent : '';
});

test('an article shows its frame, its marks, its code blocks and its diagram', async () => {
  const diagramFirst = [
    fence('mermaid', 'graph TD\n  X --> Y'),
    '',
    fence('python', 'print("same")'),
    '',
    '中间一段',
    '',
    fence('python', 'print("same")'),
    '',
    fence('', ''),
    '',
    fence('go', 'a()\n\n\n'),
  ].join('\n');
  const [a1, a2] = await save(
    {
      title: '缓存 / 一致性笔记', group: '后端\\缓存', tags: ['缓存', '笔记'], content: RICH,
      note: '周末\n再看一遍', starred: true, starColor: 'gold',
    },
    { title: '图在前', content: diagramFirst },
  );
  await callAction(shared.browser, shared.server, 'publish', { id: a2 });
  // Times as a backup brings them: changed exactly 2000 ms after creation, and 1 ms later.
  const created = '2024-05-01T08:00:00.000Z';
  await callAction(shared.browser, shared.server, 'import', {
    items: [
      { id: 'ab12cd01', title: '两秒整', lang: 'markdown', content: '甲', createdAt: created, updatedAt: '2024-05-01T08:00:02.000Z' },
      { id: 'ab12cd02', title: '两秒多', lang: 'markdown', content: '乙', createdAt: created, updatedAt: '2024-05-01T08:00:02.001Z' },
    ],
  });
  // The meta line, and the open article's times as the page shows times.
  const metaOf = () => page.evaluate(() => {
    const it = window.state.items.find((x) => x.id === window.state.activeId);
    return {
      shown: Array.from(document.querySelectorAll('#snippet .snippet-meta span')).map((n) => n.textContent),
      created: window.fmtFull(it.createdAt),
      updated: window.fmtFull(it.updatedAt),
    };
  });

  // The article the address names is open from the start.
  const page = await freshPage(a1);
  try {
    await page.waitForSelector('.md-body .mermaid svg');
    const view = await page.evaluate(() => {
      const art = document.getElementById('snippet');
      const text = (sel) => Array.from(art.querySelectorAll(sel)).map((n) => n.textContent.trim());
      return {
        empty: document.getElementById('empty').hidden,
        path: text('.snippet-path')[0],
        title: text('h1.snippet-title')[0],
        tags: text('.tag-chip'),
        note: [text('.note-label')[0], art.querySelector('.note-text').textContent],
        rail: text('.snippet-head .btn'),
        marks: ['mark', 'sub', 'sup:not(:has(> a))', 'u', 'del', '.katex-display', '.callout-tip', '.callout-warning', 'table th',
          'details.fold', 'section.footnotes', 'sup a[data-footnote-ref]'].map((s) => art.querySelectorAll('.md-body ' + s).length),
        prices: text('.md-body p').filter((t) => t.startsWith('价格')),
        blocks: Array.from(art.querySelectorAll('.code-block')).map((b) => ({
          block: b.dataset.block,
          bar: b.querySelector('.code-bar').textContent,
          lines: Array.from(b.querySelectorAll('.code-gutter .ln')).map((l) => [l.dataset.block, l.dataset.line, l.title]),
          src: b.querySelector('pre').dataset.srcLine,
          cls: b.querySelector('pre > code').className,
          coloured: b.querySelectorAll('pre code span[class^="hljs-"]').length > 0,
        })),
        status: ['sb-lang', 'sb-lines', 'sb-chars', 'sb-time'].map((id) => document.getElementById(id).textContent),
      };
    });
    assert.ok(view.empty);
    assert.equal(view.path, '后端 / 缓存 › markdown › snippet');
    assert.equal(view.title, '缓存 / 一致性笔记');
    const lines = RICH.split('\n').length;
    const meta = await metaOf();
    assert.match(meta.created, /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
    assert.deepEqual(meta.shown, ['MD', '创建于 ' + meta.created, lines + ' 行', RICH.length + ' 字符']);
    assert.deepEqual(view.tags, ['#缓存', '#笔记']);
    assert.deepEqual(view.note, ['备忘 / 点评', '周末\n再看一遍']);
    assert.deepEqual(view.rail, ['★ 已星标', '◇ 待办', '◆ 进行中', '✓ 已完成', '⏰ 提醒', '编辑', '复制全部', '下载', '⤓ HTML', '⤓ PDF', '历史', '▶ 运行', '+ 附件', '⬆ 发布', '删除']);
    assert.deepEqual(view.marks, [1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1]);
    assert.deepEqual(view.prices, ['价格从 $5 涨到了 $6。']);
    // The js block and the fold's sql block; the diagram is no code block.
    assert.equal(view.blocks.length, 2);
    assert.equal(view.blocks[0].bar, 'js5 行▼收起▶ 渲染下载复制');
    assert.deepEqual(view.blocks[0].lines.map((l) => l[1]), ['1', '2', '3', '4', '5']);
    assert.deepEqual(view.blocks[0].lines[0], ['0', '1', '点击写批注']);
    assert.equal(view.blocks[0].src, String(RICH.split('\n').indexOf('function add(a, b) {') + 1));
    assert.equal(view.blocks[0].cls, 'language-js hljs');
    assert.ok(view.blocks[0].coloured);
    assert.equal(view.blocks[1].bar, 'sql1 行▼收起下载复制');
    assert.equal(view.blocks[1].block, '1');
    assert.deepEqual(view.status, ['MD', lines + ' lines', RICH.length + ' chars', meta.created]);

    await page.setViewportSize({ width: 1280, height: await page.evaluate(() => document.getElementById('workspace').scrollHeight + 80) });
    await screenshot(page, 'article.png');
    await page.setViewportSize({ width: 1280, height: 800 });

    // A tag chip switches its filter; the star changes at once and is saved.
    const chip = page.locator('#snippet .tag-chip', { hasText: '#缓存' });
    await chip.click();
    assert.ok(await chip.evaluate((c) => c.classList.contains('active')));
    assert.deepEqual(await page.evaluate(() => [...window.state.activeTags]), ['缓存']);
    await chip.click();
    assert.deepEqual(await page.evaluate(() => [...window.state.activeTags]), []);
    const [saved] = await Promise.all([
      page.waitForResponse((r) => r.url().includes('action=save')),
      page.locator('.snippet-head .btn-star').click(),
    ]);
    assert.equal(await page.locator('.snippet-head .btn-star').textContent(), '★ 星标');
    const { item: stored } = await saved.json();
    assert.deepEqual([stored.starred, stored.starColor, stored.note], [false, 'gold', '周末\n再看一遍']);
    assert.deepEqual(await page.evaluate((id) => window.api('list').then((r) => r.items.find((it) => it.id === id)), a1), stored);

    await openArticle(page, a2);
    await page.waitForSelector('.md-body .mermaid svg');
    const second = await page.evaluate(() => ({
      rail: Array.from(document.querySelectorAll('.snippet-head .btn')).map((b) => b.textContent).slice(-4),
      blocks: Array.from(document.querySelectorAll('.code-block')).map((b) => [
        b.dataset.block, b.querySelectorAll('.ln').length, b.querySelector('pre').dataset.srcLine || null,
        b.querySelector('.code-lang').textContent,
      ]),
    }));
    assert.deepEqual(second.rail, ['🔗 已发布', '📌 置顶', '下线', '删除']);
    // Same text, own lines; an empty block has one line; trailing line feeds do not count.
    assert.deepEqual(second.blocks, [['0', 1, '7', 'python'], ['1', 1, '13', 'python'], ['2', 1, null, 'text'], ['3', 1, '21', 'go']]);

    // Changed more than 2000 ms after creation: the change time shows too.
    for (const [id, changed] of [['ab12cd01', false], ['ab12cd02', true]]) {
      await openArticle(page, id);
      const m = await metaOf();
      assert.match(m.created, /^2024-0[45]-\d\d \d\d:\d\d$/, id);
      assert.deepEqual(m.shown, ['MD', '创建于 ' + m.created, ...(changed ? ['修改于 ' + m.updated] : []), '1 行', '1 字符'], id);
    }
  } finally {
    await page.close();
  }
});

test('code blocks fold, copy, download and render in place', async () => {
  const content = [
    fence('python', 'print(1)'),
    fence('js', 'const x = 1;\nconsole.log(x);'),
    fence('html', '<p id="o"></p><script>document.getElementById("o").textContent = "ran " + (6 * 7)</script>'),
  ].join('\n\n');
  const [c1] = await save({ title: 'a/b 示例', content });
  const page = await freshPage(c1);
  try {
    await page.evaluate(() => navigator.clipboard.writeText('untouched'));
    const blocks = page.locator('.code-block');

    const [download] = await Promise.all([page.waitForEvent('download'), blocks.nth(1).locator('.code-dl').click()]);
    assert.equal(download.suggestedFilename(), 'a_b 示例-2.js');
    assert.equal(await readFile(await download.path(), 'utf8'), 'const x = 1;\nconsole.log(x);\n');
    assert.equal(await toastText(page), '已下载代码文件');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'untouched');

    await blocks.nth(0).locator('.code-copy').click();
    await page.waitForFunction(() => document.querySelector('.code-block .code-copy').textContent === '已复制');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'print(1)\n');
    assert.equal(await toastText(page), '已复制到剪贴板');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.code-copy'))
      .map((b) => [b.textContent, b.classList.contains('copied')])), [['已复制', true], ['复制', false], ['复制', false]]);
    await page.waitForFunction(() => document.querySelector('.code-block .code-copy').textContent === '复制', null, { timeout: 3000 });

    await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
    await page.locator('.snippet-head .btn', { hasText: '复制全部' }).click();
    await page.locator('#toast.show', { hasText: '已复制到剪贴板' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), content);

    // Fold by the bar and by the button.
    await blocks.nth(0).locator('.code-bar-left').click();
    assert.deepEqual(await blocks.nth(0).evaluate((b) => [b.classList.contains('collapsed'), b.querySelector('.code-fold-text').textContent]), [true, '展开']);
    assert.ok(!(await blocks.nth(0).locator('.code-main').isVisible()));
    await blocks.nth(0).locator('.code-fold').click();
    assert.deepEqual(await blocks.nth(0).evaluate((b) => [b.classList.contains('collapsed'), b.querySelector('.code-fold-text').textContent]), [false, '收起']);

    // Only the markup-like block renders in place, in a frame without same-origin rights.
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.code-block')).map((b) => !!b.querySelector('.code-run'))), [false, true, true]);
    const run = blocks.nth(2).locator('.code-run');
    await run.click();
    assert.equal(await run.textContent(), '⤺ 源码');
    await page.frameLocator('.block-run-frame').locator('#o', { hasText: 'ran 42' }).waitFor();
    const frame = await blocks.nth(2).evaluate((b) => {
      const f = b.querySelector('.block-run-frame');
      return [f.getAttribute('sandbox'), f.getAttribute('referrerpolicy'), b.classList.contains('inline-run'), getComputedStyle(b.querySelector('.code-main')).display];
    });
    assert.deepEqual(frame, ['allow-scripts allow-modals allow-forms allow-popups', 'no-referrer', true, 'none']);
    await run.click();
    assert.equal(await run.textContent(), '▶ 渲染');
    assert.ok(await blocks.nth(2).locator('.code-main').isVisible());
    assert.ok(await blocks.nth(2).locator('.block-run-frame').isVisible());
  } finally {
    await page.close();
  }
});

test('the table of contents lists the headings, or says there are none', async () => {
  const long = (n) => Array.from({ length: n }, (_, i) => '第 ' + i + ' 段。').join('\n\n');
  const [t1, t2] = await save(
    { title: '有标题', content: ['# 一', long(20), '## 二', long(20), '### 三', long(20), '#### 四', '##### 五', long(30)].join('\n\n') },
    { title: '无标题', content: '只有正文。' },
  );
  const page = await freshPage();
  try {
    assert.deepEqual(await page.evaluate(() => [document.getElementById('empty').hidden, document.getElementById('snippet').hidden,
      ...['sb-lang', 'sb-lines', 'sb-chars', 'sb-time'].map((id) => document.getElementById(id).textContent)]),
    [false, true, '--', '--', '--', '--']);
    await page.click('#btn-toc');
    assert.equal(await toastText(page), '先打开一个片段');
    assert.ok(!(await page.locator('#modal-toc.active').count()));

    await openArticle(page, t1);
    await page.click('#btn-toc');
    assert.ok(await page.locator('#modal-toc.active').isVisible());
    const toc = await page.evaluate(() => ({
      items: Array.from(document.querySelectorAll('#toc-list .toc-item')).map((a) => [a.className, a.textContent, a.title]),
      count: document.getElementById('toc-count').textContent,
      ids: Array.from(document.querySelectorAll('.md-body h1, .md-body h2, .md-body h3, .md-body h4')).map((h) => h.id),
    }));
    assert.deepEqual(toc, {
      items: [['toc-item lv1', '一', '一'], ['toc-item lv2', '二', '二'], ['toc-item lv3', '三', '三'], ['toc-item lv4', '四', '四']],
      count: '4 个标题',
      ids: ['sec-0', 'sec-1', 'sec-2', 'sec-3'],
    });
    await page.click('#toc-list .toc-item.lv3');
    assert.ok(!(await page.locator('#modal-toc.active').count()));
    await page.waitForFunction(() => {
      const ws = document.getElementById('workspace');
      const gap = document.getElementById('sec-2').getBoundingClientRect().top - ws.getBoundingClientRect().top;
      return Math.abs(gap - 78) < 2;
    });

    await page.click('#btn-toc');
    await page.keyboard.press('Escape');
    assert.ok(!(await page.locator('#modal-toc.active').count()));

    await openArticle(page, t2);
    await page.click('#btn-toc');
    assert.deepEqual(await page.evaluate(() => [
      document.querySelector('#toc-list').innerText, document.getElementById('toc-count').textContent,
    ]), ['本篇没有可用标题\n用 ## 写小标题即可生成目录', '']);
    await page.click('#toc-close');
    assert.ok(!(await page.locator('#modal-toc.active').count()));
  } finally {
    await page.close();
  }
});

test('the reading position is kept per user and article, across articles and page loads', async () => {
  const paras = Array.from({ length: 60 }, (_, i) => '第 ' + (i + 1) + ' 段，足够长的正文让页面可以滚动。').join('\n\n');
  const code = fence('js', Array.from({ length: 80 }, (_, i) => 'line(' + (i + 1) + ');').join('\n'));
  const [p1, p2, p3] = await save(
    { title: '长文', content: paras },
    { title: '另一篇', content: paras + '\n\n' + code },
    { title: '短距离', content: paras },
  );
  // The key names the logged-in user by the id the server gave it.
  const key = (id) => 'tarnwick.local.pos.' + userId + '.' + id;
  const page = await freshPage();
  const scrollTop = () => page.evaluate(() => document.getElementById('workspace').scrollTop);
  const stored = (id) => page.evaluate((k) => localStorage.getItem(k), key(id));
  // Scrolls and waits for the debounced save of the place reached.
  const scrollTo = async (top) => {
    await page.evaluate((t) => { document.getElementById('workspace').scrollTop = t; }, top);
    await page.waitForFunction((k) => {
      const p = JSON.parse(localStorage.getItem(k) || 'null');
      return p && Math.abs(p.top - document.getElementById('workspace').scrollTop) <= 1;
    }, key(await page.evaluate(() => window.state.activeId)));
  };
  const clearToast = () => page.evaluate(() => { document.getElementById('toast').classList.remove('show'); });
  try {
    await openArticle(page, p1);
    assert.equal(await scrollTop(), 0);
    await scrollTo(1000);
    const saved = await stored(p1);
    assert.match(saved, /^\{"top":1000,"line":null,"t":\d+\}$/);
    assert.ok(Math.abs(JSON.parse(saved).t - Date.now()) < 60000);

    await openArticle(page, p2);
    assert.equal(await scrollTop(), 0);
    await clearToast();

    await openArticle(page, p1);
    assert.equal(await scrollTop(), 1000);
    assert.equal(await toastText(page), '已回到上次阅读位置');

    // A re-render of the same view keeps the place.
    await scrollTo(600);
    await page.evaluate(() => window.renderWorkspace());
    assert.equal(await scrollTop(), 600);

    // Inside a code block the position also names the line; coming back shows it.
    await openArticle(page, p2);
    const at = await page.evaluate(() => {
      const ws = document.getElementById('workspace');
      const ln = document.querySelector('.code-block .ln[data-line="30"]');
      ws.scrollTop += ln.getBoundingClientRect().top - ws.getBoundingClientRect().top - 2;
      return ws.scrollTop;
    });
    await openArticle(page, p1);
    assert.deepEqual(JSON.parse(await stored(p2)).line, { line: 30, block: 1, total: 1 });
    await openArticle(page, p2);
    assert.ok(Math.abs((await scrollTop()) - at) <= 1);
    assert.equal(await page.locator('.resume-hint').textContent(), '↩上次看到 第 30 行');
    await scrollTo(at - 100);
    assert.equal(await page.locator('.resume-hint').count(), 0);

    // A page loaded on the article's address takes up the place saved before.
    await scrollTo(at);
    assert.equal(page.url(), shared.server.url + '/app.html#' + p2);
    await page.reload();
    await page.locator('#user-chip:not([hidden])').waitFor();
    assert.equal(await page.evaluate(() => window.state.activeId), p2);
    assert.ok(Math.abs((await scrollTop()) - at) <= 1);
    assert.equal(await toastText(page), '已回到上次阅读位置');
    assert.equal(await page.locator('.resume-hint').textContent(), '↩上次看到 第 30 行');

    // A short saved offset comes back without the notice; a place in one of several
    // code blocks names the block.
    await page.evaluate((k) => localStorage.setItem(k, JSON.stringify({ top: 150, line: { line: 5, block: 2, total: 3 }, t: 1 })), key(p3));
    await clearToast();
    await openArticle(page, p3);
    assert.equal(await scrollTop(), 150);
    assert.equal(await toastText(page), '');
    assert.equal(await page.locator('.resume-hint').textContent(), '↩上次看到 第 2 个代码块 · 第 5 行');

    // The rail stands out once the text moves under it; the way back to the top shows
    // past 240 px and takes the reader there.
    // Scroll events are handled before the next frame is drawn.
    const controlsAt = (top) => page.evaluate((t) => new Promise((resolve) => {
      if (t !== null) document.getElementById('workspace').scrollTop = t;
      requestAnimationFrame(() => resolve([
        document.querySelector('.snippet-head').classList.contains('stuck'), document.getElementById('btn-top').classList.contains('show'),
      ]));
    }), top);
    for (const [top, want] of [[0, [false, false]], [6, [false, false]], [7, [true, false]], [240, [true, false]], [241, [true, true]]]) {
      assert.deepEqual(await controlsAt(top), want, String(top));
    }
    await page.click('#btn-top');
    await page.waitForFunction(() => document.getElementById('workspace').scrollTop === 0);
    assert.deepEqual(await controlsAt(null), [false, false]);

    // Every place went under the user's own key.
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('tarnwick.local.pos.')).sort()),
      [key(p1), key(p2), key(p3)].sort());
  } finally {
    await page.close();
  }
});

test('an address fragment opens the article it names, at page load and later', async () => {
  const [f1, f2] = await save({ title: '甲', content: '甲文' }, { title: '乙', content: '乙文' });
  const page = await freshPage(f1);
  const shown = () => page.evaluate(() => [window.state.activeId, document.querySelector('#snippet .snippet-title')?.textContent || null]);
  try {
    assert.deepEqual(await shown(), [f1, '甲']);
    await openArticle(page, f2);
    assert.deepEqual(await shown(), [f2, '乙']);
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('btn-dict').getAttribute('href'), document.getElementById('btn-map').getAttribute('href'),
    ]), ['dictionary.php?id=' + f2, 'mindmap.php?id=' + f2]);

    // Each change of the fragment, seen after the workspace has handled it: an unknown
    // id, one that does not decode and an empty one open nothing; a known one opens.
    await page.evaluate(() => {
      window.seen = [];
      window.addEventListener('hashchange', () => window.seen.push([location.hash, window.state.activeId]));
    });
    const hashes = ['#nope', '#%E0%A4%A', '#', '#' + f1];
    for (const hash of hashes) await page.evaluate((h) => { location.hash = h; }, hash);
    await page.waitForFunction((n) => window.seen.length === n, hashes.length);
    assert.deepEqual(await page.evaluate(() => window.seen), [['#nope', f2], ['#%E0%A4%A', f2], ['', f2], ['#' + f1, f1]]);
    assert.deepEqual(await shown(), [f1, '甲']);
  } finally {
    await page.close();
  }
});

test('hostile content stays inert while the dialect still renders', async () => {
  const hostile = [
    '<img src="x" onerror="window.__pwned=1;fetch(\'/pwned/img\')">',
    '<script>window.__pwned = 2; fetch("/pwned/script")</script>',
    '<iframe srcdoc="<script>parent.__pwned=3;parent.fetch(\'/pwned/srcdoc\')</script>"></iframe>',
    '<iframe src="javascript:parent.__pwned=4"></iframe>',
    '<iframe src="data:text/html,<script>alert(5)</script>"></iframe>',
    '[点我](javascript:alert(6)) <a id="jsa" href="  JaVaScRiPt:alert(7)">再点</a> <a href="data:text/html,<script>alert(8)</script>">数据</a>',
    '<svg onload="alert(9)"><circle r="3"/></svg>',
    '<math><mtext><table><mglyph><style><img src=x onerror=alert(10)></style></mglyph></table></mtext></math>',
    '<object data="javascript:alert(11)"></object><embed src="javascript:alert(12)">',
    '<form action="javascript:alert(13)"><button formaction="javascript:alert(14)">提交</button></form>',
    '<video src="v.mp4" poster="javascript:alert(15)" onloadstart="alert(16)"></video>',
    '<meta http-equiv="refresh" content="0;url=javascript:alert(17)"><base href="https://evil.example/">',
    '<b id="hover" onmouseover="alert(18)">悬停</b>',
    '行内公式 $\\href{javascript:alert(19)}{链接}$',
    '<details open ontoggle="alert(20)"><summary onclick="alert(21)">点开</summary>折叠里 <i onclick="alert(22)">斜体</i></details>',
    fence('mermaid', 'graph LR\n  A["<img src=x onerror=alert(23)>"] --> B["<b onmouseover=alert(24)>b</b>"]\n  click A "javascript:alert(25)"'),
  ].join('\n\n');
  const own = [
    '> [!NOTE]',
    '> 提示 ==高亮== H~2~O x^2^ ++下划线++',
    '',
    '正文引用脚注[^n]。',
    '',
    '| 表 | 头 |',
    '|---|---|',
    '| 一 | 二 |',
    '',
    '$$E = mc^2$$',
    '',
    '<iframe src="//player.example.com/v?id=1" scrolling="no" width="560" height="315" frameborder="0" framespacing="0" allowfullscreen="true" allow="autoplay" referrerpolicy="no-referrer" loading="lazy" title="视频"></iframe>',
    '',
    '<video src="api.php?action=file&id=ab12" controls preload="metadata" playsinline muted loop poster="https://cdn.example.com/p.jpg"><track src="sub.vtt"></video>',
    '',
    '<audio controls><source src="https://cdn.example.com/a.mp3" type="audio/mpeg"></audio>',
    '',
    '![图](data:image/png;base64,iVBORw0KGgo=) [邮件](mailto:a@b.c) [锚点](#n) [站外](https://example.com/)',
    '',
    '[^n]: 脚注',
  ].join('\n');
  const [h1] = await save({ title: '恶意', content: hostile + '\n\n' + own });
  const dialogs = [];
  const probes = [];
  // Watching from before the page loads: the article opens at boot.
  const page = await freshPage(h1, (p) => {
    p.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    p.on('request', (r) => { if (/\/pwned|evil\.example/.test(r.url())) probes.push(r.url()); });
  });
  try {
    await page.waitForSelector('.md-body .mermaid svg');
    // Every image, frame and media element of the body has asked for what it wanted.
    await page.waitForLoadState('networkidle');
    await page.hover('#hover');
    await page.click('#jsa');
    await page.click('.md-body a', { hasText: '点我' });
    await page.click('.md-body details.fold summary');
    await page.click('.md-body .mermaid svg .node');
    await page.hover('.md-body .mermaid svg .node >> nth=1');
    // Whatever the events queued has run.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
    assert.deepEqual(dialogs, []);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.ok(page.url().startsWith(shared.server.url + '/app.html'));

    const body = await page.evaluate(() => {
      const root = document.querySelector('.md-body');
      const attrsOf = (nodes) => nodes.flatMap((n) => Array.from(n.attributes).map((a) => [n.nodeName.toLowerCase(), a.name, a.value]));
      const all = attrsOf(Array.from(root.querySelectorAll('*')));
      // The diagram's own drawing is the library's; the rest is what the renderer let through.
      const written = attrsOf(Array.from(root.querySelectorAll('*')).filter((n) => !n.closest('.mermaid')));
      return {
        banned: Array.from(root.querySelectorAll('script, object, embed, meta, base, style'))
          .filter((n) => !n.closest('.mermaid') || n.nodeName === 'SCRIPT').map((n) => n.nodeName),
        events: all.filter(([, name]) => name.startsWith('on')),
        srcdoc: all.filter(([, name]) => name === 'srcdoc'),
        addresses: written.filter(([, name]) => ['href', 'src', 'poster', 'action', 'formaction', 'xlink:href', 'data'].includes(name))
          .map(([tag, name, value]) => tag + ' ' + name + '=' + value),
        own: ['.callout-note mark', '.callout-note sub', '.callout-note sup:not(:has(> a))', '.callout-note u', 'sup a[data-footnote-ref]',
          'table td', '.katex-display', 'details.fold', '.mermaid svg'].map((s) => root.querySelectorAll(s).length),
        iframes: Array.from(root.querySelectorAll('iframe')).map((f) => Array.from(f.attributes).map((a) => a.name).join(' ')),
        media: ['video[controls][preload][playsinline][muted][loop]', 'video track', 'audio source[type]'].map((s) => root.querySelectorAll(s).length),
      };
    });
    assert.deepEqual(body.banned, []);
    assert.deepEqual(body.events, []);
    assert.deepEqual(body.srcdoc, []);
    assert.deepEqual(body.addresses.sort(), [
      'a href=#footnote-n', 'a href=#footnote-ref-n', 'a href=#n', 'a href=https://example.com/', 'a href=mailto:a@b.c',
      'iframe src=//player.example.com/v?id=1', 'img src=data:image/png;base64,iVBORw0KGgo=', 'img src=x',
      'source src=https://cdn.example.com/a.mp3', 'track src=sub.vtt',
      'video poster=https://cdn.example.com/p.jpg', 'video src=api.php?action=file&id=ab12', 'video src=v.mp4',
    ]);
    assert.deepEqual(body.own, [1, 1, 1, 1, 1, 2, 1, 1, 1]);
    assert.deepEqual(body.iframes, ['', '', '',
      'src scrolling width height frameborder framespacing allowfullscreen allow referrerpolicy loading title']);
    assert.deepEqual(body.media, [1, 1, 1]);
    assert.deepEqual(probes, []);
  } finally {
    await page.close();
  }
});

test('an HTML snippet runs in the sandbox and prints its output', async () => {
  const html = '<h2 id="out">你好</h2>\n<script>document.getElementById("out").textContent += "，" + (6 * 7); console.log("done")</script>';
  const [r1, r2] = await save({ title: '运行', content: html, lang: 'html' }, { title: '不能运行', content: fence('python', 'print(1)') });
  const page = await freshPage(r2);
  try {
    assert.equal(await page.locator('.snippet-head .btn', { hasText: '▶ 运行' }).count(), 0);
    assert.equal(await page.locator('.sb-run').count(), 0);

    await openArticle(page, r1);
    await page.locator('.snippet-head .btn', { hasText: '▶ 运行' }).click();
    assert.ok(await page.locator('[data-sb-tab="run"].active').isVisible());
    assert.ok(!(await page.locator('.md-body').isVisible()));
    const frame = page.frameLocator('.sb-frame');
    await frame.locator('#out', { hasText: '你好，42' }).waitFor();
    assert.equal(await page.locator('.sb-frame').getAttribute('sandbox'), 'allow-scripts allow-modals allow-forms allow-popups');
    await page.click('[data-sb-tab="view"]');
    assert.ok(await page.locator('.md-body').isVisible());
  } finally {
    await page.close();
  }
});

test('the action rail hides, keeps a dragged place inside the window and sits in the article when narrow', async () => {
  const [w1, w2] = await save({ title: '操作栏', content: '正文' }, { title: '第二篇', content: '正文' });
  const page = await freshPage();
  const rail = () => page.evaluate(() => {
    const r = document.querySelector('.snippet-head').getBoundingClientRect();
    const art = document.getElementById('snippet');
    return {
      left: Math.round(r.left), top: Math.round(r.top), right: Math.round(window.innerWidth - r.right), width: Math.round(r.width),
      collapsed: art.classList.contains('rail-collapsed'), floating: art.classList.contains('rail-floating'),
      stored: [localStorage.getItem('tarnwick.local.rail'), localStorage.getItem('tarnwick.local.railPos')],
      button: [document.getElementById('btn-rail').classList.contains('active'), document.getElementById('btn-rail').title],
    };
  });
  try {
    await openArticle(page, w1);
    let r = await rail();
    assert.deepEqual([r.top, r.right, r.width, r.collapsed, r.floating, r.button], [52, 16, 118, false, false, [true, '隐藏右侧操作栏']]);

    await page.click('.rail-hide');
    await openArticle(page, w2);
    r = await rail();
    assert.deepEqual([r.collapsed, r.stored[0], r.button], [true, '1', [false, '显示右侧操作栏']]);
    await page.click('#btn-rail');
    assert.deepEqual((await rail()).collapsed, false);
    // The rail slides back in before its grip is taken.
    await page.waitForFunction(() => Math.round(window.innerWidth - document.querySelector('.snippet-head').getBoundingClientRect().right) === 16);

    const grip = page.locator('.rail-grip');
    const box = await grip.boundingBox();
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(200, 300, { steps: 4 });
    // Past the left and bottom edges, for the grip's offset: the rail stays inside.
    await page.mouse.move(1, 799, { steps: 4 });
    await page.mouse.up();
    r = await rail();
    assert.equal(r.left, 4);
    assert.ok(r.floating);
    assert.equal(JSON.parse(r.stored[1]).left, 4);

    // A stored place outside a smaller window is pulled back in.
    await page.evaluate(() => localStorage.setItem('tarnwick.local.railPos', JSON.stringify({ left: 5000, top: 5000 })));
    await page.setViewportSize({ width: 1000, height: 600 });
    await page.waitForFunction(() => Math.round(document.querySelector('.snippet-head').getBoundingClientRect().left) === 1000 - 118 - 4);
    r = await rail();
    assert.deepEqual([r.left, r.top, r.floating], [1000 - 118 - 4, 600 - 40, true]);

    await grip.dblclick();
    r = await rail();
    assert.deepEqual([r.top, r.right, r.floating, r.stored[1]], [52, 16, false, null]);

    // Narrow: a row in the article between the title and the metadata, whatever the stored state.
    await page.evaluate(() => {
      localStorage.setItem('tarnwick.local.railPos', JSON.stringify({ left: 10, top: 10 }));
      localStorage.setItem('tarnwick.local.rail', '1');
    });
    await page.setViewportSize({ width: 700, height: 800 });
    await page.evaluate(() => window.renderWorkspace());
    const narrow = await page.evaluate(() => {
      const head = document.querySelector('.snippet-head');
      return {
        position: getComputedStyle(head).position,
        visible: head.getBoundingClientRect().width > 0 && getComputedStyle(head).opacity === '1',
        before: head.previousElementSibling.className, next: head.nextElementSibling.className,
        grip: getComputedStyle(document.querySelector('.rail-bar')).display,
        floating: document.getElementById('snippet').classList.contains('rail-floating'),
        topButton: getComputedStyle(document.getElementById('btn-rail')).display,
      };
    });
    assert.deepEqual(narrow, {
      position: 'static', visible: true, before: 'snippet-title', next: 'snippet-meta', grip: 'none', floating: false, topButton: 'none',
    });
    await page.evaluate(() => document.getElementById('main').classList.add('no-side'));
    await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().right <= 0);
    await screenshot(page, 'article-narrow.png');
  } finally {
    await page.close();
  }
});
