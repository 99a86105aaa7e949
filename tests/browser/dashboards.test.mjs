// The server-rendered dashboards in a real browser: the today page's todo buttons,
// the timeline's filters, quick capture through the login page and as the bookmarklet's
// pop-up, and the export console's buttons.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { addSnippets, callAction, fixture, screenshot, sharedFixture } from './helpers.mjs';

const ADMIN = { username: 'admin', password: 'secret-pass-1' };

const shared = sharedFixture(async ({ server, browser }) => {
  await callAction(browser, server, 'install', ADMIN);
});

function today(offsetDays = 0) {
  const d = new Date(Date.now() + offsetDays * 86400000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

async function openCount(page) {
  return parseInt(await page.locator('.sec-h .n').first().innerText(), 10);
}

test('today: the buttons change a todo and the open count follows what a reload shows', async () => {
  const { server, browser } = shared;
  const [overdue, doing, done, plain] = await addSnippets(browser, server, [
    { title: '整理 CSS 布局笔记', group: '前端 / CSS', tags: ['布局', 'flex'], content: '弹性盒子和网格' },
    { title: '重写排序算法的讲解', group: '算法', content: '快速排序' },
    { title: '已经读完的论文', group: '论文', content: '读书笔记' },
    { title: '数据库索引复习', content: 'B+ 树' },
  ]);
  await callAction(browser, server, 'todo_set', { id: overdue, status: 'todo', due: today(-2) });
  await callAction(browser, server, 'todo_set', { id: doing, status: 'doing', due: '' });
  await callAction(browser, server, 'todo_set', { id: done, status: 'done', due: today(-5) });
  await callAction(browser, server, 'todo_set', { id: plain, status: 'todo', due: today(1) });

  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(server.url + '/today.php');
  await page.locator('.td').first().waitFor();
  assert.deepEqual(await page.locator('.td').evaluateAll((rows) => rows.map((r) => r.dataset.id)),
    [overdue, plain, doing, done]);
  assert.equal(await openCount(page), 3);
  await screenshot(page, 'today.png');

  // The theme button switches the palette and keeps the choice for the other dashboards.
  const before = await page.locator('#theme-txt').innerText();
  await page.locator('#theme-btn').click();
  const chosen = await page.evaluate(() => document.documentElement.dataset.theme);
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick.dict.theme')), chosen);
  assert.notEqual(await page.locator('#theme-txt').innerText(), before);
  await page.reload();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), chosen);
  await screenshot(page, `today-${chosen}.png`);

  // Done on an open row lowers the count once; the row turns done and loses its buttons.
  const row = page.locator(`.td[data-id="${overdue}"]`);
  await row.locator('.tbtn[data-to="done"]').click();
  await page.locator(`.td.u-done[data-id="${overdue}"]`).waitFor();
  assert.equal(await row.locator('.urg').innerText(), '已完成');
  assert.equal(await row.locator('.tbtn').count(), 0);
  assert.equal(await openCount(page), 2);
  assert.match(await page.locator('#toast').innerText(), /已完成/);

  // Done again on a row that already was done changes nothing; doing on it raises the count.
  const doneRow = page.locator(`.td[data-id="${done}"]`);
  await doneRow.locator('.tbtn[data-to="doing"]').click();
  await page.locator(`.td.u-doing[data-id="${done}"]`).waitFor();
  assert.equal(await openCount(page), 3);
  assert.equal(await doneRow.locator('.urg').innerText(), '进行中');
  assert.equal(await doneRow.locator('.tbtn[data-to="doing"]').count(), 0);

  const after = await openCount(page);
  await page.reload();
  await page.locator('.td').first().waitFor();
  assert.equal(await openCount(page), after);
  // The due date stayed as it was.
  assert.equal(await page.locator(`.td[data-id="${overdue}"]`).getAttribute('data-due'), today(-2));
  assert.deepEqual(errors, []);
  await page.close();
});

test('summary: kinds and ranges filter the timeline', async () => {
  const { server, browser } = shared;
  const [first] = await addSnippets(browser, server, [{ title: '写给自己的周报', group: '周报 / 三月', content: '本周' }]);
  await callAction(browser, server, 'save', { id: first, title: '写给自己的周报', group: '周报 / 三月', content: '本周，改过' });
  await callAction(browser, server, 'anno_save', { snippetId: first, kind: 'line', lineNo: 1, note: '这里要补一张图' });
  await callAction(browser, server, 'publish', { id: first });

  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(server.url + '/summary.php');
  await page.locator('.ev').first().waitFor();
  const visible = () => page.locator('.ev:visible').evaluateAll((evs) => evs.map((e) => e.dataset.kind));
  const all = await visible();
  assert.ok(all.includes('create') && all.includes('anno') && all.includes('revision') && all.includes('publish'), all.join());
  await screenshot(page, 'summary.png');
  await page.emulateMedia({ colorScheme: 'dark' });
  await screenshot(page, 'summary-dark.png');

  await page.locator('.stat[data-kind="anno"]').click();
  assert.deepEqual(await visible(), ['anno']);
  assert.match(await page.locator('#filterbar').innerText(), /正在筛选：批注/);
  await page.locator('.stat[data-kind="publish"]').click();
  assert.deepEqual((await visible()).sort(), ['anno', 'publish']);
  assert.equal(await page.locator('#foot-n').innerText(), '2');

  // A tag shows only its kind and does not open the snippet; clicking it again clears.
  const tag = page.locator('.ev[data-kind="revision"] .tagx').first();
  await page.locator('#filterbar .clear').click();
  await tag.click();
  assert.deepEqual([...new Set(await visible())], ['revision']);
  assert.ok(page.url().includes('/summary.php'));
  await tag.click();
  assert.equal((await visible()).length, all.length);

  // The choice survives a reload.
  await page.locator('.stat[data-kind="create"]').click();
  await page.reload();
  await page.locator('.ev').first().waitFor({ state: 'attached' });
  assert.deepEqual([...new Set(await visible())], ['create']);
  await page.locator('#filterbar .clear').click();

  // A calendar cell shows only its day; a second click shows every day again.
  const cell = page.locator(`.cal-d[data-date="${today()}"]`);
  await cell.click();
  await page.locator('.cal-d.sel').waitFor();
  assert.match(await page.locator('#filterbar').innerText(), new RegExp('只看 ' + today()));
  await cell.click();
  assert.equal(await page.locator('.cal-d.sel').count(), 0);

  await page.locator('.tabs a', { hasText: '今天' }).click();
  await page.waitForURL(/range=today/);
  assert.equal(await page.locator('.tabs a.on').innerText(), '今天');
  assert.equal(await page.locator('.foot').innerText(), `${all.length} 条活动 · 今天`);
  assert.deepEqual(errors, []);
  await page.close();
});

test('quick capture keeps the fragment through the login page and saves once', async () => {
  const { server, browser } = shared;
  await browser.context.clearCookies();
  const page = await browser.newPage();
  const fragment = new URLSearchParams({ title: '网页上的一段话', text: '选中的文字\n第二行', url: 'https://example.com/a?b=1' });
  await page.goto(`${server.url}/quick.php#${fragment}`);
  await page.waitForURL(/index\.php\?next=/);
  const form = page.locator('#form-login');
  await form.locator('input[name=username]').fill(ADMIN.username);
  await form.locator('input[name=password]').fill(ADMIN.password);
  await form.locator('.btn').click();
  await page.waitForURL(/\/quick\.php$/);
  await page.locator('#qf').waitFor();
  assert.equal(await page.locator('[name=title]').inputValue(), '网页上的一段话');
  assert.equal(await page.locator('[name=text]').inputValue(), '选中的文字\n第二行');
  assert.equal(await page.locator('#src').innerText(), '来自网页：https://example.com/a?b=1');
  assert.equal(new URL(page.url()).hash, '');
  await screenshot(page, 'quick.png');

  await page.locator('button[type=submit]').click();
  await page.locator('.ok').waitFor();
  assert.match(await page.locator('.ok').innerText(), /已保存到片段库（分组「快速采集»）/);
  const { items } = await callAction(browser, server, 'list', {});
  const saved = items.filter((s) => s.title === '网页上的一段话');
  assert.equal(saved.length, 1);
  assert.equal(saved[0].note, '来自：https://example.com/a?b=1');
  assert.equal(saved[0].content, '选中的文字\r\n第二行');  // a form sends its line breaks as CR LF
});

test('quick capture opened as the bookmarklet\'s pop-up fills itself and closes once saved', async () => {
  const { server, browser } = shared;
  const opener = await browser.newPage();
  await opener.goto(server.url + '/today.php');
  const fragment = new URLSearchParams({ title: '弹窗采集', text: '一段文字' });
  const [popup] = await Promise.all([
    opener.waitForEvent('popup'),
    opener.evaluate((hash) => { window.open('/quick.php#' + hash, 'quick', 'width=600,height=700'); }, fragment.toString()),
  ]);
  await popup.locator('#qf').waitFor();
  assert.equal(await popup.locator('[name=title]').inputValue(), '弹窗采集');
  assert.equal(await popup.locator('[name=text]').inputValue(), '一段文字');
  // No source address: the hint stays as the server wrote it.
  assert.equal(await popup.locator('#src').innerText(), '（本页手动粘贴）');
  assert.equal(new URL(popup.url()).hash, '');
  const closed = popup.waitForEvent('close');
  await popup.locator('button[type=submit]').click();
  await popup.locator('.ok').waitFor();
  await closed;
  const { items } = await callAction(browser, server, 'list', {});
  assert.equal(items.filter((s) => s.title === '弹窗采集').length, 1);
  await opener.close();
});

test('console: an export button shows that its export runs once the form is sent', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-console-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  // The export tool is a stand-in that prints its command line.
  const { server, browser, page, errors } = await fixture(t, { TARNWICK_ROOT: root, PHP_BINARY: '/bin/echo' });
  await callAction(browser, server, 'install', ADMIN);
  // What the button shows once the page has sent the form: a listener on the window runs
  // after the form's own.
  let sent = null;
  await page.exposeFunction('reportButton', (shown) => { sent = shown; });
  for (const [button, tool] of [['ad-go', 'export.php'], ['ad-go-md', 'export_md.php']]) {
    sent = null;
    await page.goto(server.url + '/admin.php');
    const label = await page.locator('#' + button).textContent();
    await page.evaluate((id) => {
      window.addEventListener('submit', () => {
        const b = document.getElementById(id);
        window.reportButton([b.disabled, b.textContent]);
      });
    }, button);
    await page.locator('#' + button).click();
    await page.locator('.ad-tag.ok').waitFor();
    assert.deepEqual(sent, [true, '导出中…']);
    assert.equal(await page.locator('.ad-tag.ok').textContent(), '导出成功');
    assert.match(await page.locator('.ad-log').textContent(), new RegExp(tool));
    assert.equal(await page.locator('#' + button).textContent(), label);
    assert.ok(await page.locator('#' + button).isEnabled());
  }
  assert.deepEqual(errors, []);
});
