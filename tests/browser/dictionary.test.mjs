// The dictionary page as a person uses it, against the real server: snippets and
// annotations are saved through the action API, the page comes from the binary.
// The page's names that the functions run in it use.
/* global ANNOS, detailId, ITEMS, select */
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

// The anchor that a selection of the first occurrence of text in the page's body
// gets by the shared rule (the selection may span several text nodes).
async function quoteAnchor(page, bodySelector, text) {
  return page.evaluate(({ sel, want }) => {
    const body = document.querySelector(sel);
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!window.AnnoAnchor.isChromeNode(node)) nodes.push(node);
    }
    const at = nodes.map((n) => n.nodeValue).join('').indexOf(want);
    if (at < 0) return null;
    const range = document.createRange();
    let pos = 0;
    for (const node of nodes) {
      const len = node.nodeValue.length;
      if (at >= pos && at < pos + len) range.setStart(node, at - pos);
      if (at + want.length > pos && at + want.length <= pos + len) range.setEnd(node, at + want.length - pos);
      pos += len;
    }
    const found = window.AnnoAnchor.findAnnoHost(range.commonAncestorContainer);
    const offsets = window.AnnoAnchor.rangeToOffsets(found.host, range);
    return { blockIndex: found.blockIndex, offsetStart: offsets.start, offsetEnd: offsets.end, quoteText: want };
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

// Waits until the toast shows exactly this text.
const toastSays = (page, text) => page.waitForFunction((want) => {
  const t = document.getElementById('toast');
  return t.classList.contains('show') && t.textContent === want;
}, text);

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
    await toastSays(page, '已折叠全部代码块');
    assert.equal(await page.locator('#doc .code-wrap .fold-btn').textContent(), '展开');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('keys, folds and the stored choices of the panes', async () => {
  const { page, errors } = await dictPage('/dictionary.php#' + ids.cache);
  const stored = (key) => page.evaluate((k) => localStorage.getItem('tarnwick.dict.' + k), key);
  const folded = (sel) => page.locator(sel).evaluateAll((gs) => gs.map((g) => g.classList.contains('col')));
  try {
    await page.locator('#doc .doc-title').waitFor();
    // "/" comes to the search box, but not from a field; Escape in an empty box leaves it
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    await page.locator('#q').press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), '');
    await page.locator('#dnote [data-act="add"]').click();
    await page.keyboard.press('/');
    assert.equal(await page.locator('#dnote textarea').inputValue(), '/');

    await page.locator('#collapse-all').click();
    assert.deepEqual(await folded('#tree .grp, #tree .sub'), [true, true, true, true, true]);
    await page.locator('#expand-all').click();
    assert.deepEqual(await folded('#tree .grp, #tree .sub'), [false, false, false, false, false]);

    // the table of contents folds by click or key and stays so
    await page.locator('#dtoc-h').click();
    assert.deepEqual([await folded('#dtoc'), await stored('toc.col')], [[true], '1']);
    await page.locator('#dtoc-h').press('Enter');
    assert.deepEqual([await folded('#dtoc'), await stored('toc.col')], [[false], '0']);

    // the feed's choices are kept, and its group heads fold
    await page.locator('.vt[data-v="comment"]').click();
    await page.locator('#groupBy').selectOption('month');
    await page.locator('#sort').selectOption('updated');
    assert.deepEqual([await stored('group'), await stored('sort')], ['month', 'updated']);
    assert.match(await page.locator('#feed-list .fgrp-h .nm').textContent(), /^\d+ 年 \d+ 月$/);
    await page.locator('#feed-list .fgrp-h').click();
    assert.deepEqual(await folded('#feed-list .fgrp'), [true]);
    await page.locator('#feed-list .fgrp-h').click();
    assert.deepEqual(await folded('#feed-list .fgrp'), [false]);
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

test('a note is written, shown in its feed and deleted', async () => {
  const { page, errors } = await dictPage('/dictionary.php#' + ids.misc);
  try {
    await page.locator('#dnote [data-act="add"]').click();
    await page.locator('#dnote textarea').fill('  周末再整理  ');
    await page.locator('#dnote [data-act="save"]').click();
    await toastSays(page, '备忘已保存');
    assert.equal(await page.locator('#dnote .note-text').textContent(), '周末再整理');
    assert.equal(await page.locator('#n-note').textContent(), '2');

    await page.locator('.vt[data-v="note"]').click();
    assert.deepEqual(await page.locator('#feed-list .fc .fc-b').allTextContents(), ['周末再整理', '常用查询\n缓存相关']);
    assert.match(await page.locator('#feed-head').textContent(), /^备注 · 共 2 条 · 2 个文件$/);
    await page.locator('#q').fill('周末');
    assert.match(await page.locator('#feed-head').textContent(), /筛出 1$/);
    await page.locator('#q').press('Enter');  // filters the feed, sends nothing
    assert.equal(new URL(page.url()).search, '');
    await page.locator('#q').fill('');
    await page.locator('#q').dispatchEvent('input');

    page.once('dialog', (d) => d.accept());
    await page.locator('#dnote [data-act="del"]').click();
    await toastSays(page, '备忘已删除');
    assert.equal(await page.locator('#n-note').textContent(), '1');
    assert.equal(await page.locator('#feed-list .fc').count(), 1);
    assert.equal(await page.evaluate(() => window.localStorage.getItem('tarnwick.dict.view')), 'note');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a write that fails says why in the toast and changes nothing', async () => {
  const { page, errors } = await dictPage('/dictionary.php#' + ids.misc);
  const sent = [];
  const replies = [
    // what the server (or the network) does, what the toast says
    [(route) => route.abort('failed'), '网络错误：Failed to fetch'],
    [(route) => route.fulfill({ status: 502, contentType: 'text/html', body: '<html>bad gateway</html>' }), '保存失败：服务器响应异常'],
    [(route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":true}' }), '保存失败：HTTP 500'],
    [(route) => route.fulfill({ contentType: 'application/json', body: '{"ok":false,"error":"备注太长"}' }), '保存失败：备注太长'],
    // no session rule here: a 401 is one more failure, and the page stays
    [(route) => route.fulfill({ status: 401, contentType: 'application/json', body: '{"ok":false}' }), '保存失败：HTTP 401'],
  ];
  let reply = null;
  await page.route('**/api.php?action=note', (route) => {
    const r = route.request();
    sent.push([r.method(), r.headers()['content-type'], !!r.headers()['x-csrf-token'], r.postDataJSON()]);
    return reply(route);
  });
  try {
    await page.locator('#dnote [data-act="add"]').click();
    await page.locator('#dnote textarea').fill('试一下');
    for (const [answer, says] of replies) {
      reply = answer;
      await page.locator('#dnote [data-act="save"]').click();
      await toastSays(page, says);
      assert.equal(await page.locator('#dnote textarea').inputValue(), '试一下', says);
      assert.equal(await page.locator('#n-note').textContent(), '1', says);
    }
    assert.deepEqual(sent, replies.map(() => ['POST', 'application/json', true, { id: ids.misc, note: '试一下' }]));
    assert.equal(new URL(page.url()).pathname, '/dictionary.php');
    assert.equal(await page.evaluate((id) => ITEMS.find((it) => it.id === id).note, ids.misc), '');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('annotations made in the workspace land on the same text here', async () => {
  const ws = await shared.browser.context.newPage();
  let quote;
  let inCode;
  try {
    await gotoWorkspace({ page: ws, server: shared.server }, '/app.html');
    await openArticle(ws, ids.cache);
    await ws.locator('#snippet .md-body .code-block').waitFor();
    await ws.addScriptTag({ url: '/assets/anno-anchor.js' });
    quote = await quoteAnchor(ws, '#snippet .md-body', '删除缓存');
    inCode = await quoteAnchor(ws, '#snippet .md-body', 'db.load');
  } finally {
    await ws.close();
  }
  assert.equal(quote.blockIndex, -1);
  assert.equal(inCode.blockIndex, 0);
  const save = (a) => action('anno_save', { snippetId: ids.cache, note: '', color: '', ...a });
  const made = {
    quote: (await save({ kind: 'quote', ...quote, note: '顺序很关键', color: 'blue' })).item,
    code: (await save({ kind: 'quote', ...inCode, note: '回源' })).item,
    line: (await save({ kind: 'line', blockIndex: 0, lineNo: 2, note: '这一行要看' })).item,
    silent: (await save({ kind: 'quote', ...(await textAnchor('缓存可以')), note: '' })).item,
  };
  await action('anno_save', { kind: 'reply', parentId: made.quote.id, note: '同意' });

  const { page, errors } = await dictPage('/dictionary.php?id=' + ids.cache);
  try {
    await page.locator('#doc mark.anno-hl').first().waitFor();
    // one mark per text node the range touches: the code one spans the highlighter's pieces
    const drawn = await page.evaluate(() => {
      const byAnno = {};
      document.querySelectorAll('#doc mark.anno-hl').forEach((m) => { byAnno[m.dataset.anno] = (byAnno[m.dataset.anno] || '') + m.textContent; });
      return byAnno;
    });
    assert.deepEqual(drawn, { [made.quote.id]: '删除缓存', [made.code.id]: 'db.load', [made.silent.id]: '缓存可以' });
    const line = page.locator(`#doc .ln[data-anno-id="${made.line.id}"]`);
    assert.equal(await line.getAttribute('data-line'), '2');
    assert.equal(await line.getAttribute('title'), '批注：这一行要看');
    // bubbles open by themselves only for a note
    assert.deepEqual((await page.locator('#doc .anno-bubble:not(.hide)').evaluateAll((bs) => bs.map((b) => b.dataset.anno))).sort(),
      [made.quote.id, made.code.id, made.line.id].sort());
    assert.equal(await page.locator('#dannos .acard').count(), 4);
    await page.setViewportSize({ width: 1280, height: 1500 });
    await screenshot(page, 'dictionary-article.png');
    await page.setViewportSize({ width: 1280, height: 800 });

    // answer in the bubble
    const bubble = page.locator(`#doc .anno-bubble[data-anno="${made.quote.id}"]`);
    await bubble.locator('.ab-reply input').fill('再补一句');
    await bubble.locator('.ab-reply input').press('Enter');
    await toastSays(page, '已回复');
    assert.deepEqual(await bubble.locator('.ab-r').allTextContents(), ['↳ reader：同意', '↳ reader：再补一句']);

    // recolour; the current colour sends nothing
    let sent = 0;
    page.on('request', (r) => { if (r.url().includes('anno_save')) sent++; });
    await bubble.locator('[data-color="blue"]').click();
    await bubble.locator('[data-color="red"]').click();
    await toastSays(page, '批注颜色已更新');
    assert.equal(sent, 1);
    assert.equal(await page.locator(`#doc mark[data-anno="${made.quote.id}"]`).evaluate((m) => m.style.getPropertyValue('--anno-c')), '#f85149');

    // editing the text of a card
    const card = page.locator(`#dannos .acard[data-anno="${made.code.id}"]`);
    await card.locator('[data-act="edit"]').click();
    await card.locator('textarea').fill('   ');
    await card.locator('[data-act="save-note"]').click();
    await toastSays(page, '批注内容不能为空');
    await card.locator('textarea').fill('先查缓存');
    await card.locator('[data-act="save-note"]').click();
    await toastSays(page, '批注已保存');
    assert.equal(await page.locator(`#doc .anno-bubble[data-anno="${made.code.id}"] .ab-n`).textContent(), '先查缓存');
    // the editor opened twice saves once, with the text typed last
    const notes = [];
    page.on('request', (r) => { if (r.url().includes('anno_save')) notes.push(r.postDataJSON().note); });
    await card.locator('[data-act="edit"]').click();
    await card.locator('textarea').fill('第一次');
    await card.locator('[data-act="edit"]').click();
    await card.locator('textarea').fill('先查缓存，再回源');
    await card.locator('[data-act="save-note"]').click();
    await toastSays(page, '批注已保存');
    assert.deepEqual(notes, ['先查缓存，再回源']);

    // the annotation feed jumps to the text
    await page.locator('.vt[data-v="anno"]').click();
    assert.equal(await page.locator('#feed-list .fc').count(), 4);
    await page.locator(`#feed-list .fc[data-anno="${made.line.id}"]`).click();
    await page.locator(`#doc .ln[data-anno-id="${made.line.id}"].anno-flash`).waitFor();

    // deleting removes the highlight, its replies and the counts at once
    page.once('dialog', (d) => d.accept());
    await bubble.locator('[data-act="del"]').click();
    await toastSays(page, '批注已删除');
    assert.equal(await page.locator(`#doc mark[data-anno="${made.quote.id}"]`).count(), 0);
    assert.match(await page.locator('#doc .md-body').textContent(), /先更新数据库，再删除缓存，这样/);
    assert.equal(await page.locator('#n-anno').textContent(), '3');
    assert.equal(await page.locator('#dannos .acard').count(), 3);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }

  async function textAnchor(text) {
    const p = await dictPage('/dictionary.php?id=' + ids.cache);
    try {
      await p.page.locator('#doc .md-body').waitFor();
      return await quoteAnchor(p.page, '#doc .md-body', text);
    } finally {
      await p.page.close();
    }
  }
});

test('only what the server deleted is reported deleted, and others\' annotations offer no delete', async () => {
  const quote = { kind: 'quote', blockIndex: -1, offsetStart: 0, offsetEnd: 2, quoteText: '背景', note: '标题', snippetId: ids.cache };
  const made = (await action('anno_save', quote)).item;
  const { page, errors } = await dictPage('/dictionary.php?id=' + ids.cache);
  try {
    await page.locator(`#doc mark[data-anno="${made.id}"]`).waitFor();
    await page.route('**/api.php?action=anno_del', (route) => route.fulfill({
      contentType: 'application/json', body: JSON.stringify({ ok: true, deleted: 0 }),
    }));
    page.once('dialog', (d) => d.accept());
    await page.locator(`#dannos .acard[data-anno="${made.id}"] [data-act="del"]`).click();
    await toastSays(page, '删除失败：只能删除自己写的批注和回复');
    assert.equal(await page.locator(`#doc mark[data-anno="${made.id}"]`).count(), 1);
    assert.equal(await page.locator(`#dannos .acard[data-anno="${made.id}"]`).count(), 1);

    // someone else's annotation (as a restored backup brings them): no delete anywhere
    await page.evaluate((id) => {
      ANNOS.find((a) => a.id === id).mine = false;
      select(id ? detailId : '', false);
    }, made.id);
    await page.locator(`#doc mark[data-anno="${made.id}"]`).waitFor();
    assert.equal(await page.locator(`#dannos .acard[data-anno="${made.id}"] [data-act="del"]`).count(), 0);
    assert.equal(await page.locator(`#doc .anno-bubble[data-anno="${made.id}"] [data-act="del"]`).count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
  await action('anno_del', { id: made.id });
});

test('exports: the HTML file and the print window, which holds no script', async () => {
  const { page, errors } = await dictPage('/dictionary.php?id=' + ids.page);
  try {
    await page.locator('#doc .sb-run').waitFor();
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#doc [data-act="html"]').click()]);
    assert.equal(download.suggestedFilename(), 'Hello 页面.html');
    const html = await readFile(await download.path(), 'utf8');
    assert.match(html, /^<!DOCTYPE html><html lang="zh-CN">/);
    assert.match(html, /<h1>Hello 页面<\/h1>/);
    assert.match(html, /留言 <small>1<\/small>/);
    assert.match(html, /含批注\/留言 1 条 -->/);
    assert.ok(!html.includes('sb-frame') && !html.includes('sb-run'));
    await toastSays(page, '已导出 Hello 页面.html（含 1 条批注/留言）');

    await page.evaluate(() => {
      const open = window.open;
      window.open = function (...args) {
        const w = open.apply(window, args);
        w.print = () => { window.printed = w.document.documentElement.outerHTML; };
        return w;
      };
    });
    await page.locator('#doc [data-act="pdf"]').click();
    const printed = await (await page.waitForFunction(() => window.printed)).jsonValue();
    assert.ok(!/<script/i.test(printed), printed);
    assert.match(printed, /<p>你好<\/p>/);
    assert.ok(!/<iframe/i.test(printed));
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('hostile content stays inert in the reader', async () => {
  const [id] = await addSnippets(shared.browser, shared.server, [{
    title: '恶意', group: '杂项', lang: 'markdown',
    content: '<img src=x onerror="window.pwned=1">\n\n<script>window.pwned=2</script>\n\n[点我](javascript:window.pwned=3)\n\n<iframe srcdoc="<script>parent.pwned=4</script>"></iframe>',
  }]);
  const { page, errors } = await dictPage('/dictionary.php?id=' + id);
  try {
    await page.locator('#doc .md-body img').waitFor({ state: 'attached' });
    await page.locator('#doc .md-body a').click().catch(() => {});
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator('#doc .md-body script, #doc .md-body [onerror], #doc .md-body iframe[srcdoc]').count(), 0);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
  await action('delete', { id });
});

test('the theme switches and stays', async () => {
  const { page, errors } = await dictPage('/dictionary.php', { clear: true });
  try {
    const before = await page.locator('#theme-txt').textContent();
    await page.locator('#theme-btn').click();
    const after = await page.locator('#theme-txt').textContent();
    assert.notEqual(before, after);
    const stored = await page.evaluate(() => localStorage.getItem('tarnwick.dict.theme'));
    assert.equal(stored, after === '深色' ? 'dark' : 'light');
    await page.reload();
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), stored);
    assert.equal(await page.locator('#theme-btn').getAttribute('title'), stored === 'dark' ? '当前深色，点击切到亮色' : '当前亮色，点击切到深色');
    await page.goto(shared.server.url + '/dictionary.php?v=anno#' + ids.cache);
    await page.locator('#doc .doc-title').waitFor();
    assert.ok(await page.locator('#feed').isVisible());
    await screenshot(page, 'dictionary-' + stored + '.png');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('an article is read from the server once, when first opened', async () => {
  const [gone] = await addSnippets(shared.browser, shared.server, [{ title: '将删除', group: '杂项', content: '很快就没了' }]);
  const { page, errors } = await dictPage('/dictionary.php?id=' + ids.cache);
  const reads = [];
  page.on('request', (r) => { if (r.url().includes('content=')) reads.push(new URL(r.url()).searchParams.get('content')); });
  const opened = async (title) => {
    await page.waitForFunction((want) => document.querySelector('#doc .doc-title')?.textContent === want, title);
    return page.locator('#doc .meta').textContent();
  };
  // opening an article folds the groups it is not in
  const click = async (title) => {
    await page.locator('#expand-all').click();
    await page.locator('#tree .f', { hasText: title }).click();
  };
  try {
    // the page holds the content of the item it opens with, and only that one
    assert.match(await opened('缓存笔记'), /13 行/);
    const held = await page.evaluate(() => ITEMS.filter((it) => 'content' in it).map((it) => it.id));
    assert.deepEqual(held, [ids.cache]);
    await click('SQL 小抄');
    assert.match(await opened('SQL 小抄'), /4 行43 字符/);
    assert.match(await page.locator('#doc .md-body').textContent(), /SELECT hits FROM stats;/);
    await click('缓存笔记');
    await opened('缓存笔记');
    await click('SQL 小抄');
    await opened('SQL 小抄');
    assert.deepEqual(reads, [ids.sql]);

    // a snippet deleted since the page loaded opens nothing and says why
    await action('delete', { id: gone });
    await click('将删除');
    await toastSays(page, '读取失败：片段不存在');
    assert.equal(await page.locator('#doc .doc-title').textContent(), 'SQL 小抄');
    assert.equal(new URL(page.url()).hash, '#' + ids.sql);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
