// Text typed while the session ends under the page (a password change in another
// browser, an expired login) is kept in the browser for the user and the snippet, the
// login page says why it shows, and after the login the snippet offers the text back:
// restored into the editor without saving, dropped once saved or declined. Texts of
// two tabs are both kept, a snippet changed meanwhile is told of, and the text of a
// snippet deleted meanwhile is offered in the workspace as a new snippet.
/* global fmtFull */
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { test } from 'node:test';

import {
  callAction, fixture, gotoWorkspace, launchBrowser, openArticle, screenshot, storedSnippet, submitAuth, toastShows,
} from './helpers.mjs';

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

// Opens the snippet in the page's workspace and types the content into its editor.
async function startEditing(page, server, id, content) {
  await gotoWorkspace({ page, server }, '/index.php#' + encodeURIComponent(id));
  await page.locator('#snippet [data-act="edit"]').click();
  await page.locator('#ed-content').fill(content);
}

// Opens the card's note editor on the board and types the note.
async function startNote(page, server, id, note) {
  await page.goto(server.url + '/index.php?p=cards');
  const card = page.locator(`.card[data-id="${id}"]`);
  await card.locator('[data-act="note"]').click();
  await card.locator('.note-editor textarea').fill(note);
}

// A page of browser B beside its first, in the same browser: they share the storage.
async function anotherTab({ other }, t) {
  const page = await other.context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(() => assert.deepEqual(errors, []));
  return page;
}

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

// On the board, the card's kept note is restored, saved, and then kept no more.
async function restoreOnBoard(fx, text) {
  const { b, id, server } = fx;
  await b.goto(server.url + '/index.php?p=cards');
  const on = (sel) => `.card[data-id="${id}"] ${sel}`;
  await restoreNoteThenSave(fx, {
    offer: on('.card-draft'), restore: on('[data-act="draft-restore"]'), field: on('.note-editor textarea'), save: on('.ne-save'),
  }, text, '备注已保存');
  await nothingKept(b, `.card[data-id="${id}"]`, '.card-draft');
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
    assert.equal(await offer.locator('.draft-newer').count(), 0, 'the snippet did not change meanwhile');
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

  await restoreOnBoard(fx, '这条点评不能丢');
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

test('two tabs that kept the editor\'s text of one snippet each have theirs offered, with its time, restored or declined on its own', async (t) => {
  const fx = await twoBrowsers(t);
  const { b, id, server, browser } = fx;
  const b2 = await anotherTab(fx, t);
  const first = ORIGINAL.content + '\n\n第一个标签页写的段落。';
  const second = ORIGINAL.content + '\n\n第二个标签页写的段落。';
  await startEditing(b, server, id, first);
  await startEditing(b2, server, id, second);
  const password = await ENDINGS.password(fx);
  for (const page of [b, b2]) {
    await page.keyboard.press('Control+s');
    await page.locator('#form-login.active').waitFor({ timeout: 60000 });
  }
  await loginAgain(b, password);

  await openArticle(b, id);
  const offers = b.locator('#snippet .draft-offer');
  await offers.nth(1).waitFor();
  assert.equal(await offers.count(), 2);
  for (const text of await offers.allInnerTexts()) assert.match(text, /暂存在这个浏览器里（\d{4}-\d\d-\d\d \d\d:\d\d）：正文/);
  // The oldest first: the first tab's.
  await offers.nth(0).locator('[data-act="draft-restore"]').click();
  assert.equal(await b.locator('#ed-content').inputValue(), first);
  await b.keyboard.press('Control+s');
  await toastShows(b, '已保存');
  assert.equal((await storedSnippet(browser, server, id)).content, first);

  // The second tab's text is still there, typed over the version the first one replaced.
  await offers.nth(0).waitFor();
  assert.equal(await offers.count(), 1);
  assert.match(await offers.nth(0).locator('.draft-newer').innerText(), /又改过/);
  await offers.nth(0).locator('[data-act="draft-restore"]').click();
  assert.equal(await b.locator('#ed-content').inputValue(), second);
  await b.keyboard.press('Escape');
  await offers.nth(0).locator('[data-act="draft-drop"]').click();
  await nothingKept(b, '#snippet .snippet-title', '.draft-offer');
  assert.equal((await storedSnippet(browser, server, id)).content, first);
});

test('a text typed over a version that changed meanwhile is offered with the time of the change, which restoring and saving keeps in the history', async (t) => {
  const fx = await twoBrowsers(t);
  const { b, id, server, browser } = fx;
  await startEditing(b, server, id, ORIGINAL.content + TYPED);
  const newer = ORIGINAL.content + '\n\n别处保存的新段落。';
  await callAction(browser, server, 'save', { ...ORIGINAL, id, content: newer });
  const password = await ENDINGS.expired(fx);
  await b.keyboard.press('Control+s');
  await loginAgain(b, password);

  await openArticle(b, id);
  await b.locator('#snippet .md-body', { hasText: '别处保存的新段落' }).waitFor();
  const offer = b.locator('#snippet .draft-offer');
  const when = await b.evaluate((v) => fmtFull(v), (await storedSnippet(browser, server, id)).updatedAt);
  assert.equal(await offer.locator('.draft-newer').innerText(),
    `这篇片段在暂存之后又改过（${when}）：恢复后保存会替换那次改动，被替换的内容仍留在「历史」里。`);
  await screenshot(b, 'drafts-newer.png');
  await offer.locator('[data-act="draft-restore"]').click();
  assert.equal(await b.locator('#ed-content').inputValue(), ORIGINAL.content + TYPED);
  assert.equal((await storedSnippet(browser, server, id)).content, newer, 'restoring saves nothing');
  await b.keyboard.press('Control+s');
  await toastShows(b, '已保存');
  assert.equal((await storedSnippet(browser, server, id)).content, ORIGINAL.content + TYPED);
  const get = async (query) => (await b.request.get(`${server.url}/api.php?action=${query}`)).json();
  const revisions = (await get('revisions&id=' + id)).items;
  const texts = await Promise.all(revisions.map(async (r) => (await get('revision_get&id=' + r.id)).revision.content));
  assert.ok(texts.includes(newer), 'the replaced text is in the history');
});

test('kept text of a snippet deleted meanwhile, the board\'s and the dictionary\'s too, is offered in the workspace, to save as a new snippet or decline', async (t) => {
  const fx = await twoBrowsers(t);
  const { b, id, server, browser } = fx;
  const board = await anotherTab(fx, t);
  const dictionary = await anotherTab(fx, t);
  await startEditing(b, server, id, ORIGINAL.content + TYPED);
  await b.locator('#ed-title').fill('缓存的写法（改）');
  await startNote(board, server, id, '看板上的点评');
  await dictionary.goto(server.url + '/dictionary.php?id=' + encodeURIComponent(id));
  await dictionary.locator('#dnote [data-act="add"]').click();
  await dictionary.locator('#dnote textarea').fill('字典里写的备忘');
  const password = await ENDINGS.expired(fx);
  await b.keyboard.press('Control+s');
  await b.locator('#form-login.active').waitFor({ timeout: 60000 });
  await board.locator('.ne-save').click();
  await board.locator('#form-login.active').waitFor({ timeout: 60000 });
  await dictionary.locator('#dnote [data-act="save"]').click();
  await toastShows(dictionary, '保存失败：会话已过期，请刷新页面重试');
  await callAction(browser, server, 'delete', { id });
  await loginAgain(b, password);

  const orphans = b.locator('#draft-orphans .draft-offer');
  await orphans.nth(2).waitFor();
  assert.equal(await orphans.count(), 3);
  for (const text of await orphans.allInnerTexts()) {
    assert.match(text, /^片段「缓存的写法」已经不在了，登录失效前没保存的.+还暂存在这个浏览器里（\d{4}-\d\d-\d\d \d\d:\d\d），可以存为新片段。/);
  }
  await screenshot(b, 'drafts-orphans.png');
  const orphan = (what) => orphans.filter({ hasText: '没保存的' + what + '还' });

  // The editor's text fills the new-snippet dialog as it was typed; nothing is sent before 创建.
  await orphan('正文（标题、分组、语言、标签）').locator('[data-orphan-act="new"]').click();
  await b.locator('#modal-new.active').waitFor();
  const dialog = async () => Object.fromEntries(await Promise.all(['np-title', 'np-group', 'np-lang', 'np-tags', 'np-content']
    .map(async (f) => [f, await b.locator('#' + f).inputValue()])));
  assert.deepEqual(await dialog(), {
    'np-title': '缓存的写法（改）', 'np-group': '后端', 'np-lang': 'markdown', 'np-tags': '缓存', 'np-content': ORIGINAL.content + TYPED,
  });
  const listed = async () => (await (await browser.context.request.get(`${server.url}/api.php?action=list`)).json()).items;
  assert.equal((await listed()).length, 0);
  await b.locator('#np-save').click();
  await toastShows(b, '已创建');
  assert.equal(await orphans.count(), 2);

  await orphan('字典备忘').locator('[data-orphan-act="new"]').click();
  assert.equal(await b.locator('#np-content').inputValue(), '字典里写的备忘');
  assert.equal(await b.locator('#np-title').inputValue(), '缓存的写法');
  await b.locator('#np-save').click();
  await toastShows(b, '已创建');
  await orphan('看板备注').locator('[data-orphan-act="drop"]').click();
  await b.locator('#draft-orphans').waitFor({ state: 'detached' });

  const items = await listed();
  assert.deepEqual(items.map((it) => it.content).sort(), [ORIGINAL.content + TYPED, '字典里写的备忘'].sort());
  assert.deepEqual(items.find((it) => it.content !== '字典里写的备忘').tags, ['缓存']);
  await nothingKept(b, '#user-chip:not([hidden])', '#draft-orphans');
});

test('the workspace declines only what it offered: a note the board kept of the same snippet is still offered there', async (t) => {
  const fx = await twoBrowsers(t);
  const { b, id, server } = fx;
  const board = await anotherTab(fx, t);
  await startEditing(b, server, id, ORIGINAL.content + TYPED);
  await startNote(board, server, id, '看板上的点评');
  const password = await ENDINGS.password(fx);
  await b.keyboard.press('Control+s');
  await b.locator('#form-login.active').waitFor({ timeout: 60000 });
  await board.locator('.ne-save').click();
  await board.locator('#form-login.active').waitFor({ timeout: 60000 });
  await loginAgain(b, password);

  await openArticle(b, id);
  const offer = b.locator('#snippet .draft-offer');
  await offer.waitFor();
  assert.doesNotMatch(await offer.innerText(), /备注/);
  await offer.locator('[data-act="draft-drop"]').click();
  await offer.waitFor({ state: 'detached' });

  await restoreOnBoard(fx, '看板上的点评');
});

test('text kept before each page kept its own sets is still offered, and the workspace\'s decline leaves the board\'s part', async (t) => {
  const fx = await twoBrowsers(t);
  const { b, id, server, browser } = fx;
  await gotoWorkspace({ page: b, server });
  const uid = (await (await fx.other.context.request.get(`${server.url}/api.php?action=list`)).json()).user.id;
  const at = new Date(Date.now() - 60000).toISOString();
  await b.evaluate(({ uid, id, at, editor }) => {
    localStorage.setItem(`tarnwick.local.draft.${uid}.${id}`, JSON.stringify({ at, parts: { editor, note: '旧的看板备注' } }));
    localStorage.setItem(`tarnwick.dict.draft.${uid}.${id}`, JSON.stringify({ at, parts: { note: '旧的字典备忘' } }));
  }, { uid, id, at, editor: { title: ORIGINAL.title, group: ORIGINAL.group, lang: ORIGINAL.lang, tags: '缓存', content: ORIGINAL.content + TYPED } });

  await gotoWorkspace({ page: b, server }, '/app.html#' + encodeURIComponent(id));
  const offer = b.locator('#snippet .draft-offer');
  await offer.waitFor();
  assert.match(await offer.innerText(), /：正文（标题、分组、语言、标签）。/);
  await offer.locator('[data-act="draft-restore"]').click();
  assert.equal(await b.locator('#ed-content').inputValue(), ORIGINAL.content + TYPED);
  await b.keyboard.press('Escape');
  await offer.locator('[data-act="draft-drop"]').click();
  await offer.waitFor({ state: 'detached' });

  await b.goto(server.url + '/index.php?p=cards');
  await b.locator(`.card[data-id="${id}"] .card-draft`).waitFor();
  await b.goto(server.url + '/dictionary.php?id=' + encodeURIComponent(id));
  await restoreNoteThenSave(fx, {
    offer: '#draft-offer', restore: '#draft-offer [data-draft="restore"]', field: '#dnote textarea', save: '#dnote [data-act="save"]',
  }, '旧的字典备忘', '备忘已保存');
  assert.equal((await storedSnippet(browser, server, id)).content, ORIGINAL.content);
});
