// The server-rendered post page in a real browser, read by a visitor without session:
// its contents box, its diagram, its run sandbox and its comment form.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { apiClient, screenshot, sharedFixture } from './helpers.mjs';

const CONTENT = [
  '## 缓存为什么重要',
  '',
  '读多写少的时候，**缓存** 能省下大部分查询。It keeps the hot rows in memory, 让页面更快。',
  '',
  '## 一个例子',
  '',
  '```js',
  'const squares = [1, 2, 3].map((n) => n * n);',
  "console.log('平方：' + squares.join(', '));",
  '```',
  '',
  '## 两种做法',
  '',
  '| 做法 | 读 | 写 |',
  '|---|---|---|',
  '| 直接查询 | 慢 | 快 |',
  '| 先查缓存 | 快 | 稍慢 |',
  '',
  '## 流程图',
  '',
  '```mermaid',
  'graph TD',
  '  A[请求] --> B{命中缓存?}',
  '  B -->|是| C[返回结果]',
  '  B -->|否| D[查询数据库]',
  '  D --> C',
  '```',
  '',
  '### 小结',
  '',
  ...Array.from({ length: 12 }, (_, i) => `第 ${i + 1} 段：缓存失效要趁早想好，写入时清掉旧值。`.repeat(2) + '\n'),
].join('\n');

const site = {};
const shared = sharedFixture(async ({ server }) => {
  site.admin = apiClient(server);
  await site.admin.call('install', { username: 'writer', password: 'secret-writer' });
  const save = async (s) => (await site.admin.call('save', s)).item.id;
  const id = await save({ title: '缓存与一致性', group: '后端 / 数据库', lang: 'js', tags: ['缓存', '性能'], content: CONTENT });
  const older = await save({ title: '更早的一篇', group: '后端 / 数据库', lang: 'sql', tags: ['缓存'], content: '旧文。' });
  await site.admin.call('publish', { id: older });
  site.slug = (await site.admin.call('publish', { id })).item.pubSlug;
});

async function openPost({ width = 1280, height = 800 } = {}) {
  const page = await shared.browser.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(`${shared.server.url}/post.php?slug=${encodeURIComponent(site.slug)}`);
  return { page, errors };
}

test('a visitor reads a post with its contents and its diagram', async () => {
  const { page, errors } = await openPost();
  try {
    assert.equal(await page.locator('article h1').textContent(), '缓存与一致性');
    assert.equal(await page.locator('.md-body table tr').count(), 3);
    await page.locator('#md .mermaid svg').waitFor();
    assert.match(await page.locator('#md .mermaid svg').textContent(), /命中缓存/);

    const links = page.locator('#toc .toc-list a');
    assert.deepEqual(await links.allTextContents(), ['缓存为什么重要', '一个例子', '两种做法', '流程图', '小结']);
    assert.equal(await page.locator('#toc').getAttribute('class'), 'toc');
    await links.nth(3).click();
    await page.locator('#md h2.toc-hit').waitFor();
    assert.equal(await page.locator('#md h2.toc-hit').textContent(), '流程图');
    await page.waitForFunction(() => document.querySelector('#toc .toc-list a.on')?.textContent === '流程图');
    assert.equal(await page.locator('#toc .toc-list a.on').count(), 1);
    await page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(page, 'post-desktop.png');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('on a narrow screen the contents start folded and open on a tap', async () => {
  const { page, errors } = await openPost({ width: 390, height: 844 });
  try {
    const toggle = page.locator('#toc-toggle');
    assert.equal(await page.locator('#toc').getAttribute('class'), 'toc collapsed');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('#toc .toc-list').isVisible(), false);
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.locator('#toc .toc-list').isVisible(), true);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
    await page.locator('#md .mermaid svg').waitFor();
    await screenshot(page, 'post-narrow.png');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the run button shows the code running in its sandbox', async () => {
  const { page, errors } = await openPost();
  try {
    const run = page.locator('#run-top');
    await run.waitFor();
    await run.click();
    const output = page.frameLocator('.sb-frame').locator('#__o');
    await output.getByText('平方：1, 4, 9').waitFor();
    assert.equal(await page.locator('#md').getAttribute('class'), 'md-body sb-off');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a visitor comments: no session until sending, then it waits for approval', async () => {
  const { page, errors } = await openPost();
  try {
    const context = page.context();
    assert.deepEqual(await context.cookies(), [], 'reading the post makes no session');
    const sent = [];
    page.on('request', (r) => { if (r.url().includes('action=public_comment')) sent.push(r); });

    await page.locator('#cf-name').fill('读者');
    await page.locator('#cf-body').fill('好');
    await page.locator('#cf-submit').click();
    assert.equal(await page.locator('#cf-tip').textContent(), '留言至少 2 个字');
    assert.equal(await page.locator('#cf-tip').getAttribute('class'), 'cf-tip err');
    assert.equal(sent.length, 0);

    await page.locator('#cf-body').fill('讲得清楚，谢谢');
    await page.locator('#cf-submit').click();
    await page.locator('#cf-tip.ok').waitFor();
    assert.equal(await page.locator('#cf-tip').textContent(), '已提交，等待作者审核后公开');
    assert.equal(await page.locator('#cf-body').inputValue(), '');
    assert.equal(sent.length, 1);
    assert.equal((await context.cookies()).length, 1, 'sending made the session');

    const stored = (await site.admin.call('comment_list')).items.find((c) => c.authorName === '读者');
    assert.equal(stored.status, 'pending');
    assert.equal(await page.locator('#cmt-list .cmt-item').count(), 0);

    await site.admin.call('comment_review', { id: stored.id, act: 'approve' });
    await page.reload();
    assert.deepEqual(await page.locator('#cmt-list .cmt-item .body').allTextContents(), ['讲得清楚，谢谢']);
    assert.equal(await page.locator('.cmt-sec h2 span').textContent(), '（1）');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the comment form: each kind of failure in the tip, the token asked for once, a kept one used', async () => {
  await shared.browser.context.clearCookies();
  const { page, errors } = await openPost();
  try {
    const metas = [];
    page.on('request', (r) => { if (r.url().includes('action=meta')) metas.push(r); });
    // The comment action answers as each case says; what the page sent is kept.
    let reply = null;
    const sent = [];
    await page.route('**/api.php?action=public_comment', (route) => {
      sent.push({ token: route.request().headers()['x-csrf-token'], body: route.request().postDataJSON() });
      return reply === 'down' ? route.abort('failed') : route.fulfill(reply);
    });
    const json = (status, value) => ({ status, contentType: 'application/json', body: JSON.stringify(value) });
    const cases = [
      // reply, tip, its class
      [json(429, { ok: false, error: '留言太频繁，请稍后再试' }), '留言太频繁，请稍后再试', 'cf-tip err'],
      [{ status: 502, contentType: 'text/html', body: '<html>502</html>' }, 'HTTP 502', 'cf-tip err'],
      [json(200, { ok: false }), 'HTTP 200', 'cf-tip err'],
      [json(200, null), 'HTTP 200', 'cf-tip err'],
      [json(200, 'text'), 'HTTP 200', 'cf-tip err'],
      [json(500, { ok: true }), 'HTTP 500', 'cf-tip err'],
      ['down', 'Failed to fetch', 'cf-tip err'],
      [json(200, { ok: true, item: {} }), '已提交，等待作者审核后公开', 'cf-tip ok'],
    ];
    await page.locator('#cf-name').fill('  读者  ');
    await page.locator('#cf-email').fill(' a@b.c ');
    for (const [r, tip, cls] of cases) {
      reply = r;
      await page.locator('#cf-body').fill(' 第二条留言 ');
      await page.locator('#cf-submit').click();
      await page.locator('#cf-submit:enabled').waitFor();
      assert.equal(await page.locator('#cf-tip').textContent(), tip, JSON.stringify(r));
      assert.equal(await page.locator('#cf-tip').getAttribute('class'), cls, JSON.stringify(r));
      // A failure keeps the text for another try; success clears it.
      assert.equal(await page.locator('#cf-body').inputValue(), cls === 'cf-tip ok' ? '' : ' 第二条留言 ');
    }
    // The page had no token: the first comment asked for one, and every comment sent it.
    assert.equal(metas.length, 1);
    const token = sent[0].token;
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.deepEqual(sent.map((s) => s.token), cases.map(() => token));
    assert.deepEqual(sent[0].body, { slug: site.slug, name: '读者', email: 'a@b.c', content: '第二条留言' });

    // With the session made, the page carries the token and asks for none.
    await page.reload();
    metas.length = 0;
    sent.length = 0;
    await page.locator('#cf-name').fill('');
    await page.locator('#cf-body').fill('还有一条');
    await page.locator('#cf-submit').click();
    assert.equal(await page.locator('#cf-tip').textContent(), '请填写昵称');
    assert.equal(await page.locator('#cf-tip').getAttribute('class'), 'cf-tip err');
    await page.locator('#cf-name').fill('读者');
    await page.locator('#cf-submit').click();
    await page.locator('#cf-tip.ok').waitFor();
    assert.deepEqual([metas.length, sent.map((s) => s.token)], [0, [token]]);
    assert.deepEqual(errors, []);
  } finally {
    await page.context().clearCookies();
    await page.close();
  }
});
