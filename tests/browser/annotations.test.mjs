// Annotations in the workspace as a reader makes them: a note on a code line from
// the gutter, notes on selected text in the body and in code, replies, edits and
// deletions, the lists, and highlights found again after the article changed.
// The page's names that the functions run in it use.
/* global AnnoAnchor */
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import { callAction, gotoWorkspace, openArticle, screenshot, toastShows, workspaceFixture } from './helpers.mjs';

const CODE = ['function add(a, b) {', '  return a + b;', '}'].join('\n');
const SENTENCE = '缓存失效之后要先更新数据库。';
const GOES = '这一句稍后会被删掉。';
const BODY = [
  '# 缓存笔记',
  '',
  '开头的一段话。',
  '',
  '```js',
  CODE,
  '```',
  '',
  '代码之后，' + SENTENCE + GOES + '结尾。',
].join('\n');

const fx = workspaceFixture({
  username: 'annotator',
  password: 'secret-annotator',
  snippets: {
    notes: { title: '缓存笔记', group: '笔记', lang: 'markdown', content: BODY },
    other: { title: '另一篇', group: '笔记', lang: 'markdown', content: '别的内容。' },
  },
});
const { ids, errors } = fx;
let page;
beforeEach(() => { page = fx.page; });
afterEach(() => assert.deepEqual(errors, []));

const call = (action, body) => callAction(fx.shared.browser, fx.shared.server, action, body);
const toastSays = (text) => toastShows(page, text);

// Selects `text` (its n-th occurrence) inside the element matching `selector` of the
// article and lets go of the mouse there, as a reader's drag would end.
async function selectText(selector, text, n = 0) {
  await page.evaluate(({ selector, text, n }) => {
    const host = document.querySelector('#snippet ' + selector);
    const walker = document.createTreeWalker(host, NodeFilter.SHOW_TEXT);
    const nodes = [];
    let all = '';
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      nodes.push({ node: t, at: all.length });
      all += t.nodeValue;
    }
    let at = -1;
    for (let i = 0; i <= n; i++) at = all.indexOf(text, at + 1);
    if (at < 0) throw new Error('not found: ' + text);
    const locate = (pos) => {
      const hit = nodes.filter((x) => x.at <= pos).pop();
      return [hit.node, pos - hit.at];
    };
    const range = document.createRange();
    range.setStart(...locate(at));
    range.setEnd(...locate(at + text.length));
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    range.startContainer.parentElement.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  }, { selector, text, n });
}

async function writeNote(note, color) {
  await page.locator('#anno-pop:not([hidden])').waitFor();
  await page.locator('#ap-note').fill(note);
  if (color) await page.locator(`#anno-pop .ap-color[data-color="${color}"]`).click();
  await page.locator('#ap-note').press('Control+Enter');
}

const marks = () => page.evaluate(() => Array.from(document.querySelectorAll('#snippet mark.anno-hl'), (m) => m.textContent));

async function reload() {
  await gotoWorkspace({ page, server: fx.shared.server }, '/app.html');
  await openArticle(page, ids.notes);
}

test('line and quote annotations are written, drawn and stored at their places', async () => {
  await openArticle(page, ids.notes);
  // A line from the gutter.
  await page.locator('#snippet .code-gutter .ln[data-block="0"][data-line="2"]').click();
  assert.deepEqual(await page.evaluate(() => [
    document.querySelector('#anno-pop .ap-head').textContent,
    document.querySelector('#anno-pop .ap-quote').textContent,
    document.activeElement.id,
    document.querySelector('#anno-pop [data-ap="del"]') === null,
  ]), ['写批注', '第 2 行', 'ap-note', true]);
  await writeNote('返回两数之和', 'green');
  await toastSays('批注已保存');
  const line = page.locator('#snippet .ln.has-anno[data-block="0"][data-line="2"]');
  assert.equal(await line.getAttribute('title'), '批注：返回两数之和');
  assert.match(await line.getAttribute('style'), /--anno-c:\s*#3fb950/);

  // A sentence of the body after the code block: its offsets skip the block's bar and gutter.
  await selectText('.md-body', SENTENCE);
  const fab = page.locator('#anno-fab:not([hidden])');
  assert.equal(await fab.textContent(), '✎ 批注');
  await fab.click();
  assert.equal(await page.locator('#anno-pop .ap-quote').textContent(), SENTENCE);
  await writeNote('顺序很重要');
  await toastSays('批注已保存');
  assert.equal(await page.locator('#anno-fab').isHidden(), true);

  // Text inside the code, and a quote to be lost later.
  await selectText('pre code', 'a + b');
  await page.locator('#anno-fab').click();
  await writeNote('加法', 'purple');
  await toastSays('批注已保存');
  await selectText('.md-body', GOES);
  await page.locator('#anno-fab').click();
  await writeNote('');
  await toastSays('已清除批注文字');
  assert.deepEqual((await marks()).sort(), ['a + b', GOES, SENTENCE].sort());

  const stored = (await call('list')).annotations;
  const quote = stored.find((a) => a.quoteText === SENTENCE);
  const host = await page.evaluate(() => AnnoAnchor.hostTextOf(document.querySelector('#snippet .md-body')));
  assert.equal(host.slice(quote.offsetStart, quote.offsetEnd), SENTENCE);
  assert.equal(quote.blockIndex, -1);
  assert.equal(stored.find((a) => a.quoteText === 'a + b').blockIndex, 0);
  assert.deepEqual(stored.find((a) => a.kind === 'line').lineNo, 2);

  // The same places after a reload.
  await reload();
  assert.deepEqual((await marks()).sort(), ['a + b', GOES, SENTENCE].sort());
  assert.equal(await page.locator('#snippet .ln.has-anno').count(), 1);
  await page.locator('#snippet').evaluate((n) => n.querySelector('mark.anno-hl').scrollIntoView({ block: 'center' }));
  await screenshot(page, 'article-annotations.png');
});

test('selections that touch interface text, or lie outside the article, show no button', async () => {
  await openArticle(page, ids.notes);
  await page.evaluate(() => {
    const ln = document.querySelector('#snippet .code-gutter .ln');
    const code = document.querySelector('#snippet pre code');
    const range = document.createRange();
    range.setStart(ln.firstChild, 0);
    range.setEnd(document.createTreeWalker(code, NodeFilter.SHOW_TEXT).nextNode(), 3);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    code.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  });
  assert.equal(await page.locator('#anno-fab').isHidden(), true);
  await selectText('.code-bar', 'js');
  assert.equal(await page.locator('#anno-fab').isHidden(), true);
  await selectText('.snippet-title', '缓存');
  assert.equal(await page.locator('#anno-fab').isHidden(), true);
});

test('the article list answers, edits and deletes; a deleted annotation takes its replies', async () => {
  await openArticle(page, ids.notes);
  await page.locator('#btn-anno').click();
  await page.locator('#modal-anno.active').waitFor();
  // Sorted by block, then line: the body quotes (-1) first, the code line last.
  const places = () => page.evaluate(() => Array.from(document.querySelectorAll('#anno-list .an-place'), (n) => n.textContent));
  assert.deepEqual(await places(), ['正文选区', '正文选区', '代码块 #1 选区', '代码块 #1 · 第 2 行']);
  assert.equal(await page.locator('#anno-count').textContent(), '4 条批注');
  assert.equal(await page.locator('#anno-list .an-item').nth(1).locator('.an-note').textContent(), '（未填文字）');

  const item = page.locator('#anno-list .an-item', { hasText: '顺序很重要' });
  await item.locator('.an-reply-in').fill('   ');
  await item.locator('.an-reply-in').press('Enter');
  await item.locator('.an-reply-in').fill('同意，先写库');
  await item.locator('.an-reply-in').press('Enter');
  await toastSays('已回复');
  assert.equal(await page.locator('#anno-count').textContent(), '4 条批注 · 1 条回复');
  assert.equal(await item.locator('.an-reply-text').textContent(), '同意，先写库');
  // Replies are never drawn as highlights.
  assert.equal((await marks()).length, 3);

  // Edit: the pop-up with the stored note, below the button; the anchor is sent back unchanged.
  const button = await item.locator('[data-an="edit"]').boundingBox();
  await item.locator('[data-an="edit"]').click();
  assert.equal(Math.round((await page.locator('#anno-pop').boundingBox()).y), Math.round(button.y + button.height + 6));
  assert.equal(await page.locator('#modal-anno.active').count(), 0);
  assert.equal(await page.locator('#anno-pop .ap-head').textContent(), '编辑批注');
  assert.equal(await page.locator('#ap-note').inputValue(), '顺序很重要');
  const [sent] = await Promise.all([
    page.waitForRequest((r) => r.url().includes('action=anno_save')),
    writeNote('顺序很重要：先库后缓存', 'red'),
  ]);
  await toastSays('批注已保存');
  const body = sent.postDataJSON();
  const before = (await call('list')).annotations.find((a) => a.id === body.id);
  assert.deepEqual([body.kind, body.blockIndex, body.offsetStart, body.offsetEnd, body.quoteText, body.color],
    ['quote', -1, before.offsetStart, before.offsetEnd, SENTENCE, 'red']);
  assert.equal(before.note, '顺序很重要：先库后缓存');

  // A refused save keeps the state and says why.
  await page.route('**/api.php?action=anno_save', (route) => route.fulfill({ status: 404, contentType: 'application/json', body: '{"ok":false,"error":"标注不存在"}' }));
  await page.locator('#snippet mark.anno-hl', { hasText: 'a + b' }).click();
  await writeNote('改不了');
  await toastSays('批注保存失败：标注不存在');
  await page.unroute('**/api.php?action=anno_save');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#anno-pop').isHidden(), true);
  assert.equal((await call('list')).annotations.find((a) => a.quoteText === 'a + b').note, '加法');

  // Deleting asks first; a dismissed question deletes nothing.
  await page.locator('#btn-anno').click();
  const answers = [false, true];
  const asked = [];
  const onDialog = (d) => { asked.push(d.message()); return answers.shift() ? d.accept() : d.dismiss(); };
  page.on('dialog', onDialog);
  const target = page.locator('#anno-list .an-item', { hasText: '先库后缓存' });
  await target.locator('.an-head [data-an="del"]').click();
  await target.locator('.an-head [data-an="del"]').click();
  await toastSays('批注已删除');
  page.off('dialog', onDialog);
  assert.deepEqual(asked, ['删除这条批注（含其下的所有回复）？', '删除这条批注（含其下的所有回复）？']);
  assert.equal(await page.locator('#anno-count').textContent(), '3 条批注');
  const left = (await call('list')).annotations;
  assert.equal(left.some((a) => a.quoteText === SENTENCE), false);
  assert.equal(await page.evaluate(() => window.state.annotations.some((a) => a.parentId)), false);
  assert.equal((await marks()).includes(SENTENCE), false);
  await page.keyboard.press('Escape');
});

test('after the article changed, quotes are found again, and a lost one stays listed', async () => {
  const notes = (await call('list')).items.find((it) => it.id === ids.notes);
  const changed = BODY.replace('开头的一段话。', '开头的一段话。\n\n新加的一大段文字，把后面的内容都往后推了不少字符。')
    .replace(GOES, '');
  await call('save', { ...notes, content: changed });
  await reload();
  assert.deepEqual((await marks()).sort(), ['a + b']);
  await call('anno_save', { snippetId: ids.notes, kind: 'quote', blockIndex: -1, offsetStart: 1, offsetEnd: 5, quoteText: '结尾', note: '近处' });
  await reload();
  assert.deepEqual((await marks()).sort(), ['a + b', '结尾']);

  // The lost quote is still in the list; jumping to it says it is gone.
  await page.locator('#btn-anno').click();
  await page.locator('#anno-list .an-item').first().locator('.an-note').click();
  await toastSays('没能在正文里定位到这里（内容可能已修改）');
  // A drawn one is scrolled to and flashed; the dialog closes.
  await page.locator('#anno-list .an-item', { hasText: '加法' }).locator('.an-note').click();
  await page.locator('#snippet mark.anno-hl.anno-flash').waitFor();
  assert.equal(await page.locator('#modal-anno.active').count(), 0);
});

test('the overview lists everything, searches, and opens the article at the place', async () => {
  await openArticle(page, ids.other);
  await page.locator('#btn-annos').click();
  await page.locator('#anno-panel.active').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'apn-search');
  const total = await page.evaluate(() => window.state.annotations.length);
  assert.equal(await page.locator('#apn-count').textContent(), total + ' 条');
  assert.equal(await page.locator('#apn-list .apn-title').first().textContent(), `缓存笔记${total} 条`);
  await page.locator('#apn-search').fill('代码块 #1 · 第');
  assert.equal(await page.locator('#apn-count').textContent(), '1 / ' + total + ' 条');
  await page.locator('#apn-search').fill('没有这种东西');
  assert.equal(await page.locator('#apn-list').textContent(), '没有匹配的标注');
  await page.locator('#apn-search').fill('返回两数');
  await page.locator('#apn-list .apn-row').click();
  await page.locator('#snippet .ln.has-anno.anno-flash').waitFor();
  assert.deepEqual(await page.evaluate(() => [window.state.activeId, window.state.editingId]), [ids.notes, null]);
  assert.equal(await page.locator('#anno-panel.active').count(), 0);
});
