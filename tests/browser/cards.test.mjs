// The card board in a real browser against the real server, used the way a person
// does: from the workspace, filtering, switching views, starring, noting, forking and
// comparing, and back into the workspace.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { callAction, gotoWorkspace, screenshot, sharedFixture } from './helpers.mjs';

// Days and clock times below are those of this zone, for the browser and for us.
process.env.TZ = 'Asia/Shanghai';

const hex = (n) => n.toString(16).padStart(14, '0');
const ms = (text) => Date.parse(text + '+08:00');
const iso = (t) => new Date(t).toISOString();
const at = (text) => iso(ms(text));

// Cards by name; each test uses its own, so their order does not matter.
const C = {
  a: { title: '甲 目录 a', group: 'a', lang: 'sql', tags: ['x'], note: '有备注', content: 'needle 针' },
  ab: { title: '乙 目录 ab', group: 'ab', lang: 'sql', tags: ['x', 'y'] },
  aB: { title: '丙 目录 a / b', group: 'a / b', lang: 'js', tags: ['y'] },
  star: { title: '待加星', group: '星标', lang: 'go' },
  red: { title: '红星', group: '星标', lang: 'go', starred: true, starColor: 'red' },
  note: { title: '写备注', group: '备注' },
  src: {
    title: '加法函数', group: '派生 / 源', lang: 'js',
    content: '说明文字\n\n```js\nfunction add(a, b) {\n  return a + b;\n}\n```\n',
  },
  many: { title: '五个派生的源', group: '派生 / 多' },
  done: { title: '已完成的待办', group: '待办', todoStatus: 'done', dueAt: '2020-01-01' },
  late: { title: '逾期的待办', group: '待办', todoStatus: 'todo', dueAt: '2020-01-01', updatedAt: at('2024-03-05T09:30:00') },
  doing: { title: '在做的待办', group: '待办', todoStatus: 'doing', dueAt: '2999-01-01' },
  md: { title: 'a/b:c*?"<>| d', group: '文件', lang: 'xml', content: '```xml\n<a/>\n```\n# 标题\n> 引用 **粗体** - 列表\n正文' },
};
// Times count down from the first card, an hour apart, so the timeline order is fixed.
const names = Object.keys(C);
names.forEach((name, k) => {
  const t = iso(ms('2024-03-05T12:00:00') - k * 3600 * 1000);
  C[name] = { id: hex(0x1000 + k), createdAt: t, updatedAt: t, ...C[name] };
});
const kids = Array.from({ length: 5 }, (_, k) => ({
  id: hex(0x2000 + k), title: '派生 ' + k, group: '派生 / 多', forkOf: C.many.id,
  createdAt: at('2024-02-0' + (k + 1) + 'T08:00:00'), updatedAt: at('2024-02-0' + (k + 1) + 'T08:00:00'),
}));
// Enough older cards that the board draws them in more than one go.
const BULK = 200;
const bulk = Array.from({ length: BULK }, (_, k) => {
  const t = iso(ms('2023-06-01T10:00:00') - k * 7200 * 1000);
  return {
    id: hex(0x3000 + k), title: '批量 ' + k, group: '批量 / 第' + (k % 3) + '组', lang: ['bash', 'python'][k % 2],
    tags: ['批量'], content: 'echo ' + k, createdAt: t, updatedAt: t,
  };
});
const TOTAL = names.length + kids.length + BULK;

const shared = sharedFixture(async ({ browser, server }) => {
  await callAction(browser, server, 'install', { username: 'admin', password: 'secret-admin' });
  await callAction(browser, server, 'import', { mode: 'merge', items: [...Object.values(C), ...kids, ...bulk] });
});

// A board with the stored preferences of earlier tests gone.
async function openBoard(address = '/cards.html') {
  const page = await shared.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(shared.server.url + '/api.php?action=meta');
  await page.evaluate(() => localStorage.clear());
  await page.goto(shared.server.url + address);
  await page.locator('#board-inner .card').first().waitFor();
  return { page, errors };
}

const drawnIds = (page) => page.$$eval('#board-inner .card', (els) => els.map((e) => e.dataset.id));
const card = (page, id) => page.locator(`#board-inner .card[data-id="${id}"]`);
const stored = async (id) => (await callAction(shared.browser, shared.server, 'list')).items.find((it) => it.id === id);

test('the board opens from the workspace on the open card, and a card leads back', async () => {
  const page = await shared.browser.context.newPage();
  // The workspace brings every library of its own: on a busy machine its first load is slow.
  page.setDefaultTimeout(90000);
  await gotoWorkspace({ page, server: shared.server }, '/index.php#' + C.src.id);
  await page.locator('#btn-cards').click();
  await page.waitForURL(/index\.php\?p=cards#/);
  await card(page, C.src.id).and(page.locator('.is-focus')).waitFor();
  assert.equal(await page.locator('#toast').innerText(), '已定位到《加法函数》');
  assert.deepEqual(await page.$$eval('#btn-map, #btn-dict', (els) => els.map((e) => [e.getAttribute('href'), e.title])), [
    ['mindmap.php?id=' + C.src.id, '思维导图：在图上定位《加法函数》'],
    ['dictionary.php?id=' + C.src.id, '字典：打开《加法函数》的目录 / 备注 / 留言 / 批注'],
  ]);

  // A click on the card's body opens it in the workspace, by the fragment it reads.
  await card(page, C.note.id).locator('.card-path').click();
  await page.waitForURL(shared.server.url + '/index.php#' + C.note.id, { waitUntil: 'commit' });

  // The oldest card is far down the timeline, beyond what is drawn at first.
  const { page: board, errors } = await openBoard('/cards.html#' + bulk.at(-1).id);
  await card(board, bulk.at(-1).id).and(board.locator('.is-focus')).waitFor();
  assert.ok(await card(board, bulk.at(-1).id).isVisible());

  // No card of the user by that name: nothing is focused, the links are the bare pages.
  const { page: none } = await openBoard('/cards.html#ffffffffffffff');
  assert.equal(await none.locator('.is-focus').count(), 0);
  assert.deepEqual(await none.$$eval('#btn-map, #btn-dict', (els) => els.map((e) => e.getAttribute('href'))),
    ['mindmap.php', 'dictionary.php']);
  assert.deepEqual(errors, []);
  await Promise.all([page.close(), board.close(), none.close()]);
});

test('only what is near the view is drawn; scrolling draws the rest', async () => {
  const { page, errors } = await openBoard();
  assert.equal(await page.locator('#stat').innerText(), `${TOTAL} / ${TOTAL} 条`);
  const first = (await drawnIds(page)).length;
  assert.ok(first > 0 && first < TOTAL, `drawn at first: ${first}`);
  // Scrolling to the end, again and again, reaches the oldest card.
  await page.waitForFunction((last) => {
    const board = document.getElementById('board');
    board.scrollTop = board.scrollHeight;
    return !!document.querySelector(`.card[data-id="${last}"]`);
  }, bulk.at(-1).id, { polling: 100 });
  assert.equal((await drawnIds(page)).length, TOTAL);
  assert.equal(await page.locator('.tl-row.tl-end').count(), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('filters by group, language, tag, note and text combine, and clear', async () => {
  const { page, errors } = await openBoard();
  const status = () => page.locator('#stat').innerText();
  const shownIds = async () => (await drawnIds(page)).sort();
  const ids = (...keys) => keys.map((k) => C[k].id).sort();
  const steps = [
    // A parent takes its children, but not a group that merely starts alike.
    ['tree a', () => page.locator('#tree [data-group="a"]').click(), ids('a', 'aB'), '<b>1</b> 个目录 · 全部语言 · 全部标签'],
    ['lang sql', () => page.locator('#langs [data-lang="sql"]').click(), ids('a'), '<b>1</b> 个目录 · <b>SQL</b> · 全部标签'],
    ['lang sql again', () => page.locator('#langs [data-lang="sql"]').click(), ids('a', 'aB'), '<b>1</b> 个目录 · 全部语言 · 全部标签'],
    ['tree ab too', () => page.locator('#tree [data-group="ab"]').click(), ids('a', 'aB', 'ab'), '<b>2</b> 个目录 · 全部语言 · 全部标签'],
    ['tag y', () => page.locator('#tags [data-tag="y"]').click(), ids('aB', 'ab'), '<b>2</b> 个目录 · 全部语言 · <b>#y</b>'],
    ['tag x', () => page.locator('#tags [data-tag="x"]').click(), ids('a', 'aB', 'ab'), '<b>2</b> 个目录 · 全部语言 · <b>#y #x</b>'],
    ['note only', () => page.locator('#note-only-check').check(), ids('a'), '<b>2</b> 个目录 · 全部语言 · <b>#y #x</b> · <b>只看有备注</b>'],
    ['clear', () => page.locator('#btn-clear').click(), null, '全部目录 · 全部语言 · 全部标签'],
  ];
  for (const [name, act, want, summary] of steps) {
    await act();
    assert.equal(await page.locator('#fb-summary').innerHTML(), summary, name);
    if (want) {
      assert.deepEqual(await shownIds(), want, name);
      assert.equal(await status(), `${want.length} / ${TOTAL} 条`, name);
    }
  }
  assert.equal(await status(), `${TOTAL} / ${TOTAL} 条`);
  assert.equal(await page.locator('#note-only-check').isChecked(), false);

  // "/" goes to the search; the search looks into the content and waits for the typing.
  await page.locator('body').press('/');
  await page.keyboard.type('NEEDLE');
  await page.waitForFunction(() => document.getElementById('stat').textContent.startsWith('1 /'));
  assert.deepEqual(await shownIds(), ids('a'));
  await page.keyboard.type('不存在');
  await page.locator('.board-empty', { hasText: '无匹配条目（试试清空搜索或筛选）' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#search').inputValue(), '');
  assert.equal(await status(), `${TOTAL} / ${TOTAL} 条`);

  // A parent's caret folds its children, and the fold is kept.
  await page.locator('#tree [data-caret="a"]').click();
  assert.equal(await page.locator('#tree [data-group="a / b"]').count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick.local.board.tree')), '["a"]');
  await page.reload();
  await page.locator('#tree [data-group="a"]').waitFor();
  assert.equal(await page.locator('#tree [data-group="a / b"]').count(), 0);
  await page.locator('#tree [data-caret="a"]').click();
  assert.deepEqual(errors, []);
  await page.close();
});

test('views: a timeline by day and a grid; density, panel and sort are kept', async () => {
  const { page, errors } = await openBoard();
  const days = await page.$$eval('.tl-day', (els) => els.slice(0, 2).map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(days, [
    `03-05 2024年3月5日 周二 ${names.length} 条`,
    '02-05 2024年2月5日 周一 1 条',
  ]);
  const row = page.locator('.tl-row', { has: page.locator(`.card[data-id="${C.src.id}"]`) });
  assert.equal(await row.locator('.tl-hm').innerText(), '06:00');
  assert.equal(await row.locator('.tl-hm').getAttribute('title'), '2024-03-05 06:00');
  assert.equal(await row.locator('.tl-rel').innerText(), '2024/3/5');
  await screenshot(page, 'cards-timeline.png');

  const sortCases = [
    ['created', 'timeline', C.a.id],
    ['title', 'grid', C.aB.id],
    ['star', 'grid', C.red.id],
    ['updated', 'timeline', C.a.id],
  ];
  for (const [by, layout, firstId] of sortCases) {
    await page.selectOption('#sort-select', by);
    assert.equal(await page.locator('#board-inner > div').getAttribute('class'), layout, by);
    assert.equal((await drawnIds(page))[0], firstId, by);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick.local.board')), JSON.stringify({ by }), by);
  }
  await page.selectOption('#sort-select', 'title');
  await page.locator('.grid').waitFor();
  const columns = await page.$eval('.grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
  assert.ok(columns >= 3, `columns: ${columns}`);
  await screenshot(page, 'cards-grid.png');

  await page.selectOption('#density-select', 'compact');
  await page.locator('#fb-toggle').click();
  assert.equal(await page.locator('#fb-toggle-text').innerText(), '筛选');
  assert.ok(await page.locator('#fb-body').isHidden());
  await page.reload();
  await page.locator('.grid .card').first().waitFor();
  assert.deepEqual(await page.evaluate(() => ({
    density: document.body.dataset.density,
    select: document.getElementById('density-select').value,
    sort: document.getElementById('sort-select').value,
    panel: localStorage.getItem('tarnwick.local.board.panel'),
    excerpts: [...document.querySelectorAll('.card-excerpt')].filter((e) => e.offsetParent).length,
  })), { density: 'compact', select: 'compact', sort: 'title', panel: '1', excerpts: 0 });
  assert.ok(await page.locator('#fb-body').isHidden());
  await screenshot(page, 'cards-grid-compact.png');

  // Stored values that are not known ones are ignored.
  await page.evaluate(() => {
    localStorage.setItem('tarnwick.local.board', '{"by":"size"}');
    localStorage.setItem('tarnwick.local.board.density', 'huge');
    localStorage.setItem('tarnwick.local.board.tree', '{not json');
    localStorage.setItem('tarnwick.local.theme', 'neon');
    localStorage.setItem('tarnwick.local.board.panel', '0');
  });
  await page.reload();
  await page.locator('.timeline .card').first().waitFor();
  assert.deepEqual(await page.evaluate(() => [document.body.dataset.density, document.documentElement.dataset.theme,
    document.getElementById('sort-select').value]), ['cosy', 'terminal', 'updated']);
  assert.ok(await page.locator('#fb-body').isVisible());
  await page.selectOption('#theme-select', 'paper');
  await screenshot(page, 'cards-timeline-paper.png');
  await page.selectOption('#theme-select', 'terminal');

  // A narrow window keeps a slim time column without the relative times.
  await page.setViewportSize({ width: 600, height: 800 });
  assert.deepEqual(await page.evaluate(() => [
    document.querySelector('.tl-row .tl-time').getBoundingClientRect().width,
    getComputedStyle(document.querySelector('.tl-rel')).display,
  ]), [56, 'none']);
  await screenshot(page, 'cards-narrow.png');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a card shows its path, todo state, excerpt, tags, forks and times', async () => {
  const { page, errors } = await openBoard();
  const text = async (id, sel) => (await card(page, id).locator(sel).first().textContent()).replace(/\s+/g, ' ').trim();
  const cases = [
    [C.aB.id, '.card-path', 'JS · a / b'],
    [C.done.id, '.card-path', 'Text · 待办 ✓ 完成'],
    [C.late.id, '.card-path', 'Text · 待办 已逾期 2020-01-01'],
    [C.doing.id, '.card-path', 'Text · 待办 ◑ 在做'],
    [C.md.id, '.card-excerpt', '<a/ 标题 引用 粗体列表 正文'],
    [C.a.id, '.card-tags', '#x'],
    [C.many.id, '.card-fork', '⑂ 派生 5 02-05 派生 4 02-04 派生 3 02-03 派生 2 +2'],
    [kids[0].id, '.card-fork', '⑂ 来自 五个派生的源 ⇄ 对比'],
  ];
  for (const [id, sel, want] of cases) assert.equal(await text(id, sel), want, sel);
  assert.equal(await card(page, C.md.id).locator('.card-excerpt').textContent(), '<a/\n标题\n引用 粗体列表\n正文');
  assert.equal(await card(page, C.doing.id).locator('.todo').getAttribute('title'), '待办状态 · 截止 2999-01-01');
  assert.equal(await card(page, C.many.id).locator('.fork-date').first().getAttribute('title'), '派生于 2024-02-05 08:00');
  // An update time the same as the creation time is not shown again.
  assert.equal(await text(C.a.id, '.card-foot'), '建 2024-03-05 12:00');
  assert.equal(await text(C.late.id, '.card-foot'), '建 2024-03-05 03:00 改 2024-03-05 09:30');
  assert.ok(await card(page, C.a.id).evaluate((e) => e.classList.contains('has-note')));
  assert.ok(await card(page, kids[0].id).evaluate((e) => e.classList.contains('is-fork')));

  // Copy and download take the content; the file name is made safe, with this board's extension.
  await shared.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shared.server.url });
  await card(page, C.md.id).locator('[data-act="copy"]').click();
  await page.locator('#toast', { hasText: '已复制：a/b:c*?"<>| d' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), C.md.content);
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    card(page, C.md.id).locator('[data-act="download"]').click(),
  ]);
  assert.equal(download.suggestedFilename(), 'a_b_c_d.xml');
  assert.equal(await page.locator('#toast').innerText(), '已下载：a_b_c_d.xml');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a star goes onto the snippet as stored now, never over changes made elsewhere', async () => {
  const { page, errors } = await openBoard();
  // Changed in another window after the board loaded.
  await callAction(shared.browser, shared.server, 'note', { id: C.star.id, note: '别处写的备注' });
  await callAction(shared.browser, shared.server, 'save', { ...C.star, content: '别处改的内容', note: '别处写的备注' });
  const saved = () => page.waitForResponse((r) => r.url().includes('action=save'));
  const starOf = async (id) => {
    const s = await stored(id);
    return [s.starred, s.starColor, s.note, s.content];
  };

  await Promise.all([saved(), card(page, C.star.id).locator('[data-act="star"]').click()]);
  assert.deepEqual(await starOf(C.star.id), [true, 'gold', '别处写的备注', '别处改的内容']);
  // The card takes the stored copy, but keeps its star as drawn.
  await card(page, C.star.id).locator('.card-note', { hasText: '别处写的备注' }).waitFor();

  // Shift+click and the right button open the colours; a click elsewhere closes them.
  await card(page, C.star.id).locator('[data-act="star"]').click({ modifiers: ['Shift'] });
  await page.locator('.star-pop').waitFor();
  await page.locator('#stat').click();
  assert.equal(await page.locator('.star-pop').count(), 0);
  await card(page, C.star.id).locator('[data-act="star"]').click({ button: 'right' });
  await Promise.all([saved(), page.locator('.star-pop .star-dot[title="cyan"]').click()]);
  assert.deepEqual((await starOf(C.star.id)).slice(0, 2), [true, 'cyan']);
  assert.equal(await card(page, C.star.id).locator('[data-act="star"]').evaluate((b) => b.style.color), 'rgb(79, 193, 255)');

  // Unstarring keeps the colour for the next star; "×" drops it.
  await Promise.all([saved(), card(page, C.red.id).locator('[data-act="star"]').click()]);
  assert.deepEqual((await starOf(C.red.id)).slice(0, 2), [false, 'red']);
  await Promise.all([saved(), card(page, C.red.id).locator('[data-act="star"]').click()]);
  assert.deepEqual((await starOf(C.red.id)).slice(0, 2), [true, 'red']);
  await card(page, C.red.id).locator('[data-act="star"]').click({ button: 'right' });
  await Promise.all([saved(), page.locator('.star-pop .star-off').click()]);
  assert.deepEqual((await starOf(C.red.id)).slice(0, 2), [false, null]);

  // Quick clicks end on the last choice. The first click's save may well answer before
  // the others are made, so wait for the store to settle rather than for one reply.
  for (let k = 0; k < 3; k++) await card(page, C.red.id).locator('[data-act="star"]').click();
  let settled;
  for (const end = Date.now() + 15000; Date.now() < end;) {
    settled = (await starOf(C.red.id)).slice(0, 2);
    if (settled[0] === true) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(settled, [true, 'gold']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a note is written on the card', async () => {
  const { page, errors } = await openBoard();
  const strip = () => card(page, C.note.id).locator('.card-note');
  const area = card(page, C.note.id).locator('.note-editor textarea');
  // The server has the note once its request is answered; the report follows.
  const noted = () => page.waitForResponse((r) => r.url().includes('action=note'));
  const reported = (text) => page.locator('#toast', { hasText: text }).waitFor();

  await strip().click();
  await area.fill('第一条点评');
  await Promise.all([noted(), area.press('Control+Enter')]);
  await reported('备注已保存');
  assert.equal(await strip().innerText(), '第一条点评');
  assert.equal((await stored(C.note.id)).note, '第一条点评');

  // Escape leaves the note as it was.
  await strip().click();
  await area.fill('不要的');
  await area.press('Escape');
  assert.equal(await strip().innerText(), '第一条点评');

  const long = '长'.repeat(2500);
  await strip().click();
  await area.fill(long);
  await Promise.all([noted(), card(page, C.note.id).locator('.ne-save').click()]);
  assert.equal((await stored(C.note.id)).note, '长'.repeat(2000));

  await strip().click();
  await area.fill('');
  await Promise.all([noted(), area.press('Control+Enter')]);
  await reported('备注已清除');
  assert.equal(await strip().innerText(), '点击添加点评 / 备忘…');
  assert.equal((await stored(C.note.id)).note, '');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a fork is made, changed and compared with its source', async () => {
  const { page, errors } = await openBoard();
  await card(page, C.src.id).locator('[data-act="fork"]').click();
  const field = page.locator('#fork-title');
  assert.equal(await field.inputValue(), '加法函数');
  assert.equal(await page.locator('.fork-dialog .dlg-text b').first().innerText(), '派生 / 源');
  await field.press('Escape');
  assert.equal(await page.locator('.overlay').count(), 0);

  await card(page, C.src.id).locator('[data-act="fork"]').click();
  await page.keyboard.type('加法函数 · 变体');
  await field.press('Enter');
  await page.locator('#toast', { hasText: '已派生：加法函数 · 变体' }).waitFor();
  const fork = (await callAction(shared.browser, shared.server, 'list')).items.find((it) => it.forkOf === C.src.id);
  assert.equal(fork.title, '加法函数 · 变体');
  await card(page, fork.id).locator('.card-fork', { hasText: '⑂ 来自 加法函数' }).waitFor();
  assert.match(await card(page, C.src.id).locator('.card-fork').innerText(), /⑂ 派生 1 \d\d-\d\d 加法函数 · 变体/);

  // The fork is changed in the workspace: its indentation, and one name.
  await callAction(shared.browser, shared.server, 'save', {
    ...fork, content: '新的说明\n\n```js\nfunction sum(a, b) {\n      return a + b;\n}\n```\n',
  });
  await page.reload();
  await card(page, fork.id).locator('[data-act="diff"]').click();
  const dialog = page.locator('.diff-dialog');
  const summary = () => dialog.locator('.diff-sum').innerText();
  const state = () => dialog.evaluate((d) => [...d.querySelectorAll('.tool.on')].map((b) => b.textContent));
  assert.deepEqual(await state(), ['仅代码', '忽略缩进', '忽略行尾空白']);
  assert.equal(await summary(), '+1 行 · -1 行');
  assert.equal(await dialog.locator('.dc.del .dch').innerText(), 'add');
  assert.equal(await dialog.locator('.dc.add .dch').innerText(), 'sum');

  await dialog.locator('[data-opt="ignoreIndent"]').click();
  assert.equal(await summary(), '+2 行 · -2 行');
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick.local.diff.opts')),
    JSON.stringify({ ignoreIndent: false, ignoreEol: true, ignoreCase: false }));
  await dialog.locator('[data-mode="all"]').click();
  assert.equal(await summary(), '+3 行 · -3 行');
  await screenshot(page, 'cards-compare.png');

  // Folding: each unchanged run becomes one row until it is opened; a switch folds it again.
  await dialog.locator('[data-only]').click();
  assert.deepEqual(await dialog.locator('.diff-fold').allInnerTexts(), ['⋯ 未改动 2 行 · 点击展开 ⋯', '⋯ 未改动 3 行 · 点击展开 ⋯']);
  await dialog.locator('.diff-fold').last().click();
  assert.deepEqual(await dialog.locator('.diff-fold').allInnerTexts(), ['⋯ 未改动 2 行 · 点击展开 ⋯']);
  await dialog.locator('[data-opt="ignoreCase"]').click();
  assert.equal(await dialog.locator('.diff-fold').count(), 2);
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick.local.diff.only')), '1');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.overlay').count(), 0);

  // The stored switches come back with the dialog; its buttons open either card.
  await card(page, fork.id).locator('[data-act="diff"]').click();
  assert.deepEqual(await state(), ['仅代码', '只看差异', '忽略行尾空白', '忽略大小写']);
  await dialog.locator('[data-open]', { hasText: '打开旧卡片' }).click();
  await page.waitForURL(shared.server.url + '/index.php#' + C.src.id, { waitUntil: 'commit' });
  assert.deepEqual(errors, []);
  await page.close();
});
