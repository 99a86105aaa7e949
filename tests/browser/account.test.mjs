// The account panel against the real server: name and password, backup export and
// import into a second account, clearing all content, moderation of a visitor's
// comment, the capture token and the site settings.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, beforeEach, test } from 'node:test';

import { callAction, gotoWorkspace, launchBrowser, openArticle, screenshot, toastShows, workspaceFixture } from './helpers.mjs';

const PASSWORD = 'secret-acct';
const fx = workspaceFixture({
  username: 'acct',
  password: PASSWORD,
  snippets: {
    art: { title: '备份里的文章', group: '后端 / 缓存', lang: 'markdown', tags: ['备份'], content: '第一版\n\n![图](/api.php?action=file&id=PLACEHOLDER)' },
    pub: { title: '公开的帖子', group: '后端', lang: 'markdown', content: '欢迎留言' },
  },
  prepare: async ({ browser, server }) => {
    const { ids } = fx;
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    await callAction(browser, server, 'save', { id: ids.art, title: '备份里的文章', group: '后端 / 缓存', lang: 'markdown', content: '第二版' });
    const top = await callAction(browser, server, 'anno_save', { snippetId: ids.art, kind: 'line', lineNo: 1, note: '行批注' });
    await callAction(browser, server, 'anno_save', { kind: 'reply', parentId: top.item.id, note: '回复一下' });
    await callAction(browser, server, 'settings', { groups: { 后端: 'red' } });
    const meta = await (await browser.context.request.get(`${server.url}/api.php?action=meta`)).json();
    await browser.context.request.post(`${server.url}/api.php?action=upload_file`, {
      multipart: { snippetId: ids.art, csrf: meta.csrf, file: { name: 'dot.png', mimeType: 'image/png', buffer: PNG } },
    });
    const { item } = await callAction(browser, server, 'publish', { id: ids.pub });
    fx.slug = item.pubSlug;
    await visitorComment(server, fx.slug, '路人甲', '写得好！');
  },
});
const { ids, errors } = fx;
let page;
const others = [];
beforeEach(() => { page = fx.page; });
afterEach(async () => {
  await page.unrouteAll();
  await page.evaluate(() => document.querySelectorAll('.modal-backdrop.active').forEach((m) => m.classList.remove('active')));
  assert.deepEqual(errors, []);
});
after(async () => { for (const b of others) await b.close(); });

// A one-pixel PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

// A comment left by a visitor without an account, as the public page sends it.
async function visitorComment(server, slug, name, content) {
  const visitor = await launchBrowser();
  try {
    const req = visitor.context.request;
    const view = await (await req.get(`${server.url}/api.php?action=public_view&slug=${slug}`)).json();
    const res = await req.post(`${server.url}/api.php?action=public_comment`, {
      headers: { 'X-CSRF-Token': view.csrf }, data: { slug, name, email: '', content },
    });
    assert.equal((await res.json()).ok, true);
  } finally {
    await visitor.close();
  }
}

const msg = (id) => page.locator('#' + id).textContent();
// Answers the next browser dialogs in turn (true: OK); the messages they showed, with
// `all` resolving once every answer was given.
const answerDialogs = (p, answers) => {
  const seen = [];
  let done;
  seen.all = new Promise((resolve) => { done = resolve; });
  const handler = (d) => {
    seen.push(d.message());
    const a = answers.shift();
    if (answers.length === 0) {
      p.off('dialog', handler);
      done();
    }
    (a ? d.accept() : d.dismiss()).catch(() => {});
  };
  p.on('dialog', handler);
  return seen;
};

async function openPanel(p = page) {
  if (await p.locator('#modal-account.active').count()) return;
  await p.locator('#btn-account').click();
  await p.locator('#modal-account.active').waitFor();
}

test('the panel shows the account, and the name and password are checked in order', async () => {
  await openPanel();
  assert.equal(await page.locator('#acc-name').inputValue(), 'acct');
  assert.equal(await page.locator('#acc-site-sec').isVisible(), true);
  assert.equal(await page.locator('#acc-danger').isVisible(), true);
  assert.equal(await msg('acc-pending'), '有 1 条待审');
  assert.match(await msg('acc-tz'), /^服务端时区 .+ · 你这台机器 \d{4}-\d\d-\d\d \d\d:\d\d（UTC[+−]\d\d:\d\d）/);
  // The machine's time stands in bold, its offset beside it.
  assert.match((await page.locator('#acc-tz > div').first().locator('b').allTextContents())[1], /^\d{4}-\d\d-\d\d \d\d:\d\d$/);
  await page.locator('#acc-token-hint', { hasText: '还没有令牌' }).waitFor();
  await screenshot(page, 'account-panel.png');

  let sent = 0;
  page.on('request', (r) => { if (r.url().includes('action=change_name')) sent++; });
  await page.locator('#acc-name').press('Enter');
  assert.deepEqual([await msg('acc-name-msg'), sent], ['用户名没有变化', 0]);
  await page.locator('#acc-name').fill('a b');
  await page.locator('#acc-name-save').click();
  await page.locator('#acc-name-msg.err').waitFor();
  await page.locator('#acc-name').fill('acct.new');
  await page.locator('#acc-name-save').click();
  await toastShows(page, '用户名已更新');
  assert.equal(await msg('acc-name-msg'), '已更新为 acct.new');
  assert.match(await page.locator('#btn-account').getAttribute('title'), /当前：acct\.new · 管理员/);

  await page.locator('#acc-pwd').click();
  assert.equal(await page.locator('#modal-account.active').count(), 0);
  await page.waitForFunction(() => document.activeElement.id === 'pwd-old');
  const refusals = [
    ['', 'newpass1', 'newpass1', '请输入当前密码'],
    [PASSWORD, '12345', '12345', '新密码至少 6 位'],
    [PASSWORD, 'x'.repeat(201), 'x'.repeat(201), '新密码过长'],
    [PASSWORD, 'newpass1', 'newpass2', '两次输入的新密码不一致'],
    [PASSWORD, PASSWORD, PASSWORD, '新密码不能与当前密码相同'],
  ];
  for (const [old, next, again, want] of refusals) {
    await page.locator('#pwd-old').fill(old);
    await page.locator('#pwd-new').fill(next);
    await page.locator('#pwd-new2').fill(again);
    await page.locator('#pwd-save').click();
    assert.equal(await msg('pwd-err'), want, want);
  }
  // The server's refusal of a wrong current password; Enter walks the fields, then sends.
  await page.locator('#pwd-new').fill('');
  await page.locator('#pwd-new2').fill('');
  await page.locator('#pwd-old').fill('not-the-password');
  await page.locator('#pwd-old').press('Enter');
  await page.keyboard.type('newpass1');
  await page.keyboard.press('Enter');
  await page.keyboard.type('newpass1');
  await page.keyboard.press('Enter');
  await page.locator('#pwd-err', { hasText: /.+/ }).waitFor();
  assert.notEqual(await msg('pwd-err'), '');
  assert.equal(await page.locator('#pwd-save').textContent(), '保存');
  await page.locator('#pwd-old').fill(PASSWORD);
  await page.locator('#pwd-save').click();
  await toastShows(page, '密码已更新');
  assert.equal(await page.locator('#modal-pwd.active').count(), 0);
  await callAction(fx.shared.browser, fx.shared.server, 'change_pwd', { old: 'newpass1', new: PASSWORD });
});

test('a visitor comment is approved, answered, rejected and deleted', async () => {
  await openPanel();
  await page.locator('#acc-comments').click();
  await page.locator('#modal-comments.active').waitFor();
  const item = page.locator('#cmt-list .cmt-item');
  await item.first().waitFor();
  assert.match(await item.textContent(), /路人甲.*公开的帖子写得好！/);
  assert.deepEqual(await item.locator('.cmt-acts').first().locator('button').allTextContents(), ['通过', '拒绝', '回复', '查看帖子', '删除']);
  assert.equal(await page.locator('#uc-badge').textContent(), '1');

  await item.locator('[data-cmt="approve"]').click();
  await toastShows(page, '已通过，留言已公开');
  await page.locator('#cmt-list', { hasText: '没有待审留言' }).waitFor();
  assert.equal(await page.locator('#uc-badge').isHidden(), true);
  assert.equal(await msg('acc-pending'), '暂无待审留言');

  await page.locator('.cmt-tab[data-st="approved"]').click();
  await item.first().waitFor();
  await item.locator('[data-cmt="reply"]').click();
  await item.locator('textarea').fill('谢谢你的留言');
  await item.locator('[data-cmt="save"]').click();
  await toastShows(page, '回复已保存，留言已公开');
  assert.match(await item.locator('.cmt-reply').textContent(), /^我的回复谢谢你的留言$/);
  await screenshot(page, 'moderation.png');
  assert.equal(await item.locator('[data-cmt="reply"]').textContent(), '改回复');
  const view = await (await fx.shared.browser.context.request.get(`${fx.shared.server.url}/api.php?action=public_view&slug=${fx.slug}`)).json();
  assert.equal(view.comments.length, 1);

  // On the approved tab a rejected comment leaves the list without a reload.
  await item.locator('[data-cmt="reject"]').click();
  await toastShows(page, '已拒绝');
  await page.locator('#cmt-list', { hasText: '暂无记录' }).waitFor();
  await page.locator('.cmt-tab[data-st="rejected"]').click();
  await item.first().waitFor();
  answerDialogs(page, [true]);
  await item.locator('[data-cmt="delete"]').click();
  await toastShows(page, '已删除');
  await page.locator('#cmt-list', { hasText: '暂无记录' }).waitFor();

  await page.route('**/api.php?action=comment_list*', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"查询失败"}' }));
  await page.locator('.cmt-tab[data-st="pending"]').click();
  await page.locator('#cmt-list', { hasText: '加载失败：查询失败' }).waitFor();
});

test('a backup with files is imported into a second account by merge and by replace', async () => {
  const { server } = fx.shared;
  await visitorComment(server, fx.slug, '路人乙', '备份里的留言');
  await openPanel();
  await page.locator('#acc-media-include').check();
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#acc-export').click()]);
  await toastShows(page, '正在导出全量备份（含附件文件，体积较大 · 2 个片段）');
  const file = path.join(os.tmpdir(), `tarnwick-backup-${process.pid}.json`);
  await writeFile(file, await readFile(await download.path()));
  const backup = JSON.parse(await readFile(file, 'utf8'));
  assert.equal(backup.items.length, 2);

  const other = await launchBrowser();
  others.push(other);
  const req = other.context.request;
  const meta = await (await req.get(`${server.url}/api.php?action=meta`)).json();
  const reg = await (await req.post(`${server.url}/api.php?action=register`, {
    headers: { 'X-CSRF-Token': meta.csrf }, data: { username: 'second', password: 'secret-second' },
  })).json();
  assert.equal(reg.ok, true);
  const second = await other.newPage();
  await gotoWorkspace({ page: second, server }, '/app.html');

  const importOnce = async (answers) => {
    await openPanel(second);
    const questions = answerDialogs(second, answers);
    const [reply] = await Promise.all([
      second.waitForResponse((r) => r.url().includes('action=import')),
      second.locator('#import-file').setInputFiles(file),
    ]);
    return { reply: await reply.json(), questions };
  };
  const merged = await importOnce([true]);
  assert.deepEqual([...merged.questions], ['这是全量备份文件（含批注 / 回复 / 分组 / 站点设置）。\n\n点「确定」= 叠加导入（保留现有内容）\n点「取消」= 覆盖还原（先清空现有片段与批注）']);
  const r = merged.reply;
  assert.deepEqual([r.added, r.annotations, r.replies, r.attachments, r.comments, r.groups, r.mediaSkipped], [2, 2, 1, 1, 1, 1, 0]);
  assert.ok(r.revisions >= 1, JSON.stringify(r));
  const counts = [['added', '个片段'], ['annotations', '条批注'], ['replies', '条回复'], ['attachments', '个附件'], ['comments', '条留言'],
    ['revisions', '份历史版本'], ['events', '条活动记录'], ['groups', '个分组星标'], ['site', '项站点设置']]
    .filter(([k]) => r[k] > 0).map(([k, unit]) => `${r[k]} ${unit}`).join('、');
  await toastShows(second, `已导入 ${counts}`);
  await second.waitForFunction(() => window.state.items.length === 2);

  // Merging again renames the same titles of the same groups, said 1.2 s later.
  await importOnce([true]);
  await toastShows(second, '2 篇与库里同组同名，已自动加时分秒');
  await second.waitForFunction(() => window.state.items.length === 4);

  const replaced = await importOnce([false, true]);
  assert.equal(replaced.questions[1], '覆盖还原会删除当前全部片段与批注，确定继续？');
  await toastShows(second, /^已覆盖还原 2 个片段、2 条批注、1 条回复、1 个附件、/);
  await second.waitForFunction(() => window.state.items.length === 2);

  // Cancel at both questions imports nothing.
  await openPanel(second);
  let sent = false;
  second.on('request', (q) => { if (q.url().includes('action=import')) sent = true; });
  const asked = answerDialogs(second, [false, false]);
  await second.locator('#import-file').setInputFiles(file);
  await asked.all;
  assert.deepEqual([asked.length, sent], [2, false]);
});

test('imports that cannot succeed say why, and a bare list of snippets is taken', async () => {
  await openPanel();
  const tmp = (name, text) => {
    const f = path.join(os.tmpdir(), `tarnwick-${process.pid}-${name}`);
    return writeFile(f, text).then(() => f);
  };
  await page.locator('#import-file').setInputFiles(await tmp('bad.json', '{"items": 3}'));
  await toastShows(page, '导入失败：文件格式不正确');
  await page.locator('#import-file').setInputFiles(await tmp('broken.json', '{"items": ['));
  await toastShows(page, '导入失败：文件格式不正确');

  // Over the server's limit: refused before reading, and the server's own 413 likewise.
  await page.evaluate(() => window.importData({ target: { files: [{ size: 513 * 1024 * 1024, text: () => new Promise(() => {}) }], value: '' } }));
  await toastShows(page, '导入失败：备份文件过大，未导入任何内容');
  await page.evaluate(() => window.importData({ target: { files: [{ size: 10, text: () => Promise.reject(new Error('文件读不出来')) }], value: '' } }));
  await toastShows(page, '导入失败：文件读不出来');
  await page.route('**/api.php?action=import', (r) => r.fulfill({ status: 413, contentType: 'application/json', body: '{"ok":false,"error":"备份文件过大，未导入任何内容"}' }));
  answerDialogs(page, [true]);
  await page.locator('#import-file').setInputFiles(await tmp('big.json', '[{"title":"x"}]'));
  await toastShows(page, '导入失败：备份文件过大，未导入任何内容');
  await page.unrouteAll();

  answerDialogs(page, [true]);
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.url().includes('action=import')),
    page.locator('#import-file').setInputFiles(await tmp('bare.json', JSON.stringify([{ title: '裸数组', group: '导入', content: '只有片段' }]))),
  ]);
  assert.equal(JSON.parse(reply.request().postData()).annotations.length, 0);
  await toastShows(page, '已导入 1 个片段');
  await page.waitForFunction(() => window.state.items.some((x) => x.title === '裸数组'));
});

test('the capture token, the bookmarklet and the site settings', async () => {
  await openPanel();
  await page.locator('#acc-token').click();
  await toastShows(page, '新令牌已生成并复制到剪贴板');
  const token = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(await msg('acc-token-hint'), new RegExp('^当前令牌：' + token.slice(0, 8) + '…'));
  assert.equal(await page.locator('#acc-token').textContent(), '重新生成令牌');
  answerDialogs(page, [false]);
  await page.locator('#acc-token').click();
  await page.locator('#acc-token-copy').click();
  await toastShows(page, '令牌已复制');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), token);

  // With every way of copying refused, no button reports a copy.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
    document.execCommand = () => false;
  });
  answerDialogs(page, [true]);
  for (const id of ['acc-token-copy', 'acc-bm-copy', 'acc-token']) {
    await page.locator('#' + id).click();
    await toastShows(page, '复制失败');
  }
  await page.evaluate(() => {
    delete navigator.clipboard.writeText;
    delete document.execCommand;
  });

  // The bookmarklet, run on another page, opens quick capture with the selection in the fragment.
  const code = decodeURIComponent((await page.locator('#acc-bm').getAttribute('href')).slice('javascript:'.length));
  const opened = await page.evaluate((script) => {
    const div = document.createElement('div');
    div.textContent = '选中的文字';
    document.body.appendChild(div);
    getSelection().selectAllChildren(div);
    let url = null;
    const open = window.open;
    window.open = (u) => { url = u; };
    try { new Function(script)(); } finally { window.open = open; div.remove(); }
    return url;
  }, code);
  const u = new URL(opened);
  assert.equal(u.origin + u.pathname, fx.shared.server.url + '/quick.php');
  const params = new URLSearchParams(u.hash.slice(1));
  assert.deepEqual([params.get('text'), params.get('url')], ['选中的文字', fx.shared.server.url + '/app.html']);

  await page.locator('#acc-nav').fill('博客|/blog.php\n关于');
  await page.locator('#acc-notice-on').check();
  await page.locator('#acc-notice').fill('<b>公告</b>');
  await page.locator('#acc-site-save').click();
  await toastShows(page, '站点设置已保存');
  assert.equal(await msg('acc-site-msg'), '已保存 · 刷新公开页即可看到');
  const snap = await (await fx.shared.browser.context.request.get(`${fx.shared.server.url}/api.php?action=list`)).json();
  assert.deepEqual([snap.site.pubNav, snap.site.adNoticeOn, snap.site.adNotice], ['博客|/blog.php\n关于', true, '<b>公告</b>']);

  // The zone switch is stored and said.
  await page.locator('#acc-tz-local').check();
  await toastShows(page, '时间显示已切换为「本机时区」');
  assert.equal(await page.evaluate(() => localStorage.getItem('tarnwick.local.tzlocal')), '1');
  await page.locator('#acc-tz-local').uncheck();
});

test('clearing all content takes three steps and says whose counts it shows', async () => {
  await openPanel();
  await openArticle(page, ids.pub);
  await page.locator('#acc-clear').click();
  await page.locator('#modal-clear.active').waitFor();
  const info = () => page.locator('#clear-info').textContent();
  const next = page.locator('#clear-next');
  const items = await page.evaluate(() => window.state.items.length);
  assert.match(await info(), new RegExp(`^第 1 / 3 次确认你的工作区里有 ${items} 个片段、\\d+ 条批注——这只是你自己账号的数量。清空会删除所有账号的片段和批注`));
  assert.match(await info(), /uploads\/ 里的附件文件会保留/);
  assert.equal(await next.textContent(), '继续确认 (1/3)');
  await next.click();
  assert.match(await info(), /^第 2 \/ 3 次确认删除后 无法恢复。/);
  await next.click();
  assert.deepEqual([await next.textContent(), await next.isDisabled(), await page.locator('#clear-typing').isVisible()], ['清空全部数据', true, true]);
  await page.locator('#clear-ok').fill('清');
  assert.equal(await next.isDisabled(), true);
  await page.locator('#clear-ok').fill(' 清空 ');
  assert.equal(await next.isDisabled(), false);
  await page.locator('#clear-ok').press('Enter');
  await toastShows(page, /^已清空：\d+ 个片段、\d+ 条标注.*（附件文件保留在 uploads\/）$/);
  assert.equal(await page.locator('#modal-clear.active').count(), 0);
  assert.deepEqual(await page.evaluate(() => [window.state.items.length, window.state.activeId]), [0, null]);
  const snap = await (await fx.shared.browser.context.request.get(`${fx.shared.server.url}/api.php?action=list`)).json();
  assert.equal(snap.items.length, 0);
  // Opening again starts at the first step.
  await openPanel();
  await page.locator('#acc-clear').click();
  assert.equal(await next.textContent(), '继续确认 (1/3)');
});
