// The sidebar against the real server: the two-level tree and the flat list with its
// sorts, the filters, stars, collapsing, renaming a group, and the preferences that
// a reload keeps.
import assert from 'node:assert/strict';
import path from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';

import { callAction, gotoWorkspace, openArticle, repoRoot, screenshot, toastShows, workspaceFixture } from './helpers.mjs';

const TODAY = new Date().toISOString().slice(0, 10);
const LONG = Array.from({ length: 80 }, (_, i) => `第 ${i + 1} 段，写得很长的总览。`).join('\n\n');
// Imported with their own ids and times; newest created first is the list's order.
const ITEMS = [
  { id: 'a00001', title: '文件10', group: '后端 / 数据库', lang: 'sql', tags: ['db'], content: 'CREATE INDEX 索引 ON t(a);',
    createdAt: '2024-03-06T08:00:00.000Z', updatedAt: '2024-03-09T08:00:00.000Z', todoStatus: 'todo', dueAt: '2020-01-01' },
  { id: 'a00002', title: '文件2', group: '后端 / 数据库', lang: 'sql', tags: [], content: 'select 2',
    createdAt: '2024-03-05T08:00:00.000Z', updatedAt: '2024-03-05T08:00:00.000Z' },
  { id: 'a00003', title: 'Redis 笔记', group: '后端 / 缓存 / Redis', lang: 'bash', tags: ['<b>tag</b>'], content: 'redis-cli ping',
    createdAt: '2024-03-04T08:00:00.000Z', updatedAt: '2024-03-10T08:00:00.000Z' },
  { id: 'a00004', title: '后端总览', group: '后端', lang: 'markdown', tags: ['db', 'x'], content: LONG,
    createdAt: '2024-03-03T08:00:00.000Z', updatedAt: '2024-03-03T08:00:01.000Z' },
  { id: 'a00005', title: 'Vue 组件', group: '前端 / Vue', lang: 'js', tags: ['x'], content: 'export default {}',
    createdAt: '2024-03-02T08:00:00.000Z', updatedAt: '2024-03-02T08:00:00.000Z', todoStatus: 'doing', dueAt: TODAY },
  { id: 'a00006', title: '周记', group: '随笔', lang: 'markdown', tags: [], content: '今天写了 SQLite 索引',
    createdAt: '2024-03-01T08:00:00.000Z', updatedAt: '2024-03-01T08:00:00.000Z', todoStatus: 'done', dueAt: '2020-01-01' },
];

const fx = workspaceFixture({
  username: 'nav',
  password: 'secret-nav',
  prepare: ({ browser, server }) => callAction(browser, server, 'import', { items: ITEMS }),
});
const { errors } = fx;
let page;
beforeEach(() => { page = fx.page; });

afterEach(() => assert.deepEqual(errors, []));

const reload = () => gotoWorkspace({ page, server: fx.shared.server }, '/app.html');
const toastSays = (text) => toastShows(page, text);

// The list as drawn: each parent with its own rows and its children's, by id.
const tree = () => page.evaluate(() => Array.from(document.querySelectorAll('#groups .group-root')).map((p) => ({
  parent: p.dataset.parent,
  collapsed: p.classList.contains('collapsed'),
  count: p.querySelector(':scope > .group-head .g-count').textContent,
  own: Array.from(p.querySelectorAll(':scope > .group-body > .parent-leaf .project')).map((r) => r.dataset.id),
  children: Array.from(p.querySelectorAll('.group')).map((c) => [c.dataset.group, c.classList.contains('collapsed'),
    Array.from(c.querySelectorAll('.project')).map((r) => r.dataset.id)]),
})));
const shownIds = () => page.evaluate(() => Array.from(document.querySelectorAll('#groups .project')).map((r) => r.dataset.id));

async function search(text) {
  await page.fill('#search', text);
  await page.waitForFunction((t) => window.state.search === t, text);
}

test('the tree has two levels, split at the first separator, and rows tell their state', async () => {
  assert.deepEqual(await tree(), [
    { parent: '后端', collapsed: false, count: '4', own: ['a00004'],
      children: [['后端 / 数据库', false, ['a00001', 'a00002']], ['后端 / 缓存 / Redis', false, ['a00003']]] },
    { parent: '前端', collapsed: false, count: '1', own: [], children: [['前端 / Vue', false, ['a00005']]] },
    { parent: '随笔', collapsed: false, count: '1', own: ['a00006'], children: [] },
  ]);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.child-head .g-name')).map((n) => n.textContent)),
    ['数据库', '缓存 / Redis', 'Vue']);
  // Full times show as tooltips once the pointer comes over them.
  await page.evaluate(() => document.querySelectorAll('.p-time').forEach((t) => t.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))));
  const rows = await page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('.project')).map((r) => [r.dataset.id, {
    title: r.querySelector('.p-title').textContent,
    meta: r.querySelector('.p-meta').textContent,
    badge: r.querySelector('.todo-badge') && [r.querySelector('.todo-badge').className, r.querySelector('.todo-badge').title],
    times: Array.from(r.querySelectorAll('.p-time')).map((t) => t.title),
  }])));
  assert.deepEqual(rows.a00001.badge, ['todo-badge tb-todo overdue', '待办 · 逾期：2020-01-01']);
  assert.match(rows.a00001.meta, /^◇ 待办 · 2020-01-01sql·2024-03-06·改 2024-03-09·#db$/);
  assert.deepEqual(rows.a00005.badge, ['todo-badge tb-doing duetoday', '进行中 · 提醒：' + TODAY]);
  // A done item shows no date and is never overdue.
  assert.deepEqual(rows.a00006.badge, ['todo-badge tb-done', '已完成 · 提醒：2020-01-01']);
  assert.match(rows.a00006.meta, /^✓ 完成markdown·/);
  assert.equal(rows.a00002.badge, null);
  // One second after creation is no change.
  assert.equal(rows.a00004.times.length, 1);
  assert.match(rows.a00001.times[1], /^修改于 2024-03-09 \d\d:\d\d$/);
  // Markup in a tag is text.
  assert.equal(rows.a00003.meta.endsWith('#<b>tag</b>'), true);
  assert.deepEqual(await page.evaluate(() => ['stat-total', 'stat-snippets', 'groups-title'].map((id) => document.getElementById(id).textContent)),
    ['6 项目', '6 显示', '分组 groups · 6']);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#tags .side-tag')).map((t) => t.textContent)),
    ['#db2', '#x2', '#<b>tag</b>1']);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#langs .side-lang')).map((t) => t.textContent)),
    ['全部', 'MD2', 'SQL2', 'Bash1', 'JS1']);

  // A click opens the article.
  await page.locator('.project[data-id="a00003"]').click();
  await page.locator('#snippet .snippet-title', { hasText: 'Redis 笔记' }).waitFor();
  assert.equal(await page.locator('.project.active').getAttribute('data-id'), 'a00003');
  await screenshot(page, 'sidebar-tree.png');
});

test('search text, tags, language and todo state narrow the list together', async () => {
  const cases = [
    { search: '索引', want: ['a00001', 'a00006'], count: '2 项匹配' },
    { search: ' REDIS ', want: ['a00003'], count: '1 项匹配' },
    { search: '#db', want: [], count: '无匹配' },
    { search: 'js', want: ['a00005'], count: '1 项匹配' },
    // Across the blank that joins group and language; characters that mean something to a pattern.
    { search: '数据库 SQL', want: ['a00001', 'a00002'] },
    { search: 't(a);', want: ['a00001'] },
    { tags: ['db', 'x'], want: ['a00004', 'a00001', 'a00005'] },
    { tags: ['db', 'x'], lang: 'MD', want: ['a00004'] },
    { lang: 'SQL', search: '2', want: ['a00002'] },
    { todo: 'todo', want: ['a00001'] },
    { todo: 'done', search: 'sqlite', want: ['a00006'] },
  ];
  for (const c of cases) {
    for (const tag of c.tags || []) await page.locator('#tags .side-tag', { hasText: '#' + tag }).click();
    if (c.lang) await page.locator('#langs .side-lang', { hasText: c.lang }).click();
    if (c.todo) await page.locator(`#todo-filter .tf-btn[data-tf="${c.todo}"]`).click();
    if (c.search) await search(c.search);
    assert.deepEqual((await shownIds()).sort(), [...c.want].sort(), JSON.stringify(c));
    if (c.count) assert.equal(await page.locator('#search-count').textContent(), c.count);
    if (!c.want.length) assert.equal(await page.locator('#groups').textContent(), '无匹配项目');
    // Undone the way a person does: the same buttons again, Escape in the search box.
    for (const tag of c.tags || []) await page.locator('#tags .side-tag', { hasText: '#' + tag }).click();
    if (c.lang) await page.locator('#langs .side-lang', { hasText: c.lang }).click();
    if (c.todo) await page.locator('#tf-clear').click();
    if (c.search) await page.locator('#search').press('Escape');
    assert.equal((await shownIds()).length, 6, 'cleared after ' + JSON.stringify(c));
  }
  assert.equal(await page.locator('#search-count').textContent(), '');
  assert.equal(await page.locator('#langs .side-lang.active').textContent(), '全部');
});

test('groups collapse, searching opens them for a while, and fold all keeps the open article', async () => {
  await page.locator('.group-head[data-toggle="后端 / 数据库"]').click();
  await page.locator('.group-head[data-parent-toggle="随笔"]').click();
  const folded = () => tree().then((t) => [t[0].children[0][1], t[2].collapsed]);
  assert.deepEqual(await folded(), [true, true]);
  assert.equal(await page.locator('.project[data-id="a00001"]').isVisible(), false);
  await search('a');
  assert.deepEqual(await folded(), [false, false]);
  await page.locator('#search').press('Escape');
  assert.deepEqual(await folded(), [true, true]);
  await page.locator('.group-head[data-toggle="后端 / 数据库"]').click();
  await page.locator('.group-head[data-parent-toggle="随笔"]').click();

  // The open article sits in 后端 / 缓存 / Redis: that parent and that child stay open.
  await openArticle(page, 'a00003');
  const button = () => page.locator('#btn-toggle-groups').textContent();
  assert.equal(await button(), '全部收起');
  await page.locator('#btn-toggle-groups').click();
  assert.deepEqual((await tree()).map((p) => [p.parent, p.collapsed, p.children.map((c) => c[1])]),
    [['后端', false, [true, false]], ['前端', true, [true]], ['随笔', true, []]]);
  assert.equal(await button(), '全部展开');
  await page.locator('#btn-toggle-groups').click();
  assert.deepEqual((await tree()).map((p) => [p.collapsed, ...p.children.map((c) => c[1])]), [[false, false, false], [false, false], [false]]);
  // With only the article's parent shown, there is nothing to fold.
  await search('redis');
  assert.deepEqual([await button(), await page.locator('#btn-toggle-groups').isDisabled()], ['已展开', true]);
  await search('没有这种东西');
  assert.deepEqual([await button(), await page.locator('#btn-toggle-groups').isDisabled()], ['无分组', true]);
  await page.locator('#search').press('Escape');
});

test('the tree tells a screen reader its groups, whether they are open, and where the cursor is', async () => {
  // What axe-core finds of the tree's children and the page's form fields, in the tree and the flat list.
  await page.addScriptTag({ path: path.join(repoRoot, 'web/node_modules/axe-core/axe.min.js') });
  const axeFinds = () => page.evaluate(async () => {
    const found = await window.axe.run(document, { runOnly: { type: 'rule', values: ['aria-required-children', 'label'] } });
    return found.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ') + ' ' + n.failureSummary).join('; ')}`);
  });
  assert.deepEqual(await axeFinds(), []);
  // Each group is an item of the tree, named by its name, its rows and child groups its group.
  const items = () => page.evaluate(() => Array.from(document.querySelectorAll('#groups [role="treeitem"]:not(.project)')).map((g) => [
    g.getAttribute('aria-label'), g.getAttribute('aria-expanded'), g.querySelector(':scope > .group-body').getAttribute('role'),
  ]));
  assert.deepEqual(await items(), [
    ['后端', 'true', 'group'], ['数据库', 'true', 'group'], ['缓存 / Redis', 'true', 'group'],
    ['前端', 'true', 'group'], ['Vue', 'true', 'group'], ['随笔', 'true', 'group'],
  ]);
  await page.locator('.group-head[data-toggle="后端 / 数据库"]').click();
  await page.locator('.group-head[data-parent-toggle="随笔"]').click();
  assert.deepEqual((await items()).map((g) => g[1]), ['true', 'false', 'true', 'true', 'true', 'false']);
  // Searching opens every group, and says so.
  await search('a');
  assert.deepEqual((await items()).map((g) => g[1]), ['true', 'true', 'true', 'true', 'true', 'true']);
  await page.locator('#search').press('Escape');
  await page.locator('.group-head[data-toggle="后端 / 数据库"]').click();
  await page.locator('.group-head[data-parent-toggle="随笔"]').click();

  // The cursor on a head is drawn on the head; the tree names the group's item as the active one.
  await page.locator('#groups').focus();
  await page.keyboard.press('Home');
  const active = () => page.evaluate(() => {
    const list = document.getElementById('groups');
    const item = document.getElementById(list.getAttribute('aria-activedescendant'));
    return [item.getAttribute('role'), item.getAttribute('aria-label') || item.dataset.id, document.querySelector('#groups .kb-cur').className];
  });
  assert.deepEqual(await active(), ['treeitem', '后端', 'group-head parent-head kb-cur']);
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await active(), ['treeitem', 'a00004', 'project kb-cur']);
  await page.locator('#search').focus();

  await page.selectOption('#sort-select', 'created');
  assert.deepEqual(await axeFinds(), []);
  await page.selectOption('#sort-select', 'group');
});

test('stars on articles and groups are drawn at once and saved', async () => {
  const saveOf = (action) => page.waitForResponse((r) => r.url().includes('action=' + action));
  // The second row of 后端 / 数据库 starred: it comes first in its group.
  const [saved] = await Promise.all([saveOf('save'), page.locator('.project[data-id="a00002"] .p-star').click()]);
  assert.deepEqual([(await saved.json()).item.starred, (await saved.json()).item.starColor], [true, 'gold']);
  assert.deepEqual((await tree())[0].children[0][2], ['a00002', 'a00001']);
  assert.equal(await page.locator('.project[data-id="a00002"] .p-star.on').count(), 1);
  // Still first when the direction turns.
  await page.locator('#sort-dir').click();
  assert.deepEqual((await tree())[0].children[0][2], ['a00002', 'a00001']);
  await page.locator('#sort-dir').click();

  // A starred group comes first among its siblings; the stars reach the server.
  const [settings] = await Promise.all([saveOf('settings'), page.locator('.group-head[data-parent-toggle="随笔"] .g-star').click()]);
  assert.deepEqual(settings.request().postDataJSON(), { groups: { '随笔': 'gold' } });
  await page.locator('.group-head[data-toggle="后端 / 缓存 / Redis"] .g-star').click();
  assert.deepEqual((await tree()).map((p) => p.parent), ['随笔', '后端', '前端']);
  assert.deepEqual((await tree())[1].children.map((c) => c[0]), ['后端 / 缓存 / Redis', '后端 / 数据库']);
  // A click on a star does not fold its group.
  assert.equal((await tree())[0].collapsed, false);

  // Kept by the server across a reload, and taken off again.
  await page.waitForResponse((r) => r.url().includes('action=settings'));
  await reload();
  assert.deepEqual((await tree()).map((p) => p.parent), ['随笔', '后端', '前端']);
  await page.locator('.project[data-id="a00002"] .p-star').click();
  await page.locator('.group-head[data-parent-toggle="随笔"] .g-star').click();
  await page.locator('.group-head[data-toggle="后端 / 缓存 / Redis"] .g-star').click();
  await page.waitForResponse((r) => r.url().includes('action=settings'));
  assert.deepEqual((await tree()).map((p) => p.parent), ['后端', '前端', '随笔']);
});

test('the flat list sorts by time, star or title, within a chosen scope', async () => {
  const flat = () => page.evaluate(() => Array.from(document.querySelectorAll('#groups .flat-projects .project')).map((r) => r.dataset.id));
  const controls = () => page.evaluate(() => ({
    dir: document.getElementById('sort-dir').textContent,
    tip: document.getElementById('sort-dir').title,
    title: document.getElementById('groups-title').textContent,
    scope: document.getElementById('sort-scope-bar').classList.contains('show'),
    inGroup: document.getElementById('group-sort-bar').classList.contains('show'),
  }));
  const cases = [
    { by: 'created', dir: 'desc', want: ['a00001', 'a00002', 'a00003', 'a00004', 'a00005', 'a00006'], text: '↓ 最新优先' },
    { by: 'created', dir: 'asc', want: ['a00006', 'a00005', 'a00004', 'a00003', 'a00002', 'a00001'], text: '↑ 最早优先' },
    { by: 'updated', dir: 'desc', want: ['a00003', 'a00001', 'a00002', 'a00004', 'a00005', 'a00006'], text: '↓ 最新优先' },
    // Chinese by its reading, numbers by value: 文件2 before 文件10.
    { by: 'title', dir: 'asc', want: ['a00004', 'a00002', 'a00001', 'a00006', 'a00003', 'a00005'], text: '↑ A→Z' },
    { by: 'title', dir: 'desc', want: ['a00005', 'a00003', 'a00006', 'a00001', 'a00002', 'a00004'], text: '↓ Z→A' },
  ];
  for (const c of cases) {
    await page.selectOption('#sort-select', c.by);
    if (await page.evaluate(() => window.state.sortDir) !== c.dir) await page.locator('#sort-dir').click();
    assert.deepEqual(await flat(), c.want, `${c.by} ${c.dir}`);
    assert.deepEqual(await controls(), { dir: c.text, tip: '切换排序方向：' + c.text.slice(2), title: '全部项目 6', scope: true, inGroup: false });
  }
  // Starred first, then by change time; the "updated" mode shows one time per row.
  await page.evaluate(() => { window.state.items.find((it) => it.id === 'a00006').starred = true; });
  await page.selectOption('#sort-select', 'star');
  assert.deepEqual((await flat()).slice(0, 3), ['a00006', 'a00003', 'a00001']);
  assert.equal((await controls()).dir, '↓ 星标在前');
  await page.evaluate(() => { window.state.items.find((it) => it.id === 'a00006').starred = false; });
  await page.selectOption('#sort-select', 'updated');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.project[data-id="a00001"] .p-time')).map((t) => t.textContent)),
    ['改 2024-03-09']);

  // Scopes: a whole parent, or exactly one child group.
  const options = await page.evaluate(() => Array.from(document.querySelectorAll('#sort-scope option')).map((o) => [o.value, o.textContent]));
  assert.deepEqual(options.slice(0, 4), [['', '全部项目'], ['p:后端', '▸ 后端（整个分组）'], ['c:后端 / 数据库', '数据库'], ['c:后端 / 缓存 / Redis', '缓存 / Redis']]);
  await page.selectOption('#sort-scope', 'p:后端');
  assert.deepEqual([(await flat()).sort(), (await controls()).title], [['a00001', 'a00002', 'a00003', 'a00004'], '后端 · 4']);
  await page.selectOption('#sort-scope', 'c:后端 / 缓存 / Redis');
  assert.deepEqual([await flat(), (await controls()).title], [['a00003'], 'Redis · 1']);
  // A filter that hides the scope's items resets it to all.
  await search('vue');
  assert.deepEqual([await page.evaluate(() => window.state.sortGroup), await flat()], ['', ['a00005']]);
  await page.locator('#search').press('Escape');

  // Group mode: the direction serves the order inside groups.
  await page.selectOption('#sort-select', 'group');
  await page.selectOption('#group-sort', 'title');
  const c = await controls();
  assert.deepEqual([c.scope, c.inGroup, c.tip.startsWith('切换组内排序方向：')], [false, true, true]);
  const dirNow = await page.evaluate(() => window.state.sortDir);
  assert.deepEqual((await tree())[0].children[0][2], dirNow === 'asc' ? ['a00002', 'a00001'] : ['a00001', 'a00002']);
  await page.selectOption('#group-sort', 'star');
  if (dirNow !== 'desc') await page.locator('#sort-dir').click();
});

test('a group is renamed from its head, and what was folded moves with it', async () => {
  // A child folded and a child scope chosen, both under 后端.
  await page.locator('.group-head[data-toggle="后端 / 缓存 / Redis"]').click();
  await page.evaluate(() => { window.state.sortGroup = 'c:后端 / 数据库'; });
  await page.locator('.group-head[data-parent-toggle="后端"]').click({ button: 'right' });
  await page.locator('#modal-rename.active').waitFor();
  assert.deepEqual(await page.evaluate(() => {
    const input = document.getElementById('rg-name');
    return [document.getElementById('rg-from').textContent, input.value, input.selectionStart, input.selectionEnd,
      document.activeElement.id, document.getElementById('rg-sub').checked, document.getElementById('rg-sub-text').innerHTML];
  }), ['后端', '后端', 0, 2, 'rg-name', true, '连同下级分组一起改（<b>后端</b> 下的子分组也跟着改）']);

  for (const [typed, message] of [['  ', '新分组名不能为空'], ['后端', '名称没有变化']]) {
    await page.fill('#rg-name', typed);
    await page.locator('#rg-ok').click();
    await toastSays(message);
  }
  // The server's refusal is shown and the dialog stays.
  await page.fill('#rg-name', '后端 / 子');
  await page.locator('#rg-name').press('Enter');
  await toastSays('重命名失败：新名称不能是原分组的下级分组');
  assert.equal(await page.locator('#modal-rename.active').count(), 1);

  await page.fill('#rg-name', '服务端');
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.url().includes('action=group_rename')),
    page.locator('#rg-name').press('Enter'),
  ]);
  assert.deepEqual(reply.request().postDataJSON(), { from: '后端', to: '服务端', withChildren: true });
  await toastSays('已重命名为「服务端」，更新了 4 个片段');
  assert.equal(await page.locator('#modal-rename.active').count(), 0);
  const t = await tree();
  assert.deepEqual(t[0].children.map((c) => [c[0], c[1]]), [['服务端 / 数据库', false], ['服务端 / 缓存 / Redis', true]]);
  assert.equal(await page.evaluate(() => window.state.sortGroup), 'c:服务端 / 数据库');

  // A child alone, from its own head; the suggestions follow.
  await page.locator('.group-head[data-toggle="服务端 / 数据库"]').click({ button: 'right' });
  assert.equal(await page.locator('#rg-from').textContent(), '服务端 › 数据库');
  await page.locator('#rg-sub').uncheck();
  await page.fill('#rg-name', '存储');
  await page.locator('#rg-ok').click();
  await toastSays('已重命名为「存储」，更新了 2 个片段');
  assert.deepEqual((await tree()).map((p) => p.parent), ['存储', '服务端', '前端', '随笔']);
  assert.ok(await page.evaluate(() => Array.from(document.querySelectorAll('#group-list option')).some((o) => o.value === '存储')));
  // Escape and the backdrop close it.
  for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(5, 5)]) {
    await page.locator('.group-head[data-parent-toggle="存储"]').click({ button: 'right' });
    await page.locator('#modal-rename.active').waitFor();
    await close();
    assert.equal(await page.locator('#modal-rename.active').count(), 0);
  }
  await page.evaluate(() => { window.state.sortGroup = ''; });
});

test('every preference is kept under its key across a reload', async () => {
  await page.selectOption('#sort-select', 'title');
  await page.locator('#sort-dir').click();
  await page.selectOption('#sort-scope', 'p:存储');
  await page.locator('#todo-filter .tf-btn[data-tf="todo"]').click();
  // The filter area dragged 40 px taller; a drag to nearly the whole sidebar stores nothing.
  const startH = await page.evaluate(() => Math.round(document.getElementById('side-top').getBoundingClientRect().height));
  const drag = async (dy) => {
    const split = await page.locator('#side-split').boundingBox();
    await page.mouse.move(split.x + 50, split.y + 2);
    await page.mouse.down();
    await page.mouse.move(split.x + 50, split.y + 2 + dy, { steps: 4 });
    await page.mouse.up();
  };
  await drag(40);
  const stored = () => page.evaluate(() => Object.fromEntries(['sort', 'todoFilter', 'sideTop', 'linenum']
    .map((k) => [k, localStorage.getItem('tarnwick.local.' + k)])));
  assert.equal((await stored()).sideTop, String(startH + 40));

  // A reading position flags its row.
  await openArticle(page, 'a00004');
  await page.evaluate(() => { document.getElementById('workspace').scrollTop = 600; });
  await page.waitForFunction(() => localStorage.getItem('tarnwick.local.pos.1.a00004') !== null);
  await openArticle(page, 'a00005');

  const before = await stored();
  assert.deepEqual(JSON.parse(before.sort), { by: 'title', dir: 'asc', group: 'p:存储', gsort: 'star' });
  await reload();
  assert.deepEqual(await stored(), before);
  assert.deepEqual(await page.evaluate(() => {
    const s = window.state;
    return [s.sortBy, s.sortDir, s.sortGroup, s.todoFilter, document.getElementById('side-top').style.height,
      document.querySelector('#todo-filter .tf-btn.on').dataset.tf, document.getElementById('tf-clear').hidden];
  }), ['title', 'asc', 'p:存储', 'todo', `${startH + 40}px`, 'todo', false]);
  await page.locator('#tf-clear').click();
  await page.selectOption('#sort-select', 'group');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.project.has-pos')).map((r) => [r.dataset.id, r.querySelector('.p-pos').textContent])),
    [['a00004', '上次看到']]);

  // Dragged as far as it goes: 140 px of list stay; on a very low window that is too close to the whole.
  const sidebarH = () => page.evaluate(() => document.querySelector('.sidebar').clientHeight);
  await drag(5000);
  assert.equal((await stored()).sideTop, String((await sidebarH()) - 140));
  await page.setViewportSize({ width: 1280, height: 230 });
  await drag(5000);
  assert.deepEqual([(await stored()).sideTop, await page.evaluate(() => document.getElementById('side-top').style.height)], [null, '46px']);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator('#side-split').dblclick();
  assert.equal(await page.evaluate(() => document.getElementById('side-top').style.height), '');

  // Stored values that are not valid are dropped field by field.
  await page.evaluate(() => {
    localStorage.setItem('tarnwick.local.sort', JSON.stringify({ by: 'size', dir: 'asc', group: 5, gsort: 'title' }));
    localStorage.setItem('tarnwick.local.todoFilter', 'later');
  });
  await reload();
  assert.deepEqual(await page.evaluate(() => [window.state.sortBy, window.state.sortDir, window.state.sortGroup, window.state.groupSort, window.state.todoFilter]),
    ['group', 'asc', '', 'title', '']);
});

test('a long list is drawn in pieces, each row once, also when drawn twice in a row', async () => {
  // Past the rows drawn at once (300), so that pieces are still pending after the first drawing.
  const many = Array.from({ length: 450 }, (_, i) => ({ title: `批量 ${i}`, group: `批量 / 组${i % 30}`, lang: 'go', content: i % 3 ? 'rest' : 'third' }));
  await callAction(fx.shared.browser, fx.shared.server, 'import', { items: many });
  await reload();
  const rows = () => page.evaluate(() => {
    const ids = Array.from(document.querySelectorAll('#groups .project')).map((r) => r.dataset.id);
    return [ids.length, new Set(ids).size, document.getElementById('stat-snippets').textContent];
  });
  await page.waitForFunction(() => document.querySelectorAll('#groups .project').length === 456);
  // Two drawings in one go: the rows of the second, each once.
  await page.evaluate(() => {
    const dir = document.getElementById('sort-dir');
    dir.click();
    dir.click();
  });
  await page.waitForFunction(() => document.querySelectorAll('#groups .project').length >= 456);
  assert.deepEqual(await rows(), [456, 456, '456 显示']);
  await search('third');
  await page.waitForFunction(() => document.querySelectorAll('#groups .project').length === 150);
  assert.deepEqual(await rows(), [150, 150, '150 显示']);
  await page.locator('#search').press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('#groups .project').length === 456);
  assert.deepEqual(await rows(), [456, 456, '456 显示']);

  // An address naming a row of a piece not drawn yet brings that row into view.
  const last = await page.evaluate(() => Array.from(document.querySelectorAll('#groups .project')).pop().dataset.id);
  await page.evaluate(() => { document.getElementById('groups').scrollTop = 0; });
  await page.evaluate((id) => { location.hash = id; }, last);
  await page.waitForFunction((id) => window.state.activeId === id, last);
  assert.ok(await page.evaluate((id) => {
    const list = document.getElementById('groups').getBoundingClientRect();
    const row = document.querySelector(`#groups .project[data-id="${id}"]`).getBoundingClientRect();
    return row.top >= list.top && row.bottom <= list.bottom;
  }, last), 'the named row is in view');
});
