// The new-snippet and delete dialogs against the real server: creating with nothing
// or everything filled in, files dropped or pasted into the dialog, and deleting
// only after "OK" was typed.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { afterEach, beforeEach, test } from 'node:test';

import { openArticle, screenshot, storedSnippet, toastShows, workspaceFixture } from './helpers.mjs';

const DOCX = readFile(new URL('./fixtures/minutes.docx', import.meta.url));
const SNIPPETS = {
  abc: { title: 'abc', group: '杂项' },
  open: { title: '正在写', group: '杂项', content: '写到一半' },
  gone: { title: '要删的 <b>粗</b>', group: '杂项 / 旧的', content: '再见' },
  kept: { title: '删不掉', group: '杂项' },
};
const fx = workspaceFixture({
  username: 'dialogs',
  password: 'secret-dialogs',
  snippets: Object.fromEntries(Object.entries(SNIPPETS).map(([k, s]) => [k, { lang: 'markdown', ...s }])),
  // A fixed clock: a Saturday, the tenth of October, in every zone from UTC-12 to UTC+11.
  beforeLoad: (page) => page.clock.setFixedTime(new Date('2026-10-10T12:00:00Z')),
});
const { ids, errors } = fx;
let page;
beforeEach(() => { page = fx.page; });

afterEach(async () => {
  await page.unrouteAll();
  await page.evaluate(() => document.querySelectorAll('.modal-backdrop.active').forEach((m) => m.classList.remove('active')));
  assert.deepEqual(errors, []);
});

const stored = (id) => storedSnippet(fx.shared.browser, fx.shared.server, id);
const toastSays = (text) => toastShows(page, text);

// Creates from the open dialog; the answer of the save.
async function create() {
  const [reply] = await Promise.all([page.waitForResponse((r) => r.url().includes('action=save')), page.locator('#np-save').click()]);
  return (await reply.json()).item;
}

test('a snippet made with every field empty is named after the day', async () => {
  await page.keyboard.press('Control+n');
  await page.locator('#modal-new.active').waitFor();
  await page.waitForFunction(() => document.activeElement.id === 'np-title');
  assert.deepEqual(await page.evaluate(() => ['np-title', 'np-group', 'np-lang'].map((id) => {
    const f = document.getElementById(id);
    return [f.value, f.placeholder || ''];
  })), [['', '留空默认「周六10号」'], ['', '留空默认「2026年 / 10月」'], ['php', '']]);
  assert.equal(await page.locator('#np-title-hint').isHidden(), true);
  await screenshot(page, 'new-snippet-dialog.png');

  const item = await create();
  assert.deepEqual([item.title, item.group, item.lang, item.tags, item.content], ['周六10号', '2026年 / 10月', 'php', [], '']);
  await toastSays('已创建');
  assert.equal(await page.locator('#modal-new.active').count(), 0);
  // Open in view mode, first in the list, under its two-level group.
  assert.deepEqual(await page.evaluate(() => [window.state.activeId, window.state.editingId, window.state.items[0].id]), [item.id, null, item.id]);
  assert.equal(await page.locator('#snippet .snippet-title').textContent(), '周六10号');
  const row = page.locator(`.group-root[data-parent="2026年"] .group[data-group="2026年 / 10月"] .project.active[data-id="${item.id}"]`);
  assert.equal(await row.count(), 1);

  // The same defaults again: the hint foretells the server's new name, in any letter case.
  await page.locator('#btn-new').click();
  await page.locator('#modal-new.active').waitFor();
  await page.locator('#np-group').fill(' 2026年 / 10月 ');
  assert.match(await page.locator('#np-title-hint').innerHTML(),
    /^⚠ 分组「2026年 \/ 10月」里已经有同名文章：保存时会自动改成 <b>周六10号-\d{6}<\/b>$/);
  await page.locator('#np-group').fill('杂项');
  await page.locator('#np-title').fill('ABC');
  assert.match(await page.locator('#np-title-hint').textContent(), /杂项.*ABC-\d{6}$/);
  await page.locator('#np-title').fill('abcd');
  assert.equal(await page.locator('#np-title-hint').isHidden(), true);
  await page.locator('#np-title').fill('');
  await page.locator('#np-group').fill('');
  const again = await create();
  assert.match(again.title, /^周六10号-\d{6}$/);
  await toastSays(`同组已有同名，已自动改名为「${again.title}」`);
});

test('a snippet made with every field filled in, and a refused one that keeps its input', async () => {
  await page.locator('#btn-new').click();
  await page.locator('#np-title').fill('  Go 并发笔记 ');
  await page.locator('#np-group').fill('后端 / Go');
  await page.selectOption('#np-lang', 'go');
  await page.locator('#np-tags').fill('go, 并发，channel, ');
  await page.locator('#np-content').fill('```go\ngo func() {}()\n```');
  const item = await create();
  assert.deepEqual([item.title, item.group, item.lang, item.tags, item.content],
    ['Go 并发笔记', '后端 / Go', 'go', ['go', '并发', 'channel'], '```go\ngo func() {}()\n```']);
  await toastSays('已创建');
  const suggested = await page.evaluate(() => Array.from(document.querySelectorAll('#np-group-list option')).map((o) => o.value));
  assert.ok(suggested.includes('后端 / Go'));

  await page.route(/action=save/, (route) => route.fulfill({ status: 400, json: { ok: false, error: '标题过长' } }));
  await page.locator('#btn-new').click();
  await page.locator('#np-title').fill('太长的标题');
  await page.locator('#np-save').click();
  await toastSays('创建失败：标题过长');
  assert.equal(await page.locator('#modal-new.active').count(), 1);
  assert.equal(await page.locator('#np-title').inputValue(), '太长的标题');
  assert.equal(await page.locator('#np-save').isDisabled(), false);
  // Escape closes it like the other dialogs.
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modal-new.active').count(), 0);
});

// Files made in the page: `spec` is [name, kind, data] with kind "text", "base64" or "xlsx".
const FILES = `async (specs) => {
  const made = [];
  for (const [name, kind, data] of specs) {
    let bytes = data;
    if (kind === 'base64') bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    if (kind === 'xlsx') {
      const book = XLSX.utils.book_new();
      for (const [sheet, rows] of data) XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), sheet);
      bytes = XLSX.write(book, { type: 'array', bookType: 'xlsx' });
    }
    made.push(new File([bytes], name));
  }
  return made;
}`;

test('files dropped or pasted into the dialog fill its content and never reach the page', async () => {
  const docx = (await DOCX).toString('base64');
  // What reaches the page beyond the dialog, and what the editor holds.
  await page.evaluate(() => {
    window.pageDrops = 0;
    window.addEventListener('drop', () => { window.pageDrops++; });
    window.addEventListener('dragover', () => { window.pageDrops++; });
  });
  const drop = (specs, type = 'drop', target = '#np-content') => page.evaluate(async ([make, specs, type, target]) => {
    const dt = new DataTransfer();
    for (const f of await (0, eval)(make)(specs)) dt.items.add(f);
    const at = document.querySelector(target);
    if (type === 'paste') {
      at.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      return;
    }
    for (const t of ['dragenter', 'dragover', type]) at.dispatchEvent(new DragEvent(t, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [FILES, specs, type, target]);
  const content = () => page.locator('#np-content').inputValue();

  await openArticle(page, ids.open);
  await page.locator('.snippet-head [data-act=edit]').click();
  await page.locator('#btn-new').click();

  // A drag shows the outline until it has left the dialog, not merely one element of it.
  const drag = (type, target) => page.evaluate(([type, target]) => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'a.md'));
    document.querySelector(target).dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [type, target]);
  const outlined = () => page.locator('#np-content.drag-over').count();
  await drag('dragenter', '#modal-new');
  await drag('dragenter', '#np-content');
  await drag('dragleave', '#modal-new');
  assert.equal(await outlined(), 1);
  await drag('dragleave', '#np-content');
  assert.equal(await outlined(), 0);

  // A picture first: refused, yet the title comes from it, the first file of the drop.
  await drop([['截图.png', 'text', 'PNG'], ['笔记.markdown', 'text', '\uFEFF# 笔记\r\n\r\n\r\n\r\n正文\r\n']]);
  await toastSays('已把 1 个文件放进正文，1 个不支持\n不支持：截图.png（仅 md / txt / html / docx / xlsx / xls）');
  assert.equal(await content(), '# 笔记\n\n正文');
  assert.equal(await page.locator('#np-title').inputValue(), '截图');

  // Office and web files are converted and marked; each joins after an empty line.
  await drop([
    ['纪要.docx', 'base64', docx],
    ['表.xlsx', 'xlsx', [['成绩', [['姓名', '分数', '备注'], ['张三', 90], ['李四', 85, 'a|b']]], ['空表', []]]],
    ['页.html', 'text', '<html><head><style>p{}</style></head><body><h2>标题</h2><script>alert(1)</script><p>段落&nbsp;文字</p></body></html>'],
  ], 'drop', '#modal-new');
  await toastSays('已把 3 个文件放进正文');
  assert.equal(await content(), [
    '# 笔记\n\n正文',
    '<!-- 来自 纪要.docx -->\n**会议纪要**\n\n第二段：索引要重建。\n\n| 项目 | 状态 |\n| --- | --- |\n| 索引 \\| 重建 | 完成 |',
    '<!-- 来自 表.xlsx -->\n### 成绩\n\n| 姓名 | 分数 | 备注 |\n| --- | --- | --- |\n| 张三 | 90 |  |\n| 李四 | 85 | a\\|b |',
    '<!-- 来自 页.html -->\n## 标题\n\n段落\u00a0文字',
  ].join('\n\n'));
  assert.equal(await page.locator('#np-title').inputValue(), '截图');

  // Pasted files are taken the same way; a file that fails to convert is named with its error.
  await page.locator('#np-title').fill('');
  await drop([['log.txt', 'text', '日志一行'], ['坏的.docx', 'text', 'not a zip']], 'paste');
  await toastSays(/^已把 1 个文件放进正文，1 个不支持\n不支持：坏的\.docx（.+）（仅/);
  assert.ok((await content()).endsWith('文字\n\n日志一行'));
  assert.equal(await page.locator('#np-title').inputValue(), 'log');

  // Nothing went past the dialog: the editor behind it is as it was.
  assert.equal(await page.evaluate(() => window.pageDrops), 0);
  assert.equal(await page.locator('#ed-content').inputValue(), '写到一半');
  await page.locator('#np-cancel').click();
  await page.locator('#btn-cancel').click();
});

test('a snippet is deleted only after "OK" was typed', async () => {
  await openArticle(page, ids.gone);
  await page.locator('.snippet-head [data-act=edit]').click();
  await page.locator('#editor:not([hidden])').waitFor();
  // From the sidebar row's own button.
  const row = page.locator(`.project[data-id="${ids.gone}"]`);
  await row.hover();
  await row.locator('.p-del').click();
  await page.locator('#modal-del.active').waitFor();
  assert.equal(await page.locator('#del-info').innerHTML(), '即将删除 <b>要删的 &lt;b&gt;粗&lt;/b&gt;</b>，该操作无法撤销。');
  await page.waitForFunction(() => document.activeElement.id === 'del-ok');

  const cases = [['', false], ['ok', true], ['  Ok ', true], ['O K', false], ['OKK', false], ['确定', false], ['OK', true]];
  for (const [typed, enabled] of cases) {
    await page.locator('#del-ok').fill(typed);
    assert.equal(await page.locator('#del-confirm').isEnabled(), enabled, JSON.stringify(typed));
  }
  // Enter deletes only while the button is enabled, and not while an input method composes.
  await page.locator('#del-ok').fill('no');
  await page.locator('#del-ok').press('Enter');
  await page.locator('#del-ok').fill('ok');
  await page.locator('#del-ok').evaluate((f) => f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true })));
  assert.equal(await page.locator('#modal-del.active').count(), 1);
  const [reply] = await Promise.all([page.waitForResponse((r) => r.url().includes('action=delete')), page.locator('#del-ok').press('Enter')]);
  assert.deepEqual(reply.request().postDataJSON(), { id: ids.gone });
  await toastSays('已删除');
  assert.equal(await stored(ids.gone), null);
  assert.deepEqual(await page.evaluate(() => [window.state.activeId, window.state.editingId, document.getElementById('empty').hidden]), [null, null, false]);
  assert.equal(await row.count(), 0);

  // Cancel, the backdrop and Escape close it and delete nothing.
  const closers = [() => page.locator('#del-cancel').click(), () => page.mouse.click(5, 5), () => page.keyboard.press('Escape')];
  for (const close of closers) {
    await page.evaluate((id) => document.querySelector(`.project[data-id="${id}"] .p-del`).click(), ids.kept);
    await page.locator('#modal-del.active').waitFor();
    await page.locator('#del-ok').fill('OK');
    await close();
    assert.equal(await page.locator('#modal-del.active').count(), 0);
  }

  // A refusal brings the snippet back.
  await page.route(/action=delete/, (route) => route.fulfill({ status: 500, json: { ok: false, error: '数据库忙' } }));
  await page.evaluate((id) => document.querySelector(`.project[data-id="${id}"] .p-del`).click(), ids.kept);
  await page.locator('#del-ok').fill('OK');
  await page.locator('#del-confirm').click();
  await toastSays('删除失败：数据库忙');
  await page.locator(`.project[data-id="${ids.kept}"]`).waitFor();
  assert.ok(await stored(ids.kept));
});
