// The revision history viewer against the real server: an article edited three
// times is compared with its versions, folded, walked by keys and restored; a long
// one is drawn in parts that a newer selection stops.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import { callAction, openArticle, screenshot, storedSnippet, toastShows, workspaceFixture } from './helpers.mjs';

const lines = (n) => Array.from({ length: n }, (_, i) => `const v${i + 1} = ${i + 1};`);
const V1 = lines(100);
const V2 = V1.map((l, i) => (i === 49 ? 'const v50 = "changed";' : l));
const V3 = [...V2, '// 新加的一行'];
const NOW = ['/* 块注释', '   跨两行 */', ...V3.slice(0, 90)];
const BODY = { title: '计数器', group: '杂项', lang: 'js' };
// Long versions: the older one changed every 20th line (folded between), the newer one
// every third (nothing folds, so it draws many parts); the current one ends in a wide line.
const LONG = Array.from({ length: 4000 }, (_, i) => `let row${i + 1} = "第 ${i + 1} 行";`);
const edited = (every, mark) => LONG.map((l, i) => (i % every === 0 ? `${l} // ${mark}` : l));
const FOLDED = edited(20, '旧');
const DENSE = edited(3, '新近');
const WIDE = '\tlet 最后 = "' + '很长的一行，'.repeat(40) + '";';
const LONG_NOW = [...LONG.slice(0, -1), WIDE];

const fx = workspaceFixture({
  username: 'history',
  password: 'secret-history',
  snippets: {
    art: { ...BODY, content: V1.join('\n') },
    lone: { ...BODY, title: '没改过', content: 'x' },
    long: { ...BODY, title: '长文', content: FOLDED.join('\n') },
  },
  prepare: async ({ browser, server }) => {
    for (const [content, title] of [[V2, BODY.title], [V3, '计数器 v3'], [NOW, '计数器 v3']]) {
      await callAction(browser, server, 'save', { ...BODY, id: fx.ids.art, title, content: content.join('\n') });
    }
    for (const content of [DENSE, LONG_NOW]) {
      await callAction(browser, server, 'save', { ...BODY, id: fx.ids.long, title: '长文', content: content.join('\n') });
    }
  },
});
const { ids, errors } = fx;
let page;
beforeEach(() => { page = fx.page; });
afterEach(async () => {
  await page.unrouteAll();
  await page.evaluate(() => window.closeHist());
  assert.deepEqual(errors, []);
});

const stat = () => page.locator('#hist-stat').textContent();
const selected = () => page.locator('#hist-list .hist-item.on').getAttribute('data-rev');

async function openViewer(id) {
  await openArticle(page, id);
  await page.locator('#snippet [data-act="history"]').click();
  await page.locator('#modal-hist.active').waitFor();
}

test('the newest version is compared with the current text, folded on both sides', async () => {
  await openViewer(ids.art);
  await page.waitForFunction(() => /那一版/.test(document.getElementById('hist-stat').textContent));
  assert.match(await page.locator('#hist-doc').textContent(), /^计数器 v3 JS · 92 行 · 存档 3 版$/);
  const entries = await page.locator('#hist-list .hist-item').evaluateAll((n) => n.map((e) => e.querySelector('.hi-title').textContent + ' | ' + (e.querySelector('.hist-delta')?.textContent ?? e.querySelector('.hi-tag').textContent)));
  assert.deepEqual(entries, ['计数器 v3 | 当前版本', '计数器 v3 | 比当前多 9 行', '计数器 | 比当前多 8 行', '计数器 | 比当前多 8 行']);
  const revs = await (await page.request.get(`${fx.shared.server.url}/api.php?action=revisions&id=${ids.art}`)).json();
  assert.equal(await selected(), revs.items[0].id);
  // The ages count from the saves of the set-up, which a busy machine may have made minutes ago.
  assert.match(await stat(), /^正在看：(刚刚|\d+ 分钟前) 那一版 · \+2 \/ −11 行$/);
  assert.deepEqual((await page.locator('#hist-view .hist-fig b').allTextContents()).slice(1), ['+2', '−11', '101 / 92']);
  assert.match(await page.locator('#hist-view .hist-legend').textContent(), /恢复后：找回 11 行，删掉 2 行/);

  // Two added lines beside two removed ones, then the fold, then the cut tail.
  const rows = await page.locator('.hist-split tbody tr').evaluateAll((trs) => trs.map((tr) => {
    if (tr.classList.contains('hd-gap')) return tr.textContent;
    const cells = Array.from(tr.children);
    const side = (n, l) => (n.classList.contains('hd-empty') ? '·' : (l.classList.contains('hd-del') ? '-' : l.classList.contains('hd-add') ? '+' : '=') + n.textContent);
    return side(cells[0], cells[1]) + ' ' + side(cells[2], cells[3]);
  }));
  assert.deepEqual(rows.slice(0, 6), ['· +1', '· +2', '=1 =3', '=2 =4', '=3 =5', '…… 中间 84 行一模一样，已折叠 ……']);
  assert.deepEqual(rows.slice(6), ['=88 =90', '=89 =91', '=90 =92', ...Array.from({ length: 11 }, (_, i) => `-${91 + i} ·`)]);
  // The block comment keeps its colour on both of its lines.
  assert.equal(await page.locator('.hist-split tbody tr').nth(1).locator('.hd-l').nth(1).locator('.hljs-comment').count(), 1);
  assert.match(await page.locator('#hist-view .hist-fields').textContent(), /标题计数器 v3语言JS/);
  await screenshot(page, 'history-viewer.png');
});

test('keys walk the list, switches are kept, and a version is restored', async () => {
  await openViewer(ids.art);
  await page.waitForFunction(() => /那一版/.test(document.getElementById('hist-stat').textContent));
  const revs = (await (await page.request.get(`${fx.shared.server.url}/api.php?action=revisions&id=${ids.art}`)).json()).items;
  await page.keyboard.press('ArrowUp');
  assert.equal(await selected(), 'cur');
  await page.keyboard.press('ArrowUp');
  assert.equal(await selected(), 'cur');
  assert.equal(await stat(), '正在看：当前版本 · 92 行');
  assert.equal(await page.locator('#hist-restore').count(), 0);
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), revs[2].id);
  await page.waitForFunction(() => /−\d+ 行$/.test(document.getElementById('hist-stat').textContent));
  await page.locator('#hist-list .hist-item').nth(1).click();
  await page.locator('#hist-restore').waitFor();

  // Switches: off is stored as "0" and drawn at once.
  await page.locator('#hist-wrap-toggle').click();
  await page.locator('#hist-hl').click();
  await page.waitForFunction(() => document.querySelector('.hist-split') && !document.querySelector('.hist-split .hljs-comment'));
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tarnwick.local.histwrap'), localStorage.getItem('tarnwick.local.histhl'),
    document.getElementById('hist-view').className]), ['0', '0', 'hist-view no-wrap nohl']);
  await page.locator('#hist-full').click();
  assert.deepEqual([await page.locator('#modal-hist').getAttribute('class'), await page.locator('#hist-full').textContent()], ['modal-backdrop active windowed', '⛶ 全屏']);
  await page.locator('#hist-full').click();
  await page.locator('#hist-wrap-toggle').click();
  await page.locator('#hist-hl').click();

  // Enter restores the chosen version after the question; the viewer closes.
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), revs[1].id);
  page.once('dialog', (d) => {
    assert.equal(d.message(), '恢复成这一版？\n现在的内容会先自动存成一份历史，随时可以再换回来。');
    d.accept();
  });
  await page.keyboard.press('Enter');
  await toastShows(page, '已恢复（恢复前的内容已存入历史）');
  assert.equal(await page.locator('#modal-hist.active').count(), 0);
  const item = await storedSnippet(fx.shared.browser, fx.shared.server, ids.art);
  assert.deepEqual([item.title, item.content], ['计数器', V2.join('\n')]);
  assert.equal(await page.locator('#snippet .snippet-title').textContent(), '计数器');

  // Restoring the version equal to the current one is refused and the viewer stays.
  await page.locator('#snippet [data-act="history"]').click();
  await page.waitForFunction(() => /那一版/.test(document.getElementById('hist-stat').textContent));
  await page.locator(`#hist-list [data-rev="${revs[1].id}"]`).click();
  await page.waitForFunction(() => /正文没变/.test(document.getElementById('hist-stat').textContent));
  assert.match(await page.locator('#hist-view .hist-note').textContent(), /这一版和现在完全一样/);
  page.once('dialog', (d) => d.accept());
  await page.keyboard.press('Enter');
  await toastShows(page, '恢复失败：当前内容与该版本一致，无需恢复');
  assert.equal(await page.locator('#modal-hist.active').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modal-hist.active').count(), 0);
});

test('a snippet without versions says so, and a failed list is shown', async () => {
  await openViewer(ids.lone);
  await page.locator('#hist-list', { hasText: '还没有历史版本。' }).waitFor();
  // The status comes with the coloured text, which the highlighter's worker may still be making.
  await page.locator('#hist-stat', { hasText: '正在看：当前版本' }).waitFor();
  assert.equal(await stat(), '正在看：当前版本 · 1 行');
  await page.locator('#hist-close').click();
  await page.route('**/api.php?action=revisions*', (r) => r.fulfill({ status: 503, contentType: 'text/plain', body: 'busy' }));
  await page.locator('#snippet [data-act="history"]').click();
  await page.locator('#hist-list', { hasText: '加载失败：HTTP 503' }).waitFor();
  // In the windowed layout the backdrop shows, and a click on it closes the viewer.
  await page.locator('#hist-full').click();
  await page.locator('#modal-hist').click({ position: { x: 5, y: 5 } });
  assert.equal(await page.locator('#modal-hist.active').count(), 0);
});

// Rows of the view as "left right" line numbers ("·" for an empty cell), gaps as their text.
const viewRows = () => page.locator('#hist-view .hist-split tbody tr').evaluateAll((trs) => trs.map((tr) => (tr.classList.contains('hd-gap')
  ? tr.textContent : [0, 2].map((i) => tr.children[i].textContent || '·').join(' '))));

// The same for the diff of two texts, from the page's own diff and folding.
const expectedRows = (older, now) => page.evaluate(([a, b]) => window.splitRows(window.renderDiff(window.diffLines(a, b))).map((p) => {
  if (p.kind === 'gap') return `…… 中间 ${p.count} 行一模一样，已折叠 ……`;
  const l = p.kind === 'same' ? p.row : p.left;
  const r = p.kind === 'same' ? p.row : p.right;
  return `${l ? l.left : '·'} ${r ? r.right : '·'}`;
}), [older.join('\n'), now.join('\n')]);

// The view's row count once it has stayed the same for two turns of the page's task
// queue, the drawing's own pace.
const settledRows = () => page.evaluate(async () => {
  const count = () => document.querySelectorAll('#hist-view .hist-split tbody tr').length;
  const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
  let last = -1;
  let still = 0;
  while (still < 2) {
    await turn();
    const n = count();
    still = n === last ? still + 1 : 0;
    last = n;
  }
  return last;
});

test('a newer selection stops the drawing of the older one', async () => {
  await openArticle(page, ids.long);
  const dense = (await expectedRows(DENSE, LONG_NOW)).length;
  const folded = await expectedRows(FOLDED, LONG_NOW);
  // A slowed page makes sure the drawing of the newest version, chosen on opening, is
  // still under way when the key steps on to the older one; its parts are then counted.
  const cdp = await fx.shared.browser.context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  let atKey;
  try {
    await page.locator('#snippet [data-act="history"]').click();
    atKey = await page.evaluate((total) => new Promise((resolve) => {
      const count = () => document.querySelectorAll('#hist-view .hist-split tbody tr').length;
      const mo = new MutationObserver(() => {
        const n = count();
        if (!n) return;
        mo.disconnect();
        window.olderDiff = document.querySelector('#hist-view .hist-diff');
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
        resolve({ whole: n === total, parts: window.olderDiff.children.length });
      });
      mo.observe(document.getElementById('hist-view'), { childList: true, subtree: true });
    }), dense);
  } finally {
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await cdp.detach();
  }
  assert.equal(atKey.whole, false, `the diff of ${dense} rows should take more than one batch`);
  await page.waitForFunction((n) => document.querySelectorAll('#hist-view .hist-split tbody tr').length >= n, folded.length);
  assert.equal(await settledRows(), folded.length);
  assert.deepEqual(await viewRows(), folded);
  assert.equal(await page.evaluate(() => window.olderDiff.children.length), atKey.parts);
});

test('a long diff is drawn whole: its folds, its last row by scrolling, aligned columns without wrapping', async () => {
  await openViewer(ids.long);
  await page.locator('#hist-list .hist-item').nth(2).click();
  const folded = await expectedRows(FOLDED, LONG_NOW);
  await page.waitForFunction((n) => document.querySelectorAll('#hist-view .hist-split tbody tr').length >= n, folded.length);
  const rows = await viewRows();
  assert.deepEqual(rows, folded);
  assert.equal(rows.filter((r) => r === '…… 中间 13 行一模一样，已折叠 ……').length, 199);
  assert.deepEqual(rows.slice(-4), ['3997 3997', '3998 3998', '3999 3999', '4000 4000']);

  // Scrolled to the end (parts off screen only guess their height), the last row shows.
  const last = page.locator('#hist-view .hist-split tbody tr').last();
  await page.waitForFunction(() => {
    const view = document.getElementById('hist-view');
    view.scrollTop = view.scrollHeight;
    const rows = view.querySelectorAll('.hist-split tbody tr');
    const box = rows[rows.length - 1].getBoundingClientRect();
    const frame = view.getBoundingClientRect();
    return box.height > 0 && box.top >= frame.top && box.bottom <= frame.bottom;
  });
  assert.match(await last.locator('.hd-l.hd-add').innerHTML(), /很长的一行/);

  // Unwrapped, the wide line keeps one line and fits its column, which starts where the
  // first part's does.
  await page.locator('#hist-wrap-toggle').click();
  const fit = await page.evaluate(() => {
    const rows = document.querySelectorAll('#hist-view .hist-split tbody tr');
    const wide = rows[rows.length - 1].children[3];
    const x = (tr) => Math.round(tr.children[3].getBoundingClientRect().left);
    return { height: wide.getBoundingClientRect().height, over: wide.scrollWidth - wide.clientWidth, aligned: x(rows[0]) === x(rows[rows.length - 1]) };
  });
  await page.locator('#hist-wrap-toggle').click();
  assert.deepEqual(fit, { height: 20, over: 0, aligned: true });

  // The current version shows its whole text.
  await page.locator('#hist-list .hist-item').first().click();
  await page.waitForFunction((n) => document.querySelector('#hist-view .hist-pre')?.innerText.split('\n').length === n, LONG_NOW.length);
  assert.equal(await page.locator('#hist-view .hist-pre').innerText(), LONG_NOW.join('\n'));
});
