// The editor's link and attachment pickers: the group tree and the flat search,
// the two kinds of link, and lists read afresh at every opening.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import { callAction, openArticle, resetWorkspacePage, screenshot, toastShows, workspaceFixture } from './helpers.mjs';

const fx = workspaceFixture({
  username: 'linker',
  password: 'secret-linker',
  snippets: {
    host: { title: '正在写的文章', group: '写作', content: '开头' },
    pub: { title: '已发布 [草稿]', group: '后端 / SQLite', tags: ['db'] },
    bare: { title: '公开无别名', group: '后端 / SQLite' },
    top: { title: '后端总览', group: '后端' },
  },
  prepare: async ({ browser, server }) => {
    const { items } = await callAction(browser, server, 'list');
    const byTitle = (t) => items.find((it) => it.title === t).id;
    await callAction(browser, server, 'publish', { id: byTitle('已发布 [草稿]') });
    await callAction(browser, server, 'publish', { id: byTitle('公开无别名') });
  },
});
const { ids, errors } = fx;
let page;
beforeEach(() => { page = fx.page; });
afterEach(async () => {
  await resetWorkspacePage(page);
  assert.deepEqual(errors, []);
});

const toastSays = (text) => toastShows(page, text);
const content = () => page.locator('#ed-content').inputValue();
// Opens the link picker; resolves once its fresh list is drawn.
const openLinks = () => Promise.all([page.waitForResponse((r) => r.url().includes('action=list')), page.locator('#btn-insert-link').click()]);
const rows = () => page.evaluate(() => Array.from(document.querySelectorAll('#link-list .pk-row'), (r) => r.innerText.replace(/\s+/g, ' ').trim()));

async function editHost() {
  await openArticle(page, ids.host);
  await page.locator('.snippet-head [data-act=edit]').click();
  await page.locator('#ed-content').fill('开头');
}

test('the link picker shows the groups, searches, and writes the right link for each snippet', async () => {
  await editHost();
  const slug = await page.evaluate(() => window.state.items.find((it) => it.title === '已发布 [草稿]').pubSlug);
  // A public snippet that lost its slug (an old backup, say) counts as unpublished.
  await page.route('**/api.php?action=list', async (route) => {
    const reply = await (await route.fetch()).json();
    reply.items.find((it) => it.title === '公开无别名').pubSlug = null;
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify(reply) });
  });
  await openLinks();
  await page.waitForFunction(() => document.activeElement.id === 'link-q');
  assert.equal(await page.locator('#link-count').textContent(), '4 个片段 · 2 个分组');
  const heads = await page.evaluate(() => Array.from(document.querySelectorAll('#link-list .pk-node-head'), (h) => h.innerText.replace(/\s+/g, ' ').trim()));
  // Newest first: the last saved parent group comes first; a parent counts its children's snippets.
  assert.deepEqual(heads, ['▼ 后端 3', '▼ SQLite 2', '▼ 写作 1']);
  assert.deepEqual((await rows()).slice(0, 3), ['后端总览 plaintext 未发布', '公开无别名 plaintext 未发布', '已发布 [草稿] plaintext #db 已发布']);
  await screenshot(page, 'link-picker.png');

  // Collapsing survives a search and its clearing; the fold-all button follows.
  await page.locator('#link-list .pk-node-head', { hasText: 'SQLite' }).click();
  assert.equal(await page.locator('#link-list .pk-node.collapsed').count(), 1);
  await page.locator('#link-q').fill(slug.toUpperCase());
  assert.equal(await page.locator('#link-fold').isHidden(), true);
  assert.equal(await page.locator('#link-count').textContent(), '1 / 4');
  assert.deepEqual(await rows(), ['已发布 [草稿] plaintext 后端 / SQLite #db 已发布']);
  await page.locator('#link-q').fill('');
  assert.equal(await page.locator('#link-list .pk-node.collapsed .pk-node-head').textContent(), '▼SQLite2');
  assert.equal(await page.locator('#link-fold').textContent(), '折叠全部');
  await page.locator('#link-fold').click();
  assert.equal(await page.locator('#link-list .pk-node.collapsed').count(), 3);
  assert.equal(await page.locator('#link-fold').textContent(), '展开全部');
  await page.locator('#link-fold').click();
  assert.equal(await page.locator('#link-list .pk-node.collapsed').count(), 0);
  await page.locator('#link-q').fill('没有这个');
  assert.equal(await page.locator('#link-list').textContent(), '没有匹配「没有这个」的片段');

  // Enter picks the first row; brackets of the title become blanks; a published one links the public page.
  await page.locator('#link-q').fill('草稿');
  await page.locator('#link-q').press('Enter');
  await toastSays('已插入内链（公开页）');
  assert.equal(await page.locator('#modal-link.active').count(), 0);
  // A public snippet without a slug links back into the workspace, under the typed text.
  await openLinks();
  await page.locator('#link-text').fill('看这里 [1]');
  await page.locator('#link-list .pk-row', { hasText: '公开无别名' }).click();
  await toastSays('已插入内链（工作台，需登录）');
  assert.equal(await content(), `开头\n[已发布  草稿 ](/post.php?slug=${slug})\n[看这里  1 ](/index.php#${ids.bare})\n`);
  // Enter without a search picks the first row shown: those of a collapsed group are not.
  await openLinks();
  await page.locator('#link-list .pk-node-head', { hasText: '后端' }).first().click();
  await page.locator('#link-q').press('Enter');
  await toastSays('已插入内链（工作台，需登录）');
  assert.ok((await content()).endsWith(`\n[正在写的文章](/index.php#${ids.host})\n`));
  await page.locator('#btn-cancel').click();
});

test('both pickers read their lists afresh; a failed read says so', async () => {
  await editHost();
  const made = (await callAction(fx.shared.browser, fx.shared.server, 'save', { title: '刚写的', group: '写作' })).item;
  await page.locator('#btn-insert-link').click();
  await page.locator('#link-list .pk-row', { hasText: '刚写的' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modal-link.active').count(), 0);
  assert.equal(await page.evaluate(() => window.state.editingId !== null), true, 'Escape closed the dialog only');

  // A failed read keeps the entries and says why in the hint.
  await page.route('**/api.php?action=list', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"忙"}' }));
  await page.locator('#btn-insert-link').click();
  await page.locator('#link-hint', { hasText: '读取失败：忙' }).waitFor();
  assert.equal(await page.locator('#link-list .pk-row').count(), 5);
  await page.unroute('**/api.php?action=list');
  await page.locator('#link-close').click();

  // What is typed while the list still loads stays in its field, and the focus with it.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api.php?action=list', async (r) => { await held; await r.continue(); });
  await page.locator('#btn-insert-link').click();
  await page.locator('#link-text').fill('早打的字');
  await Promise.all([page.waitForResponse((r) => r.url().includes('action=list')), release()]);
  await page.locator('#link-list .pk-row', { hasText: '刚写的' }).waitFor();
  // Past the dialog's focus timer: nothing may move the focus afterwards.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
  assert.deepEqual(await page.evaluate(() => ['link-text', 'link-q'].map((id) => document.getElementById(id).value).concat(document.activeElement.id)),
    ['早打的字', '', 'link-text']);
  await page.unroute('**/api.php?action=list');
  await page.locator('#link-close').click();

  // The attachment picker: files of every snippet, uploaded a moment ago.
  await callAction(fx.shared.browser, fx.shared.server, 'list');
  const upload = async (id, name, type, bytes) => {
    const res = await page.request.post(fx.shared.server.url + '/api.php?action=upload_file', {
      multipart: { snippetId: id, csrf: await page.evaluate(() => fetch('api.php?action=meta').then((r) => r.json()).then((m) => m.csrf)), file: { name, mimeType: type, buffer: bytes } },
    });
    return (await res.json()).item;
  };
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  const pic = await upload(made.id, '配图.png', 'image/png', png);
  await upload(ids.top, '数据.csv', 'text/csv', Buffer.from('a,b\n1,2\n'));
  await page.locator('#btn-insert-att').click();
  await page.locator('#att-list .pk-row').first().waitFor();
  assert.equal(await page.locator('#att-count').textContent(), '2 / 2');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#att-list .pk-sub'), (n) => n.textContent.replace(/ · [\d.]+ (B|KB)/, ''))),
    ['TXT · 来自「后端总览」', 'PNG · 来自「刚写的」']);
  await page.locator('#att-q').fill('刚写');
  assert.equal(await page.locator('#att-count').textContent(), '1 / 2');
  await page.locator('#att-q').fill('zzz');
  assert.equal(await page.locator('#att-list').textContent(), '没有匹配的附件');
  await page.locator('#att-q').fill('配图');
  await page.locator('#att-list .pk-row').click();
  await toastSays('已插入附件');
  assert.ok((await content()).endsWith(`![配图.png](api.php?action=file&id=${pic.id})\n`));

  await page.route('**/api.php?action=att_list', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"坏了"}' }));
  await page.locator('#btn-insert-att').click();
  await page.locator('#att-list', { hasText: '读取失败：坏了' }).waitFor();
  await page.locator('#att-close').click();
  await page.locator('#btn-cancel').click();
});
