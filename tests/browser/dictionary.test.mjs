// The dictionary page as a person uses it, against the real server: snippets and
// annotations are saved through the action API, the page comes from the binary.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';

import { addSnippets, callAction, gotoWorkspace, openArticle, screenshot, sharedFixture } from './helpers.mjs';

const CACHE_NOTE = [
  '## 背景',
  '',
  '缓存可以显著降低数据库压力。',
  '',
  '```js',
  'function get(key) {',
  '  return cache.get(key) || db.load(key);',
  '}',
  '```',
  '',
  '## 做法',
  '',
  '先更新数据库，再删除缓存，这样并发读不会写回旧值。',
].join('\n');

const ids = {};
const shared = sharedFixture(async ({ browser, server }) => {
  await callAction(browser, server, 'install', { username: 'reader', password: 'secret-reader' });
  [ids.cache, ids.sql, ids.page, ids.misc] = await addSnippets(browser, server, [
    { title: '缓存笔记', group: '后端 / 缓存', lang: 'markdown', tags: ['缓存', 'redis'], content: CACHE_NOTE },
    { title: 'SQL 小抄', group: '后端 / 数据库', lang: 'sql', content: 'SELECT 1;\n\n-- 缓存命中率\nSELECT hits FROM stats;' },
    { title: 'Hello 页面', group: '前端', lang: 'html', content: '<p>你好</p>' },
    { title: '杂记', group: '杂项', lang: 'plaintext', content: '随手记' },
  ]);
  await callAction(browser, server, 'note', { id: ids.sql, note: '常用查询\n缓存相关' });
  const slug = (await callAction(browser, server, 'publish', { id: ids.page })).item.pubSlug;
  await callAction(browser, server, 'public_comment', { slug, name: '路人', content: '写得好' });
});

const action = (name, body) => callAction(shared.browser, shared.server, name, body);

// The offsets the anchor rule gives to the first occurrence of text in the body of
// the page's open article.
async function quoteAnchor(page, bodySelector, text) {
  return page.evaluate(({ sel, want }) => {
    const body = document.querySelector(sel);
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.nodeValue.indexOf(want);
      if (at < 0 || window.AnnoAnchor.isChromeNode(node)) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + want.length);
      const found = window.AnnoAnchor.findAnnoHost(range.commonAncestorContainer);
      const offsets = window.AnnoAnchor.rangeToOffsets(found.host, range);
      return { blockIndex: found.blockIndex, offsetStart: offsets.start, offsetEnd: offsets.end, quoteText: want };
    }
    return null;
  }, { sel: bodySelector, want: text });
}

async function dictPage(address = '/dictionary.php', { clear = true } = {}) {
  const page = await shared.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (clear) {
    await page.goto(shared.server.url + '/robots.txt');
    await page.evaluate(() => localStorage.clear());
  }
  await page.goto(shared.server.url + address);
  return { page, errors };
}

const toastText = (page) => page.locator('#toast.show').textContent();

test('browse the tree, filter it and open an article', async () => {
  const { page, errors } = await dictPage();
  try {
    const groups = await page.evaluate(() => Array.from(document.querySelectorAll('#tree .grp')).map((g) => [
      g.dataset.g, g.querySelector('.grp-h .cnt2').textContent,
      Array.from(g.querySelectorAll('.sub')).map((s) => s.dataset.g),
    ]));
    assert.deepEqual(groups, [['杂项', '1', []], ['前端', '1', []], ['后端', '2', ['后端 / 数据库', '后端 / 缓存']]]);
    assert.equal(await page.locator('#cnt').textContent(), '4 项');
    assert.deepEqual(await page.locator('.vt .n').allTextContents(), ['1', '0', '1']);

    await page.locator('#q').fill('redis');
    assert.equal(await page.locator('#cnt').textContent(), '1 / 4 项');
    assert.deepEqual(await page.locator('#tree .grp:not(.hide)').evaluateAll((gs) => gs.map((g) => g.dataset.g)), ['后端']);
    assert.deepEqual(await page.locator('#tree .sub:not(.hide)').evaluateAll((gs) => gs.map((g) => g.dataset.g)), ['后端 / 缓存']);
    await page.locator('#q').press('Escape');
    assert.equal(await page.locator('#cnt').textContent(), '4 项');

    await page.locator('#tree .grp[data-g="后端"] > .grp-h').click();
    assert.ok(await page.locator('#tree .grp[data-g="后端"]').evaluate((g) => g.classList.contains('col')));
    await page.locator('#expand-all').click();
    await page.locator('#tree .f', { hasText: '缓存笔记' }).click();
    await page.locator('#doc .doc-title').waitFor();
    assert.equal(await page.locator('#doc .doc-title').textContent(), '缓存笔记');
    assert.equal(await page.locator('#doc .crumb').textContent(), '后端 › 缓存›markdown');
    assert.equal(new URL(page.url()).hash, '#' + ids.cache);
    assert.equal(await page.locator('#btn-edit').getAttribute('href'), '/index.php#' + ids.cache);
    assert.equal(await page.locator('#btn-map').getAttribute('href'), '/mindmap.php?id=' + ids.cache);
    assert.deepEqual(await page.locator('#doc .code-wrap').evaluateAll((ws) => ws.map((w) => [w.dataset.block, w.querySelectorAll('.ln').length])),
      [['0', 3]]);
    assert.deepEqual(await page.locator('#dtoc-list a').allTextContents(), ['背景', '做法']);
    // A table of contents entry scrolls to its heading; folding all code folds the block.
    await page.locator('#doc [data-act="fold"]').click();
    assert.equal(await toastText(page), '已折叠全部代码块');
    assert.equal(await page.locator('#doc .code-wrap .fold-btn').textContent(), '展开');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the search lists hits with their lines highlighted', async () => {
  const { page, errors } = await dictPage();
  try {
    await page.locator('#q').fill('缓存');
    await Promise.all([page.waitForURL(/q=/), page.locator('#q').press('Enter')]);
    const head = await page.locator('.sr-head').textContent();
    assert.equal(head, '“缓存” 命中 2 个文件 · 5 处清除');
    const hits = await page.locator('#tree .hit').evaluateAll((hs) => hs.map((h) => ({
      title: h.querySelector('.hit-t .ttl').innerHTML,
      fields: h.querySelector('.hit-f').textContent,
      lines: Array.from(h.querySelectorAll('.hit-l')).map((l) => l.querySelector('.no').textContent + ':' + l.querySelector('code').innerHTML),
    })));
    assert.deepEqual(hits, [
      { title: 'SQL 小抄', fields: '命中：备忘 · 正文', lines: ['备忘:<mark>缓存</mark>相关', 'L3:-- <mark>缓存</mark>命中率'] },
      { title: '<mark>缓存</mark>笔记', fields: '命中：标题 · 分组 · 标签 · 正文', lines: ['标签:<mark>缓存</mark> redis', 'L3:<mark>缓存</mark>可以显著降低数据库压力。', 'L13:先更新数据库，再删除<mark>缓存</mark>，这样并发读不会写回旧值。'] },
    ]);
    // typing filters nothing in search mode; the tree view is forced
    await page.locator('#q').fill('zzz');
    assert.equal(await page.locator('#tree .hit:not(.hide)').count(), 2);
    await page.locator('#tree .hit').first().click();
    await page.locator('#doc .doc-title').waitFor();
    await screenshot(page, 'dictionary-search.png');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
