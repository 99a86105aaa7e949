// The mind-map page against the real server, as a person uses it: snippets are
// saved through the action API, the map is opened, switched, drilled, searched,
// zoomed, and written to from its dialogs.
// The page's names that the functions run in it use.
/* global NODES */
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { addSnippets, callAction, screenshot, sharedFixture } from './helpers.mjs';

const ids = {};
const shared = sharedFixture(async ({ browser, server }) => {
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  await callAction(browser, server, 'install', { username: 'mapper', password: 'secret-mapper' });
  const [sql, cache, react, overview, book] = await addSnippets(browser, server, [
    { title: 'SQL 索引', group: '编程 / 后端', lang: 'sql', tags: ['数据库'], content: 'select 1', starred: true, starColor: 'red' },
    { title: '缓存一致性：先更新数据库再删除缓存的几种做法对比', group: '编程 / 后端', lang: 'markdown', tags: ['缓存', '数据库'], content: '' },
    { title: 'React hooks', group: '编程 / 前端', lang: 'js', tags: ['前端'], content: 'useState' },
    { title: '编程总览', group: '编程', lang: 'markdown', content: '' },
    { title: '设计模式', group: '读书', lang: 'markdown', tags: ['数据库'], content: '' },
  ]);
  const slug = (await callAction(browser, server, 'publish', { id: react })).item.pubSlug;
  Object.assign(ids, { sql, cache, react, overview, book, slug });
  const rewrite = (id, fields) => callAction(browser, server, 'save', { id, ...fields });
  await rewrite(sql, { title: 'SQL 索引', group: '编程 / 后端', lang: 'sql', tags: ['数据库'], starred: true, starColor: 'red', content: `见 [缓存](/index.php#${cache})` });
  await rewrite(cache, { title: '缓存一致性：先更新数据库再删除缓存的几种做法对比', group: '编程 / 后端', lang: 'markdown', tags: ['缓存', '数据库'], content: `回链 index.php#${sql}` });
  await rewrite(book, { title: '设计模式', group: '读书', lang: 'markdown', tags: ['数据库'], content: `[钩子](/post.php?slug=${slug})` });
  await callAction(browser, server, 'note', { id: sql, note: '要再看执行计划' });
  await callAction(browser, server, 'todo_set', { id: cache, status: 'doing', due: '2020-01-01' });
  await callAction(browser, server, 'todo_set', { id: overview, status: 'done' });
  // Created last, so it is the first record: its content carries the link to the cache note.
  ids.variant = (await callAction(browser, server, 'fork', { id: sql, title: 'SQL 索引 · 变体' })).item.id;
});

// A new page of the map with the given local storage; resolves once it is drawn and fitted.
async function openMap(query = '', storage = {}) {
  const page = await shared.browser.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err.message));
  await page.goto(shared.server.url + '/robots.txt');
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  }, storage);
  await page.goto(shared.server.url + '/mindmap.php' + query);
  await fitted(page);
  return page;
}

const fitted = (page) => page.waitForFunction(() => {
  const t = document.getElementById('viewport').getAttribute('transform');
  return document.querySelector('#nodes .mm-root') && t && t !== 'translate(0 0) scale(1)';
});

async function view(page) {
  const t = await page.getAttribute('#viewport', 'transform');
  const [, tx, ty, s] = t.match(/translate\(([-\d.e]+) ([-\d.e]+)\) scale\(([-\d.e]+)\)/).map(Number);
  return { tx, ty, s };
}

const texts = (page, selector) => page.locator(selector).allTextContents();
const node = (page, id) => page.locator(`#nodes [data-id="${id}"]`);
const branch = (page, name) => page.locator(`#nodes [data-branch="${name}"]`);
const textOf = (page, id) => page.locator('#' + id).textContent();

// Every dialog of the page answered in turn: its message is kept, a prompt gets the
// answer (the prompt's own default for null).
function answerDialogs(page, answers) {
  const seen = [];
  page.on('dialog', async (d) => {
    seen.push({ message: d.message(), value: d.defaultValue() });
    const answer = answers.shift();
    await d.accept(answer === null ? d.defaultValue() : answer);
  });
  return seen;
}

async function toast(page, want) {
  await page.waitForFunction((w) => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') && t.textContent === w;
  }, want);
}

// Turns the wheel at the pointer until the map's scale reaches a bound; the browser
// may merge wheel events, so their number alone does not tell.
async function wheelTo(page, dy, scale) {
  const reached = () => page.evaluate((s) => document.getElementById('viewport').getAttribute('transform').endsWith(`scale(${s})`), scale);
  for (let i = 0; i < 200 && !(await reached()); i++) await page.mouse.wheel(0, dy);
  assert.ok(await reached(), `scale ${scale} reached`);
}

// A point of the canvas where no node is: left of the root, half-way down.
async function emptySpot(page) {
  const box = await page.locator('#map').boundingBox();
  return { x: box.x + 20, y: box.y + box.height / 2 };
}

test('the map draws every skeleton with its counts, links and legend', async () => {
  const page = await openMap();
  try {
    assert.deepEqual(await texts(page, '.mode .n'), ['2', '4', '3', '1']);
    assert.equal(await page.getAttribute('.mode[data-m="group"]', 'class'), 'mode on');
    assert.equal(await textOf(page, 'lg-stat'), '6 片段 · 2 个分组');
    assert.deepEqual(await texts(page, '#nodes .level1 .lbl'), ['编程', '读书']);
    assert.deepEqual(await texts(page, '#nodes .level2 .lbl'), ['后端', '前端']);
    assert.equal(await page.locator('#nodes .leaf').count(), 6);
    // Branch progress: one of the five snippets of 编程 is done; 读书 has no todos.
    assert.deepEqual(await texts(page, '#nodes .level1 .cntm'), ['1/5', '1']);
    // The long title wraps into two lines; the overdue todo has its border.
    assert.equal(await node(page, ids.cache).locator('tspan').count(), 2);
    assert.match(await node(page, ids.cache).getAttribute('class'), /due-over/);
    assert.equal(await node(page, ids.react).locator('.ic-pub').count(), 1);
    assert.equal(await node(page, ids.sql).locator('.ic-star').count(), 1);
    // Links: variant → cache, book → react, and sql ⇄ cache with an arrow at each end.
    assert.equal(await page.locator('#edges .mm-edge-lnk').count(), 3);
    assert.equal(await page.locator('#edges .mm-lnk-arr').count(), 4);
    assert.ok((await texts(page, '#edges .mm-edge-lnk title')).includes('缓存一致性：先更新数据库再删除缓存的几种做法对比 ⇄ SQL 索引'));
    assert.equal(await page.locator('#lg-fork').isHidden(), true);
    await screenshot(page, 'mindmap-group.png');

    await page.click('.mode[data-m="tag"]');
    assert.equal(await page.locator('#nodes .mm-root text').textContent(), '全部标签');
    assert.deepEqual(await texts(page, '#nodes .level1 .lbl'), ['数据库', '未打标签', '前端', '缓存']);
    assert.equal(await page.locator('#edges .mm-edge-tag').count(), 3);
    assert.equal(await textOf(page, 'hintbar'), '点节点看详情；紫虚线=同标签，灰虚线=文章互链；点计数可折叠');
    await screenshot(page, 'mindmap-tag.png');

    await page.click('.mode[data-m="lang"]');
    assert.deepEqual(await texts(page, '#nodes .level1 .lbl'), ['sql', 'markdown', 'js']);

    await page.click('.mode[data-m="fork"]');
    assert.equal(await textOf(page, 'lg-stat'), '2 片段参与派生 · 1 个家族');
    assert.deepEqual(await texts(page, '#nodes .cardnode .lbl'), ['⑂ SQL 索引']);
    assert.equal(await page.locator('#lg-fork').isVisible(), true);
    await screenshot(page, 'mindmap-fork.png');

    // The links switch and the skeleton survive a reload.
    await page.click('#btn-links');
    assert.equal(await page.locator('#edges .mm-edge-lnk').count(), 0);
    assert.equal(await textOf(page, 'hintbar'), '文章互链虚线：关');
    await page.reload();
    await fitted(page);
    assert.equal(await page.getAttribute('.mode[data-m="fork"]', 'class'), 'mode on');
    assert.equal(await page.getAttribute('#btn-links', 'class'), 'tbtn');

    // The theme button switches to the other theme and keeps it for the dashboards.
    const before = await textOf(page, 'theme-txt');
    await page.click('#theme-btn');
    assert.notEqual(await textOf(page, 'theme-txt'), before);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick.dict.theme')), before === '深色' ? 'light' : 'dark');
    await page.click('.mode[data-m="group"]');
    await screenshot(page, before === '深色' ? 'mindmap-light.png' : 'mindmap-dark.png');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('branches drill in and out and fold with their counts kept', async () => {
  const page = await openMap();
  try {
    await branch(page, '编程').click();
    assert.equal(await page.locator('#nodes .mm-root text').textContent(), '编程');
    assert.deepEqual(await texts(page, '#nodes .level1 .lbl'), ['后端', '(直属)', '前端']);
    assert.equal(await page.locator('#back-all').isVisible(), true);
    assert.equal(await page.locator('#btn-addart').isVisible(), true);
    assert.equal(await page.inputValue('#focus-sel'), '编程');
    await branch(page, '(直属)').click();
    assert.equal(await page.locator('#nodes .mm-root text').textContent(), '编程');
    await branch(page, '后端').click();
    assert.equal(await page.locator('#nodes .mm-root text').textContent(), '编程 / 后端');
    assert.equal(await page.locator('#nodes .leaf').count(), 3);
    assert.equal(await textOf(page, 'lg-stat'), '3 片段 · 1 个分组 · 「编程 / 后端」');
    await page.click('#back-all');
    assert.equal(await page.locator('#nodes .mm-root text').textContent(), '全部分组');
    assert.equal(await page.locator('#back-all').isHidden(), true);
    await page.selectOption('#focus-sel', '编程 / 前端');
    assert.equal(await page.locator('#nodes .leaf').count(), 1);
    await page.selectOption('#focus-sel', '');

    // The count text folds a branch; a click on the folded branch opens it again.
    await branch(page, '编程').locator('.cntm').click();
    assert.match(await branch(page, '编程').getAttribute('class'), /collapsed/);
    assert.equal(await branch(page, '编程').locator('.cntm').textContent(), '1/5 ▸');
    assert.equal(await page.locator('#nodes .leaf').count(), 1);
    await page.reload();
    await fitted(page);
    assert.equal(await page.locator('#nodes .leaf').count(), 1);
    await branch(page, '编程').click();
    assert.equal(await page.locator('#nodes .leaf').count(), 6);
    assert.equal(await page.locator('#nodes .mm-root text').textContent(), '全部分组');

    // A second-level branch folds by a double click when the first click drew nothing new.
    await page.click('.mode[data-m="lang"]');
    await branch(page, '编程').first().dblclick();
    assert.match(await branch(page, '编程').first().getAttribute('class'), /collapsed/);

    // A new map of a group that does not exist yet is an empty focused view.
    await page.click('#btn-newmap');
    await page.click('#nm-go');
    await toast(page, '至少要有一级分组');
    await page.fill('#nm-l1', '随笔');
    await page.fill('#nm-l2', '旅行');
    await page.click('#nm-go');
    assert.equal(await page.locator('#ov-new').isHidden(), true);
    assert.equal(await textOf(page, 'empty-txt'), '「随笔 / 旅行」里还没有文章直接在这里加第一篇，分组就诞生了');
    assert.equal(await page.locator('#empty-add').isVisible(), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('search, hover, selection, the detail card and the zoom', async () => {
  const page = await openMap();
  try {
    await page.fill('#q', 'SQL');
    assert.equal(await textOf(page, 'qcnt'), '2 命中');
    assert.equal(await page.locator('#nodes .leaf.hit').count(), 2);
    assert.equal(await page.locator('#nodes .leaf.dim').count(), 4);
    await page.press('#q', 'Enter');
    assert.equal(await textOf(page, 'qcnt'), '1/2 命中');
    await page.press('#q', 'Enter');
    await page.press('#q', 'Enter');
    assert.equal(await textOf(page, 'qcnt'), '1/2 命中');
    await page.press('#q', 'Escape');
    assert.equal(await page.inputValue('#q'), '');
    assert.equal(await page.locator('#viewport .dim, #viewport .hit').count(), 0);

    // Hovering a snippet fades the other branches; leaving the nodes restores them.
    await page.click('#z-fit');
    await node(page, ids.book).hover();
    assert.ok(await page.locator('#nodes .bfade').count() > 0);
    assert.equal(await page.locator('#nodes .leaf.bfade').count(), 5);
    assert.equal(await page.locator('#nodes .mm-root.bfade').count(), 0);
    const spot = await emptySpot(page);
    await page.mouse.move(spot.x, spot.y);
    assert.equal(await page.locator('#viewport .bfade').count(), 0);

    await node(page, ids.react).click();
    assert.match(await node(page, ids.react).getAttribute('class'), /\bsel\b/);
    assert.equal(await textOf(page, 'card-t'), 'React hooks');
    assert.equal(await textOf(page, 'card-path'), '编程 › 前端');
    assert.deepEqual(await texts(page, '#card-meta .pill'), ['js', '已发布']);
    assert.equal(await textOf(page, 'card-open'), '打开文章');
    assert.match(await page.getAttribute('#card-open', 'href'), /^\/post\.php\?slug=[0-9a-f]{12}$/);
    assert.equal(await page.getAttribute('#btn-dict', 'href'), '/dictionary.php?id=' + ids.react);
    await page.click('#card-copy');
    await toast(page, '已复制标题');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'React hooks');
    await screenshot(page, 'mindmap-card.png');

    await node(page, ids.book).click();
    assert.equal(await textOf(page, 'card-ex'), `[钩子](/post.php?slug=${ids.slug})`);
    assert.equal(await textOf(page, 'card-hint'), '（未发布：需登录后在工作台查看）');
    assert.equal(await textOf(page, 'card-open'), '在工作台打开');
    // An empty spot clears the selection; the card stays.
    await page.mouse.click(spot.x, spot.y);
    assert.equal(await page.locator('#nodes .sel').count(), 0);
    assert.equal(await page.locator('#card').isVisible(), true);

    // The card is dragged by its head, put back by a double click, and never leaves the stage.
    const home = await page.locator('#card').boundingBox();
    const head = await page.locator('#card-head').boundingBox();
    await page.mouse.move(head.x + 60, head.y + 10);
    await page.mouse.down();
    await page.mouse.move(head.x - 240, head.y + 110, { steps: 4 });
    await page.mouse.up();
    const moved = await page.locator('#card').boundingBox();
    assert.deepEqual([Math.round(moved.x - home.x), Math.round(moved.y - home.y)], [-300, 100]);
    await page.dblclick('#card-t');
    assert.deepEqual(await page.locator('#card').boundingBox(), home);
    await page.setViewportSize({ width: 480, height: 420 });
    await page.waitForFunction(() => {
      const c = document.getElementById('card').getBoundingClientRect();
      const s = document.getElementById('stage').getBoundingClientRect();
      return c.left >= s.left + 8 && c.top >= s.top + 8 && c.right <= s.right - 8;
    });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.click('#card-x');
    assert.equal(await page.locator('#card').isHidden(), true);

    // Zoom: buttons at the centre, the wheel at the cursor, always within 0.08 to 3.2.
    const v0 = await view(page);
    await page.click('#z-in');
    await page.waitForFunction((s) => document.getElementById('viewport').getAttribute('transform').endsWith(`scale(${s})`), v0.s * 1.25);
    const box = await node(page, ids.sql).boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction((s) => !document.getElementById('viewport').getAttribute('transform').endsWith(`scale(${s})`), v0.s * 1.25);
    const after = await node(page, ids.sql).boundingBox();
    assert.ok(Math.abs(after.x + after.width / 2 - at.x) < 1 && Math.abs(after.y + after.height / 2 - at.y) < 1);
    await wheelTo(page, -100, 3.2);
    await wheelTo(page, 100, 0.08);
    // A small map is centred by the fit, at 1.5 at most.
    await page.mouse.dblclick(spot.x, spot.y);
    const fit = await view(page);
    const stage = await page.locator('#stage').boundingBox();
    assert.ok(fit.s <= 1.5 && fit.s >= 0.16);
    assert.ok(Math.abs(fit.tx - (stage.width - 914 * fit.s) / 2) < 0.01);

    // Panning moves the map with the pointer.
    await page.mouse.move(spot.x, spot.y);
    await page.mouse.down();
    await page.mouse.move(spot.x + 30, spot.y + 40, { steps: 3 });
    await page.mouse.up();
    await page.waitForFunction((want) => {
      const t = document.getElementById('viewport').getAttribute('transform').match(/translate\(([-\d.e]+) ([-\d.e]+)\)/);
      return Math.abs(t[1] - want.tx) < 0.01 && Math.abs(t[2] - want.ty) < 0.01;
    }, { tx: fit.tx + 30, ty: fit.ty + 40 });

    // A search that only matches snippets hidden by the focus still counts them.
    await page.selectOption('#focus-sel', '读书');
    await page.fill('#q', 'sql');
    assert.equal(await textOf(page, 'qcnt'), '2 命中');
    await page.press('#q', 'Enter');
    assert.equal(await textOf(page, 'qcnt'), '2 命中');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('an article named in the address is found, leaving the focus and opening folds', async () => {
  const hidden = await openMap('?id=' + ids.react, { 'tarnwick.mindmap.view': { focus: '读书', collapsed: [], links: true } });
  try {
    await hidden.waitForSelector(`#nodes [data-id="${ids.react}"].pin`);
    assert.equal(await hidden.inputValue('#focus-sel'), '');
    assert.equal(await hidden.locator('#back-all').isHidden(), true);
    assert.equal(await textOf(hidden, 'card-t'), 'React hooks');
    assert.equal(await textOf(hidden, 'hintbar'), '已定位到《React hooks》· 重新搜索或按 Esc 取消高亮');
    assert.equal(await hidden.locator('#nodes .leaf.dim').count(), 5);
    assert.equal(JSON.parse(await hidden.evaluate(() => localStorage.getItem('tarnwick.mindmap.view'))).focus, '');
    await hidden.keyboard.press('Escape');
    assert.equal(await hidden.locator('#viewport .pin, #viewport .dim, #nodes .sel').count(), 0);
    assert.equal(await hidden.getAttribute('#btn-dict', 'href'), '/dictionary.php');
  } finally {
    await hidden.close();
  }

  const folded = await openMap('?id=' + ids.cache, { 'tarnwick.mindmap.view': { focus: '', collapsed: ['L1:编程'], links: true } });
  try {
    await folded.waitForSelector(`#nodes [data-id="${ids.cache}"].pin.sel`);
    assert.equal(await folded.locator('#nodes .collapsed').count(), 0);
  } finally {
    await folded.close();
  }

  const unknown = await openMap('?id=00000000000000&focus=' + encodeURIComponent('编程 / 后端'));
  try {
    await unknown.waitForFunction(() => document.getElementById('hintbar').textContent === '这篇文章不在当前导图里');
    assert.equal(await unknown.locator('#nodes .mm-root text').textContent(), '编程 / 后端');
  } finally {
    await unknown.close();
  }
});

test('articles are added to the focused group, forked and linked from the card', async () => {
  const page = await openMap('?focus=' + encodeURIComponent('读书'));
  const asked = answerDialogs(page, ['读书笔记：重构', null]);
  try {
    await Promise.all([page.waitForNavigation(), page.click('#btn-addart')]);
    await fitted(page);
    assert.equal(asked[0].message, '新文章的标题：');
    assert.deepEqual(await texts(page, '#nodes .leaf text'), ['读书笔记：重构', '设计模式']);

    await node(page, ids.book).click();
    await Promise.all([page.waitForNavigation(), page.click('#card-fork')]);
    await fitted(page);
    assert.deepEqual(asked[1], { message: '派生文章的标题：', value: '设计模式 · 变体' });
    await page.click('.mode[data-m="fork"]');
    assert.deepEqual(await texts(page, '#nodes .cardnode .lbl'), ['⑂ 设计模式']);
    await page.click('.mode[data-m="group"]');
    await page.selectOption('#focus-sel', '');

    // A link from the starred, noted SQL snippet to the unpublished book.
    await node(page, ids.sql).click();
    await page.click('#card-link');
    assert.equal(await textOf(page, 'lk-title'), '在「SQL 索引」里插入指向另一篇的内链');
    await page.fill('#lk-q', '设计');
    assert.equal(await page.locator('#lk-list .lk-row').count(), 2);
    await page.fill('#lk-q', '没有这种文章');
    assert.equal(await textOf(page, 'lk-list'), '没有匹配的文章');
    await page.fill('#lk-q', '设计模式');
    await Promise.all([page.waitForNavigation(), page.locator('#lk-list .lk-row', { hasText: /^设计模式读书/ }).click()]);
    await fitted(page);
    const items = (await callAction(shared.browser, shared.server, 'list')).items;
    const sql = items.find((it) => it.id === ids.sql);
    assert.equal(sql.content, `见 [缓存](/index.php#${ids.cache})\n\n相关：[设计模式](/index.php#${ids.book})`);
    assert.deepEqual([sql.starred, sql.starColor, sql.note], [true, 'red', '要再看执行计划']);
    assert.equal(items.length, 8);

    // The same link again is refused without a write.
    await page.selectOption('#focus-sel', '');
    await node(page, ids.sql).click();
    await page.click('#card-link');
    await page.fill('#lk-q', '设计模式');
    await page.locator('#lk-list .lk-row', { hasText: /^设计模式读书/ }).click();
    await toast(page, '已经链过了，不用重复');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#ov-link').isHidden(), true);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('zoomed in, the map holds only what is near the view and still reaches every snippet', async () => {
  const page = await openMap();
  try {
    await page.setViewportSize({ width: 1280, height: 220 });
    await page.click('#z-fit');
    const ids = () => page.locator('#nodes .leaf').evaluateAll((gs) => gs.map((g) => g.dataset.id));
    const all = await ids();
    const stage = await page.locator('#stage').boundingBox();
    await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
    await wheelTo(page, -100, 3.2);
    // Zooming in keeps what the page holds; the next drawing holds only what is near.
    await page.click('#btn-links');
    await page.click('#btn-links');
    const near = await ids();
    assert.ok(near.length > 0 && near.length < all.length, `${near.length} of ${all.length} leaves in the page`);

    // A search reaches a snippet outside the drawn part: it is drawn and centred.
    const far = all.find((id) => !near.includes(id));
    const title = await page.evaluate((id) => NODES.find((it) => it.id === id).title, far);
    await page.fill('#q', title);
    await page.press('#q', 'Enter');
    const box = await node(page, far).boundingBox();
    assert.ok(Math.abs(box.y + box.height / 2 - (stage.y + stage.height / 2)) < 2);
    assert.match(await node(page, far).getAttribute('class'), /\bhit\b/);

    // Panning over a view's height towards the rest of the map brings it in. Leaves come in
    // the page's order top to bottom, so a far one in the first half lies above.
    await page.press('#q', 'Escape');
    const before = await ids();
    const spot = await emptySpot(page);
    const up = all.indexOf(far) < all.length / 2;
    for (let i = 0; i < 4; i++) {
      const from = spot.y + (up ? 60 : -60);
      await page.mouse.move(spot.x, from);
      await page.mouse.down();
      await page.mouse.move(spot.x, from + (up ? -120 : 120), { steps: 4 });
      await page.mouse.up();
    }
    await page.waitForFunction((was) => Array.from(document.querySelectorAll('#nodes .leaf'))
      .some((g) => !was.includes(g.dataset.id)), before);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});
