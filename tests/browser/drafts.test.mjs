// Text typed while the session ends under the page (a password change in another
// browser, an expired login) is kept in the browser for the user and the snippet, the
// login page says why it shows, and after the login the snippet offers the text back:
// restored into the editor without saving, dropped once saved or declined.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { test } from 'node:test';

import { callAction, fixture, gotoWorkspace, launchBrowser, openArticle, storedSnippet, submitAuth, toastShows } from './helpers.mjs';

const USER = { username: 'writer', password: 'secret-writer' };
const NEW_PASSWORD = 'secret-writer-2';
const ORIGINAL = { title: '缓存的写法', group: '后端', lang: 'markdown', tags: ['缓存'], content: '# 缓存\n\n先更新数据库。' };
const TYPED = '\n\n再删除缓存，这一段还没保存。';

// The server and browser A (logged in, with the snippet); browser B logged in as the
// same user in a session of its own, where the user types.
async function twoBrowsers(t) {
  const fx = await fixture(t);
  const { browser, server } = fx;
  await callAction(browser, server, 'install', USER);
  const { id } = (await callAction(browser, server, 'save', ORIGINAL)).item;
  const other = await launchBrowser();
  t.after(() => other.close());
  await callAction(other, server, 'login', USER);
  const page = await other.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(() => assert.deepEqual(errors, []));
  return { ...fx, id, other, b: page };
}

// The two ways a session ends under the page.
const ENDINGS = {
  // Browser A changes the password, which ends the user's other sessions.
  password: async ({ browser, server }) => {
    await callAction(browser, server, 'change_pwd', { old: USER.password, new: NEW_PASSWORD });
    return NEW_PASSWORD;
  },
  // B's own session row runs out, as after thirty days.
  expired: async ({ other, server }) => {
    const cookie = (await other.context.cookies()).find((c) => c.name === 'TARNSESSID');
    const key = createHash('sha256').update(cookie.value).digest('hex');
    execFileSync('python3', ['-c',
      'import sqlite3, sys\n' +
      'db = sqlite3.connect(sys.argv[1], timeout=30)\n' +
      'db.execute("UPDATE sessions SET expires_at = ? WHERE id = ?", ("2000-01-01T00:00:00Z", sys.argv[2]))\n' +
      'db.commit()\n',
      path.join(server.dataDir, 'app.sqlite'), key]);
    return USER.password;
  },
};

// Browser B's page went to the login page, which says why; B logs in there.
async function loginAgain(page, password) {
  await page.locator('#form-login.active').waitFor({ timeout: 60000 });
  await page.locator('#err.show').waitFor();
  const reason = await page.locator('#err').innerText();
  assert.match(reason, /登录已失效：可能在别处修改了密码，或登录已过期/);
  assert.match(reason, /没来得及保存的内容已暂存在这个浏览器里/);
  await submitAuth(page, 'form-login', USER.username, password);
}

const keptKeys = (page) => page.evaluate(() => Object.keys(localStorage).filter((k) => k.includes('draft.')));

// Restores a kept note through the page's offer: back in its field, not saved, then saved.
async function restoreNoteThenSave({ b, browser, server, id }, sel, text, savedToast) {
  await b.locator(sel.offer).waitFor();
  await b.locator(sel.restore).click();
  assert.equal(await b.locator(sel.field).inputValue(), text);
  assert.equal((await storedSnippet(browser, server, id)).note || '', '', 'restoring saves nothing');
  await b.locator(sel.save).click();
  await toastShows(b, savedToast);
  assert.equal((await storedSnippet(browser, server, id)).note, text);
}

// Once saved or declined, nothing is kept and, loaded again, the page offers nothing.
async function nothingKept(page, shown, offer) {
  await page.waitForFunction(() => !Object.keys(localStorage).some((k) => k.includes('draft.')));
  await page.reload();
  await page.locator(shown).waitFor();
  assert.equal(await page.locator(offer).count(), 0);
}

for (const [ending, endSession] of Object.entries(ENDINGS)) {
  test(`the editor's text is kept across a session ended (${ending}), restored after the login and dropped once saved`, async (t) => {
    const fx = await twoBrowsers(t);
    const { b, id, server, browser } = fx;
    await gotoWorkspace({ page: b, server }, '/index.php#' + encodeURIComponent(id));
    await b.locator('#snippet [data-act="edit"]').click();
    await b.locator('#ed-content').fill(ORIGINAL.content + TYPED);
    await b.locator('#ed-title').fill('缓存的写法（改）');
    await b.locator('#ed-tags').fill('缓存, 数据库');
    const password = await endSession(fx);

    await b.keyboard.press('Control+s');
    await loginAgain(b, password);
    // Nothing was saved behind the user's back.
    assert.equal((await storedSnippet(browser, server, id)).content, ORIGINAL.content);

    await openArticle(b, id);
    const offer = b.locator('#snippet .draft-offer');
    await offer.waitFor();
    assert.match(await offer.innerText(), /正文（标题、分组、语言、标签）/);
    await offer.locator('[data-act="draft-restore"]').click();
    await b.locator('#editor:not([hidden])').waitFor();
    assert.equal(await b.locator('#ed-content').inputValue(), ORIGINAL.content + TYPED);
    assert.equal(await b.locator('#ed-title').inputValue(), '缓存的写法（改）');
    assert.equal(await b.locator('#ed-tags').inputValue(), '缓存, 数据库');
    assert.equal((await storedSnippet(browser, server, id)).content, ORIGINAL.content, 'restoring saves nothing');
    assert.equal((await keptKeys(b)).length, 1, 'restored, not yet saved: still kept');

    await b.keyboard.press('Control+s');
    await toastShows(b, '已保存');
    const stored = await storedSnippet(browser, server, id);
    assert.equal(stored.content, ORIGINAL.content + TYPED);
    assert.equal(stored.title, '缓存的写法（改）');
    assert.deepEqual(stored.tags, ['缓存', '数据库']);
    await nothingKept(b, '#snippet .snippet-title', '.draft-offer');
  });
}

test('an annotation half written when its save meets the ended session is kept; declined, it is dropped', async (t) => {
  const fx = await twoBrowsers(t);
  const { b, id, server, browser } = fx;
  await callAction(browser, server, 'save', { ...ORIGINAL, id, content: '```js\nconst a = 1;\n```' });
  await gotoWorkspace({ page: b, server }, '/index.php#' + encodeURIComponent(id));
  await b.locator('#snippet .code-gutter .ln[data-line="1"]').click();
  await b.locator('#ap-note').fill('这一行要改');
  const password = await ENDINGS.expired(fx);
  await b.keyboard.press('Control+Enter');
  await loginAgain(b, password);

  await openArticle(b, id);
  const offer = b.locator('#snippet .draft-offer');
  await offer.waitFor();
  assert.match(await offer.innerText(), /一条批注/);
  await offer.locator('[data-act="draft-restore"]').click();
  assert.equal(await b.locator('#ap-note').inputValue(), '这一行要改');
  await b.keyboard.press('Escape');
  await offer.locator('[data-act="draft-drop"]').click();
  await b.locator('#snippet .draft-offer').waitFor({ state: 'detached' });
  const snap = await (await browser.context.request.get(`${server.url}/api.php?action=list`)).json();
  assert.deepEqual(snap.annotations, [], 'nothing was saved');
  await nothingKept(b, '#snippet .snippet-title', '.draft-offer');
});

test('the board keeps a note whose save met the ended session and offers it on the card', async (t) => {
  const fx = await twoBrowsers(t);
  const { b, id, server, browser } = fx;
  await b.goto(server.url + '/index.php?p=cards');
  const card = b.locator(`.card[data-id="${id}"]`);
  await card.locator('[data-act="note"]').click();
  await card.locator('.note-editor textarea').fill('这条点评不能丢');
  const password = await ENDINGS.password(fx);
  await card.locator('.ne-save').click();
  await loginAgain(b, password);
  assert.equal((await storedSnippet(browser, server, id)).note || '', '');

  await b.goto(server.url + '/index.php?p=cards');
  const on = (sel) => `.card[data-id="${id}"] ${sel}`;
  await restoreNoteThenSave(fx, {
    offer: on('.card-draft'), restore: on('[data-act="draft-restore"]'), field: on('.note-editor textarea'), save: on('.ne-save'),
  }, '这条点评不能丢', '备注已保存');
  await nothingKept(b, `.card[data-id="${id}"]`, '.card-draft');
});

test('the dictionary keeps the note typed in its reader and offers it when the item opens again', async (t) => {
  const fx = await twoBrowsers(t);
  const { b, id, server } = fx;
  const reader = server.url + '/dictionary.php?id=' + encodeURIComponent(id);
  await b.goto(reader);
  await b.locator('#dnote [data-act="add"]').click();
  await b.locator('#dnote textarea').fill('字典里写的备忘');
  const password = await ENDINGS.expired(fx);
  await b.locator('#dnote [data-act="save"]').click();
  // The page stays (its toast tells the failure); the reload leads to the login page.
  await toastShows(b, '保存失败：会话已过期，请刷新页面重试');
  await b.reload();
  await loginAgain(b, password);

  await b.goto(reader);
  await restoreNoteThenSave(fx, {
    offer: '#draft-offer', restore: '#draft-offer [data-draft="restore"]', field: '#dnote textarea', save: '#dnote [data-act="save"]',
  }, '字典里写的备忘', '备忘已保存');
  await nothingKept(b, '#doc:not(.hide)', '#draft-offer');
});
