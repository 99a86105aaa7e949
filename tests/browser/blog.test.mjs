// The public blog index in a real browser: desktop and narrow widths, light and dark,
// the stored theme choice, and a screenshot of each.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { addSnippets, callAction, screenshot, sharedFixture } from './helpers.mjs';

const TOPICS = [
  ['后端 / Go', 'go', ['并发', '性能']],
  ['后端 / 数据库', 'sql', ['SQLite', '索引']],
  ['前端 / CSS', 'css', ['布局']],
  ['前端 / JavaScript', 'js', ['异步', '性能']],
  ['运维', 'bash', ['部署']],
];

const shared = sharedFixture(async ({ browser, server }) => {
  await callAction(browser, server, 'install', { username: 'writer', password: 'secret-writer' });
  const snippets = Array.from({ length: 14 }, (_, i) => {
    const [group, lang, tags] = TOPICS[i % TOPICS.length];
    return {
      title: i === 3 ? '一篇标题很长很长的文章：从零开始理解数据库索引、查询计划与缓存的取舍' : `第 ${i + 1} 篇：${group.split(' / ').pop()} 笔记`,
      group,
      lang,
      tags,
      content: `# 标题 ${i + 1}\n\n这是一段中文正文，讲一讲 **${group}** 里的做法，also some English words to mix in. ` +
        '第二句话让摘要足够长，能看出两行截断的效果，以及卡片在窄屏上的排版。\n\n```js\nconsole.log(1)\n```',
    };
  });
  const ids = await addSnippets(browser, server, snippets);
  for (const id of ids) await callAction(browser, server, 'publish', { id });
  await callAction(browser, server, 'pin', { id: ids[0], pinned: true });
  await callAction(browser, server, 'settings', {
    ad_notice_on: true,
    ad_notice: '站点维护中：今晚 23:00 起暂停评论一小时。',
    page_about: '# 关于本站\n\n一个记录代码片段的地方。',
  });
});

async function openBlog({ width = 1280, height = 800, colorScheme = 'light' } = {}) {
  const page = await shared.browser.newPage();
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ colorScheme });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(shared.server.url + '/blog.php');
  await page.locator('.card-list .card').first().waitFor();
  return { page, errors };
}

const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

for (const [name, width, height] of [['desktop', 1280, 800], ['narrow', 390, 844]]) {
  test(`blog index at ${name} width in light and dark`, async () => {
    const { page, errors } = await openBlog({ width, height });
    try {
      assert.equal(await page.locator('.card-list .card').count(), 12);
      assert.equal(await page.locator('.pager .pg-info').textContent(), '第 1 / 2 页');
      assert.equal(await page.locator('.side-box').count(), 3);
      assert.equal(await background(page), 'rgb(245, 246, 247)');
      // Nothing sticks out sideways.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
      const [mainBox, sideBox] = [await page.locator('.blog-main').boundingBox(), await page.locator('.blog-side').boundingBox()];
      if (name === 'desktop') assert.ok(sideBox.x > mainBox.x + mainBox.width, 'side column beside the cards');
      else assert.ok(sideBox.y >= mainBox.y + mainBox.height, 'side column below the cards');
      await screenshot(page, `blog-${name}-light.png`);

      await page.locator('#theme-btn').click();
      assert.equal(await theme(page), 'dark');
      assert.equal(await page.locator('#theme-btn').textContent(), '◐');
      assert.equal(await background(page), 'rgb(27, 27, 31)');
      await screenshot(page, `blog-${name}-dark.png`);
      assert.deepEqual(errors, []);
    } finally {
      await page.evaluate(() => localStorage.removeItem('theme'));
      await page.close();
    }
  });
}

test('a stored choice wins over the preferred scheme and survives a reload', async () => {
  const { page, errors } = await openBlog({ colorScheme: 'dark' });
  try {
    assert.equal(await theme(page), null);
    assert.equal(await background(page), 'rgb(27, 27, 31)');
    assert.equal(await page.locator('#theme-btn').textContent(), '◐');

    await page.locator('#theme-btn').click();
    assert.equal(await theme(page), 'light');
    assert.equal(await page.locator('#theme-btn').textContent(), '◑');
    assert.equal(await background(page), 'rgb(245, 246, 247)');

    await page.reload();
    await page.locator('.card-list .card').first().waitFor();
    assert.equal(await theme(page), 'light');
    assert.equal(await background(page), 'rgb(245, 246, 247)');
    assert.equal(await page.evaluate(() => localStorage.getItem('theme')), 'light');

    // Following the system again once the choice is gone.
    await page.evaluate(() => localStorage.removeItem('theme'));
    await page.reload();
    await page.locator('.card-list .card').first().waitFor();
    assert.equal(await theme(page), null);
    assert.equal(await background(page), 'rgb(27, 27, 31)');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('pager, fixed page and not-found page', async () => {
  const { page, errors } = await openBlog();
  try {
    await page.locator('.pager a.pg').click();
    await page.waitForURL(/page=2$/);
    assert.equal(await page.locator('.card-list .card').count(), 2);
    assert.equal(await page.locator('nav.crumbs .here').textContent(), '第 2 页');

    await page.locator('.post-foot a', { hasText: '关于本站' }).click();
    await page.locator('article.page-body h1.page-h1').waitFor();
    assert.equal(await page.title(), '关于本站 · tarnwick/local');
    await screenshot(page, 'page-about.png');

    const missing = await page.goto(shared.server.url + '/blog.php?page=9');
    assert.equal(missing.status(), 404);
    assert.equal(await page.locator('.notfound h1').textContent(), '这一页还没有文章');
    await screenshot(page, 'blog-not-found.png');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
