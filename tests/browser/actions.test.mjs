// The article's action bar against the real server: downloads, the HTML export and
// print with annotations, star colours, publishing with its slug row, pinning and the
// todo state with its reminder date.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { afterEach, beforeEach, test } from 'node:test';

import { callAction, openArticle, storedSnippet, toastShows, workspaceFixture } from './helpers.mjs';

const fx = workspaceFixture({
  username: 'actions',
  password: 'secret-actions',
  snippets: {
    noted: { title: '缓存 笔记: a/b', group: '杂项', lang: 'markdown', content: '# 缓存\n\n先更新数据库，再删除缓存。\n\n<script>window.__ran = 1</script>\n' },
    plain: { title: '无批注', group: '杂项', lang: 'markdown', content: '没有批注的正文' },
    pub: { title: '公开的文章', group: '杂项', lang: 'markdown', content: '给大家看' },
    todo: { title: '待办', group: '杂项', lang: 'markdown', content: '要做的事' },
  },
  prepare: async ({ browser, server }) => {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    const top = await callAction(browser, server, 'anno_save', {
      snippetId: fx.ids.noted, kind: 'quote', quoteText: '先更新数据库', note: '顺序很重要\n第二行', blockIndex: -1, offsetStart: 4, offsetEnd: 10,
    });
    await callAction(browser, server, 'anno_save', { kind: 'reply', parentId: top.item.id, note: '同意 <b>不是标签</b>' });
    await callAction(browser, server, 'anno_save', { snippetId: fx.ids.noted, kind: 'line', lineNo: 1, note: '标题行' });
  },
  // A fixed clock: 2026-10-10 noon, the same day in every zone from UTC-12 to UTC+11.
  beforeLoad: (page) => page.clock.setFixedTime(new Date('2026-10-10T12:00:00Z')),
});
const { ids, errors } = fx;
let page;
beforeEach(() => { page = fx.page; });
afterEach(async () => {
  await page.unrouteAll();
  assert.deepEqual(errors, []);
});

const stored = (id) => storedSnippet(fx.shared.browser, fx.shared.server, id);
const act = (name) => page.locator(`#snippet .snippet-head [data-act="${name}"]`);
const local = (id) => page.evaluate((want) => window.state.items.find((x) => x.id === want), id);

async function download(click) {
  const [file] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: file.suggestedFilename(), text: await readFile(await file.path(), 'utf8') };
}

test('file names follow the safe-name rule and downloads carry the content', async () => {
  const cases = [
    ['', 'snippet'],
    ['  a/b:c*?"<>|d  ', 'a_b_c_d'],
    ['//::', '_'],
    ['tab\there  and\nline', 'tab_here and_line'],
    ['长'.repeat(100), '长'.repeat(80)],
  ];
  assert.deepEqual(await page.evaluate((c) => c.map(([t]) => window.safeFileName(t)), cases), cases.map((c) => c[1]));

  await openArticle(page, ids.noted);
  const md = await download(() => act('download').click());
  assert.deepEqual(md, { name: '缓存 笔记_ a_b.md', text: (await stored(ids.noted)).content });
  await toastShows(page, '已下载 缓存 笔记_ a_b.md');
});

test('the HTML export holds the body and the annotations with their replies', async () => {
  await openArticle(page, ids.noted);

  const html = await download(() => act('html').click());
  assert.equal(html.name, '缓存 笔记_ a_b.html');
  await toastShows(page, '已导出 缓存 笔记_ a_b.html（含 3 条批注）');
  assert.match(html.text, /<!-- 导出自 tarnwick\/local · 2026-10-10 \d\d:\d\d（[^）]+） · 含批注 3 条 -->/);
  const view = await fx.shared.browser.newPage();
  try {
    await view.setContent(html.text);
    assert.equal(await view.title(), '缓存 笔记: a/b');
    assert.equal(await view.locator('main > h1').textContent(), '缓存 笔记: a/b');
    assert.match(await view.locator('main .md-body').textContent(), /先更新数据库，再删除缓存。/);
    assert.equal(await view.locator('.ex-sec .ex-n').textContent(), '2');
    const annos = await view.locator('.ex-anno').evaluateAll((nodes) => nodes.map((n) => ({
      quote: n.querySelector(':scope > .ex-quote')?.textContent ?? null,
      tags: Array.from(n.querySelectorAll('.ex-tag'), (t) => t.textContent),
      bodies: Array.from(n.querySelectorAll('.ex-body'), (t) => t.textContent),
      replies: n.querySelectorAll('.ex-reply').length,
    })));
    assert.deepEqual(annos, [
      { quote: '先更新数据库', tags: ['划词批注', '回复'], bodies: ['顺序很重要\n第二行', '同意 <b>不是标签</b>'], replies: 1 },
      { quote: null, tags: ['行批注'], bodies: ['标题行'], replies: 0 },
    ]);
  } finally {
    await view.close();
  }

  // Without annotations: no section and no count.
  await openArticle(page, ids.plain);
  const bare = await download(() => act('html').click());
  assert.equal(bare.name, '无批注.html');
  assert.doesNotMatch(bare.text, /<section/);
  assert.match(bare.text, /含批注 0 条 -->/);
  await toastShows(page, /^已导出 无批注\.html$/);
});

test('print writes only the sanitised article into a window that runs no script', async () => {
  await openArticle(page, ids.noted);
  const [popup] = await Promise.all([page.waitForEvent('popup'), act('pdf').click()]);
  await popup.waitForLoadState();
  const doc = await popup.evaluate(() => ({
    scripts: document.querySelectorAll('script').length,
    frames: document.querySelectorAll('iframe, object, embed').length,
    policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
    body: document.querySelector('main .md-body')?.textContent,
    annos: document.querySelectorAll('.ex-anno').length,
    ran: window.__ran ?? null,
  }));
  assert.equal(doc.scripts, 0);
  assert.equal(doc.frames, 0);
  assert.match(doc.policy, /script-src 'none'/);
  assert.match(doc.body, /先更新数据库/);
  assert.equal(doc.annos, 2);
  assert.equal(doc.ran, null);
  await popup.close();

  // A blocked window is reported and nothing else happens.
  await page.evaluate(() => { window.__open = window.open; window.open = () => null; });
  await act('pdf').click();
  await toastShows(page, '浏览器拦下了弹出窗口，请允许后再试');
  await page.evaluate(() => { window.open = window.__open; });
});

test('stars take a colour from the picker, and a failed save is reported', async () => {
  await openArticle(page, ids.plain);
  await act('star').click({ modifiers: ['Shift'] });
  const dots = page.locator('.star-pop .star-dot');
  assert.deepEqual(await dots.evaluateAll((n) => n.map((d) => d.title)), ['gold', 'red', 'green', 'blue', 'purple', 'cyan']);
  await page.locator('.star-pop .star-dot[data-key="red"]').click();
  await page.waitForFunction(() => !document.querySelector('.star-pop'));
  await page.waitForFunction((id) => window.state.items.find((x) => x.id === id).starColor === 'red', ids.plain);
  assert.equal(await act('star').evaluate((b) => getComputedStyle(b).color), 'rgb(255, 112, 112)');
  await page.waitForFunction(async (id) => {
    const snap = await (await fetch('api.php?action=list')).json();
    const it = snap.items.find((x) => x.id === id);
    return it.starred && it.starColor === 'red';
  }, ids.plain);

  // The picker opens on a right click too; the current colour is marked; Esc closes it.
  await act('star').click({ button: 'right' });
  assert.equal(await page.locator('.star-pop .star-dot.sel').getAttribute('data-key'), 'red');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.star-pop'));

  await page.route('**/api.php?action=save', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"磁盘满了"}' }));
  await act('star').click({ button: 'right' });
  await page.locator('.star-pop .star-off').click();
  await toastShows(page, '星标保存失败：磁盘满了');
  assert.equal((await local(ids.plain)).starred, false);
});

test('publish, copy the links, pin and withdraw, each leaving the article as it was on failure', async () => {
  await openArticle(page, ids.pub);
  assert.match(await page.locator('#snippet .slug-row.muted').textContent(), /未发布 · 发布后才有固定 slug/);

  await page.route('**/api.php?action=publish', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"坏了"}' }));
  await act('publish').click();
  await toastShows(page, '发布失败：坏了');
  assert.equal((await local(ids.pub)).isPublic, false);
  await page.unrouteAll();

  await page.locator('#snippet .slug-row [data-act="publish"]').click();
  await toastShows(page, '已发布，公开链接已复制');
  const slug = (await stored(ids.pub)).pubSlug;
  assert.match(slug, /^[A-Za-z0-9]{12}$/);
  const base = fx.shared.server.url + '/';
  const link = base + 'index.php?p=pub&slug=' + slug;
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
  assert.equal(await page.locator('#snippet .slug-row .slug-code').textContent(), slug);
  assert.equal(await page.locator('#snippet .slug-hint code').textContent(), `[公开的文章](/post.php?slug=${slug})`);

  await page.locator('#snippet .slug-row [data-slug-link]').click();
  await toastShows(page, '已复制内链 Markdown');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `[公开的文章](/post.php?slug=${slug})`);
  await act('public-link').click();
  await page.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want), link);
  const [tab] = await Promise.all([page.waitForEvent('popup'), page.locator('#snippet .slug-row [data-slug-open]').click()]);
  assert.equal(tab.url().startsWith(link), true);
  await tab.close();

  await act('pin').click();
  await toastShows(page, '已置顶到博客首页最前面');
  assert.equal((await stored(ids.pub)).pinned, true);
  assert.equal(await act('pin').textContent(), '📌 已置顶');
  await act('pin').click();
  await toastShows(page, '已取消置顶');
  assert.equal((await stored(ids.pub)).pinned, false);

  page.once('dialog', (d) => {
    assert.equal(d.message(), '从公域下线？内容与已有留言都会保留，之后可以再次发布');
    d.accept();
  });
  await act('unpublish').click();
  await toastShows(page, '已下线');
  const off = await stored(ids.pub);
  assert.deepEqual([off.isPublic, off.pubSlug], [false, slug]);
  // Publishing again brings back the same slug, also when the clipboard refuses.
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('no')); });
  await act('publish').click();
  await toastShows(page, '已发布到公域');
  assert.equal(await page.locator('#snippet .slug-row .slug-code').textContent(), slug);
  // A copy of the in-content link that fails every way is not reported as done.
  await page.evaluate(() => { document.execCommand = () => false; });
  await page.locator('#snippet .slug-row [data-slug-link]').click();
  await toastShows(page, '复制失败');
  await page.evaluate(() => { delete document.execCommand; });
});

test('todo buttons toggle the state and the reminder date is checked and coloured', async () => {
  await openArticle(page, ids.todo);
  const tbtn = (k) => page.locator(`#snippet .tbtn.t-${k}`);
  assert.deepEqual(await page.locator('#snippet .tbtn').evaluateAll((n) => n.map((b) => [b.textContent, b.title])),
    [['◇ 待办', '标记为待办'], ['◆ 进行中', '标记为进行中'], ['✓ 已完成', '标记为已完成']]);
  await tbtn('doing').click();
  await toastShows(page, '已更新待办状态');
  assert.equal((await stored(ids.todo)).todoStatus, 'doing');
  assert.equal(await tbtn('doing').getAttribute('class'), 'btn tbtn t-doing on');
  await tbtn('doing').click();
  await toastShows(page, '已更新待办状态');
  assert.equal((await stored(ids.todo)).todoStatus, '');

  const due = page.locator('#snippet .tdue');
  assert.equal(await due.textContent(), '⏰ 提醒');
  const answer = (text) => page.once('dialog', (d) => d.accept(text));
  answer('2026-1-05');
  await due.click();
  await toastShows(page, '日期格式应为 YYYY-MM-DD');
  answer(' 2026-10-10 ');
  await due.click();
  await toastShows(page, '已更新待办状态');
  assert.deepEqual([await due.textContent(), await due.getAttribute('class')], ['⏰ 2026-10-10', 'btn tdue duetoday']);
  // The server checks the calendar; the refusal leaves the date as it was.
  answer('2026-02-30');
  await due.click();
  await toastShows(page, /^设置失败：/);
  assert.equal((await local(ids.todo)).dueAt, '2026-10-10');
  // A done snippet with a past date still shows it as overdue.
  await tbtn('done').click();
  await toastShows(page, '已更新待办状态');
  answer('2026-10-01');
  await due.click();
  await toastShows(page, '已更新待办状态');
  assert.deepEqual([await due.textContent(), await due.getAttribute('class')], ['⏰ 逾期 2026-10-01', 'btn tdue overdue']);
  const item = await stored(ids.todo);
  assert.deepEqual([item.todoStatus, item.dueAt], ['done', '2026-10-01']);
});
