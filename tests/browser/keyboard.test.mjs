// The workspace and the board without a mouse: from the page's load to an open article by
// Tab and the arrows or by the search, and the focus kept where the user is when a star is
// pressed, a dialog closes by Escape, or the account dialog is open.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { addSnippets, callAction, fixture, gotoWorkspace } from './helpers.mjs';

// Thirty articles in three groups: a list whose rows were Tab stops would need far more
// presses than the page has controls around it.
const SNIPPETS = Array.from({ length: 30 }, (_, i) => ({
  title: `第 ${String(i).padStart(2, '0')} 篇`, group: ['后端', '前端 / 样式', '杂项'][i % 3], lang: 'markdown', content: `正文 ${i}`,
}));

async function keyboardFixture(t) {
  const fx = await fixture(t);
  await callAction(fx.browser, fx.server, 'install', { username: 'keys', password: 'secret-keys' });
  fx.ids = await addSnippets(fx.browser, fx.server, SNIPPETS);
  return fx;
}

const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const openTitle = (page) => page.locator('#snippet .snippet-title').innerText();

// Presses Tab until the element with that id has the focus; how many presses it took.
async function tabTo(page, id, most) {
  for (let n = 1; n <= most; n++) {
    await page.keyboard.press('Tab');
    if (await focusedId(page) === id) return n;
  }
  assert.fail(`${most} presses of Tab never reached #${id}`);
}

// The rows of the list in the order they are shown.
const rowTitles = (page) => page.locator('#groups .project .p-title').allInnerTexts();

test('from the load to an open article by Tab, the arrows and Enter; the list is one Tab stop', async (t) => {
  const { page, server, errors } = await keyboardFixture(t);
  await gotoWorkspace({ page, server });
  // The top bar's controls, then the sidebar's filters and sorting, then the list.
  const presses = await tabTo(page, 'groups', 40);
  const rows = await rowTitles(page);
  // The cursor starts on the first row; down twice, up once: the second row.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.equal(await openTitle(page), rows[1]);
  assert.equal(await focusedId(page), 'groups', 'the focus stays on the list');
  assert.equal(await page.locator('#groups .kb-cur .p-title').innerText(), rows[1]);
  // End goes to the last row, and one Tab leaves the list past all thirty rows.
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  assert.equal(await openTitle(page), rows[rows.length - 1]);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('#groups')), false);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedId(page), 'groups');
  assert.ok(presses < 30, `the list took ${presses} presses of Tab`);
  assert.deepEqual(errors, []);
});

test('"/", a search and Enter open the first hit; ↓ goes to the list on it', async (t) => {
  const { page, server, errors } = await keyboardFixture(t);
  await gotoWorkspace({ page, server });
  await page.keyboard.press('/');
  assert.equal(await focusedId(page), 'search');
  await page.keyboard.type('第 1');
  await page.keyboard.press('Enter');
  const hits = await rowTitles(page);
  assert.equal(hits.length, 10);
  assert.equal(await openTitle(page), hits[0]);
  assert.equal(await focusedId(page), 'search', 'Enter leaves the focus in the box');

  await page.locator('#search').fill('第 2');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedId(page), 'groups');
  const again = await rowTitles(page);
  assert.equal(await page.locator('#groups .kb-cur .p-title').innerText(), again[0]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await openTitle(page), again[1]);
  assert.deepEqual(errors, []);
});

test('the account dialog takes the focus, holds it while open and gives it back', async (t) => {
  const { page, server, errors } = await keyboardFixture(t);
  await gotoWorkspace({ page, server });
  await page.locator('#btn-account').focus();
  await page.keyboard.press('Enter');
  await page.locator('#modal-account.active').waitFor();
  const inDialog = () => page.evaluate(() => !!document.activeElement.closest('#modal-account'));
  assert.ok(await inDialog(), 'opening moves the focus into the dialog');
  // Forty presses go round the dialog's controls several times and never leave it.
  for (let n = 0; n < 40; n++) {
    await page.keyboard.press(n % 7 === 6 ? 'Shift+Tab' : 'Tab');
    assert.ok(await inDialog(), `press ${n + 1} left the dialog for #${await focusedId(page)}`);
  }
  await page.keyboard.press('Escape');
  await page.locator('#modal-account.active').waitFor({ state: 'detached' });
  assert.equal(await focusedId(page), 'btn-account');
  assert.deepEqual(errors, []);
});

test('on the board a star pressed by keyboard keeps the focus, and the fork dialog gives it back on Escape', async (t) => {
  const { page, server, errors, ids } = await keyboardFixture(t);
  await page.goto(server.url + '/index.php?p=cards');
  const card = page.locator(`.card[data-id="${ids[0]}"]`);
  const onStar = () => page.evaluate((id) => document.activeElement.matches(`.card[data-id="${id}"] [data-act="star"]`), ids[0]);
  await card.locator('[data-act="star"]').focus();
  // Drawn at once, then the whole card is drawn again once the save is back: the focus
  // stays on the star both times, starring and unstarring.
  for (let n = 0; n < 2; n++) {
    await page.evaluate((id) => { window.drawnCard = document.querySelector(`.card[data-id="${id}"]`); }, ids[0]);
    await page.keyboard.press('Enter');
    assert.ok(await onStar(), 'on the star drawn at once');
    await page.waitForFunction((id) => document.querySelector(`.card[data-id="${id}"]`) !== window.drawnCard, ids[0]);
    assert.ok(await onStar(), 'on the star of the card drawn after the save');
  }
  assert.equal(await card.locator('[data-act="star"].on').count(), 0, 'starred and unstarred');

  const fork = card.locator('[data-act="fork"]');
  await fork.focus();
  await page.keyboard.press('Enter');
  await page.locator('.fork-dialog').waitFor();
  assert.equal(await focusedId(page), 'fork-title');
  await page.keyboard.press('Escape');
  await page.locator('.fork-dialog').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate((id) => document.activeElement.matches(`.card[data-id="${id}"] [data-act="fork"]`), ids[0]), true);
  assert.deepEqual(errors, []);
});
