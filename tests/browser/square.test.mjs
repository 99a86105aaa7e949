// The public square (index.php?p=pub) in a real browser, opened by a visitor: the list
// of public posts, one post with its approved comments, and a comment sent from it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { apiClient, screenshot, sharedFixture } from './helpers.mjs';

const CONTENT = [
  '## 为什么要缓存',
  '',
  '读多写少的时候，*缓存* 能省下大部分查询。',
  '第二行紧跟着，应当换行显示。',
  '',
  '```js',
  'const cache = new Map();',
  'function get(key) { return cache.get(key); }',
  '```',
  '',
  '<img src="x" onerror="window.hacked = 1">',
  '',
  '[直接脚本](javascript:window.hacked=2) [实体脚本](&#106;avascript:window.hacked=3) ' +
    '[藏着制表符](java&#9;script:window.hacked=4) [正常链接](https://example.com/a)',
].join('\n');

const admin = {};
const shared = sharedFixture(async ({ server }) => {
  admin.client = apiClient(server);
  await admin.client.call('install', { username: 'writer', password: 'secret-writer' });
  const save = async (s) => (await admin.client.call('save', s)).item.id;
  const first = await save({
    title: '缓存 <b>笔记</b>',
    group: '后端 / 数据库',
    lang: 'js',
    tags: ['缓存', '性能', 'SQLite', '一致性', '第五个'],
    content: CONTENT,
  });
  const second = await save({ title: '置顶的短文', lang: 'plaintext', content: '只有一句话。' });
  const draft = await save({ title: '没有公开的草稿', content: '不该出现在广场' });
  for (const id of [first, second, draft]) await admin.client.call('publish', { id });
  await admin.client.call('unpublish', { id: draft });
  await admin.client.call('pin', { id: second, pinned: true });
  admin.slug = (await admin.client.call('publish', { id: first })).item.pubSlug;

  const reader = apiClient(server);
  await reader.call('public_view&slug=' + admin.slug);
  await reader.call('public_comment', { slug: admin.slug, name: '路人甲', content: '写得清楚，谢谢！' });
  await reader.call('public_comment', { slug: admin.slug, name: '路人乙', content: '还在审核中的留言' });
  const pending = (await admin.client.call('comment_list')).items;
  const approve = pending.find((c) => c.authorName === '路人甲');
  await admin.client.call('comment_review', { id: approve.id, act: 'approve' });
});

async function openPage(address) {
  const page = await shared.browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(shared.server.url + address);
  return { page, errors };
}

test('the square lists public posts and opens one', async () => {
  const { page, errors } = await openPage('/index.php?p=pub');
  try {
    const cards = page.locator('.card-list .card');
    await cards.first().waitFor();
    assert.equal(await cards.count(), 2);
    assert.equal(await cards.nth(0).locator('h3').textContent(), '置顶的短文');
    assert.equal(await cards.nth(0).locator('.meta span').last().textContent(), '暂无留言');

    const card = cards.nth(1);
    assert.equal(await card.locator('h3').textContent(), '缓存 <b>笔记</b>');
    assert.equal(await card.locator('h3 b').count(), 0);
    assert.deepEqual(await card.locator('.chip').allTextContents(), ['js', '#缓存', '#性能', '#SQLite', '#一致性']);
    assert.equal(await card.locator('.meta span').last().textContent(), '1 条留言');
    assert.match(await card.locator('.meta span').nth(1).textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
    await screenshot(page, 'square-list.png');

    await card.click();
    await page.locator('article h1').waitFor();
    assert.equal(new URL(page.url()).searchParams.get('slug'), admin.slug);
    assert.equal(await page.locator('article h1').textContent(), '缓存 <b>笔记</b>');
    assert.equal(await page.title(), '缓存 <b>笔记</b> · 公共知识');
    assert.equal(await page.locator('.post-head .chip').count(), 5);
    assert.equal(await page.locator('.post-head .badge').textContent(), 'js');

    const body = page.locator('#md');
    await body.locator('pre code.hljs').waitFor();
    assert.equal(await body.locator('em').textContent(), '缓存');
    assert.equal(await body.locator('p br').count(), 1, 'a single line break stays a break');
    // Markup written in the source is shown, never run; script addresses go nowhere.
    assert.equal(await body.locator('img').count(), 0);
    assert.match(await body.textContent(), /<img src="x" onerror=/);
    const hrefs = await body.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
    assert.deepEqual(hrefs, ['#', '#', '#', 'https://example.com/a']);
    assert.equal(await page.evaluate(() => window.hacked), undefined);

    assert.deepEqual(await page.locator('#cmt-list .cmt-item .who b').allTextContents(), ['路人甲']);
    assert.equal(await page.locator('.cmt-sec h2 span').textContent(), '（1）');
    await screenshot(page, 'square-post.png');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a visitor comments from the square', async () => {
  const { page, errors } = await openPage('/index.php?p=pub&slug=' + admin.slug);
  try {
    const sent = [];
    page.on('request', (r) => { if (r.url().includes('action=public_comment')) sent.push(r); });
    await page.locator('#cf').waitFor();
    await page.locator('#cf-name').fill('访客丙');
    await page.locator('#cf-body').fill('好');
    await page.locator('#cf-submit').click();
    assert.equal(await page.locator('#cf-tip').textContent(), '留言至少 2 个字');
    assert.equal(await page.locator('#cf-tip').getAttribute('class'), 'cf-tip err');
    assert.equal(sent.length, 0);

    await page.locator('#cf-body').fill(' 好的 ');
    await page.locator('#cf-submit').click();
    await page.locator('#cf-tip.ok').waitFor();
    assert.equal(await page.locator('#cf-tip').textContent(), '已提交，等待作者审核后公开');
    assert.equal(await page.locator('#cf-body').inputValue(), '');
    assert.equal(await page.locator('#cf-name').inputValue(), '访客丙');
    assert.equal(await page.locator('#cf-submit').isDisabled(), false);
    assert.equal(sent.length, 1);
    assert.equal(await page.locator('#cmt-list .cmt-item').count(), 1, 'the list waits for moderation');

    const stored = (await admin.client.call('comment_list')).items.find((c) => c.authorName === '访客丙');
    assert.equal(stored.content, '好的');
    assert.equal(stored.status, 'pending');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a slug that is not public shows the error and the way back', async () => {
  const { page, errors } = await openPage('/index.php?p=pub&slug=nothing-here');
  try {
    const box = page.locator('main .empty');
    await box.waitFor();
    assert.match(await box.textContent(), /^内容不存在或未公开/);
    assert.equal(await box.locator('a').getAttribute('href'), 'index.php?p=pub');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
