// The login and install page as a person meets it: first install, logging in,
// registering, the page's two query parameters, and what a screen reader is told.
/* global axe */
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { addSnippets, callAction, fixture, repoRoot, screenshot, submitAuth } from './helpers.mjs';

const ADMIN = { username: 'admin', password: 'secret-admin' };

// An installed system with the browser logged out again.
async function installed(browser, server) {
  await callAction(browser, server, 'install', ADMIN);
  await browser.context.clearCookies();
}

async function chipTitle(page) {
  return page.locator('#btn-account').getAttribute('title');
}

const AXE = path.join(repoRoot, 'web/node_modules/axe-core/axe.min.js');

// What axe-core finds on the page as it shows now (hidden forms are skipped), by the
// rules named: each violated rule with its elements, and how many elements each passed.
async function axeFindings(page, rules) {
  await page.addScriptTag({ path: AXE });
  return page.evaluate(async (rules) => {
    const result = await axe.run(document, { runOnly: { type: 'rule', values: rules } });
    return {
      violations: result.violations.map((v) => ({ rule: v.id, at: v.nodes.map((n) => n.target.join(' ')) })),
      passed: Object.fromEntries(result.passes.map((p) => [p.id, p.nodes.length])),
    };
  }, rules);
}

test('a fresh install goes through the install form into the workspace', async (t) => {
  const { server, page, errors } = await fixture(t);
  const res = await page.goto(server.url + '/');
  assert.equal(res.status(), 200);
  assert.equal(new URL(page.url()).pathname, '/index.php');
  assert.equal(await page.title(), 'tarnwick/local · 安装');
  assert.ok(await page.locator('#form-install').isVisible());
  assert.ok(!(await page.locator('#form-login').isVisible()));
  assert.ok(!(await page.locator('#err').isVisible()));
  assert.match(await page.locator('#sub').innerText(), /首次使用，创建管理员账号。\s*数据存储在本机 SQLite 文件中。/);
  await screenshot(page, 'install.png');

  await submitAuth(page, 'form-install', ADMIN.username, ADMIN.password);
  assert.equal(await page.title(), 'tarnwick / 本地代码管理器');
  assert.equal(await chipTitle(page), '账号、密码、数据与审核（当前：admin · 管理员）');
  assert.ok(await page.locator('#empty').isVisible());

  // The session holds: the same address now gives the workspace straight away.
  await page.goto(server.url + '/index.php');
  await page.locator('#user-chip:not([hidden])').waitFor();
  assert.deepEqual(errors, []);
});

test('each field of the install, login and register forms is announced by its own label', async (t) => {
  const { server, browser, page, errors } = await fixture(t);
  const load = () => page.goto(server.url + '/index.php');
  const named = (form, label) => page.locator('#' + form).getByLabel(label, { exact: true })
    .evaluateAll((fields) => fields.map((f) => f.name));
  const views = [
    { what: 'install page', form: 'form-install', user: '管理员用户名', open: load },
    { what: 'login page', form: 'form-login', user: '用户名', open: () => installed(browser, server).then(load) },
    { what: 'register form', form: 'form-register', user: '用户名', open: () => page.locator('#go-register').click() },
  ];
  for (const v of views) {
    await v.open();
    await page.locator(`#${v.form}.active`).waitFor();
    const found = await axeFindings(page, ['label', 'aria-required-children']);
    assert.deepEqual(found.violations, [], v.what);
    assert.equal(found.passed.label, 2, v.what);
    // axe takes a placeholder for a name too: each label names the one field below it.
    assert.deepEqual(await named(v.form, v.user), ['username'], v.what);
    assert.deepEqual(await named(v.form, '密码'), ['password'], v.what);
  }
  assert.deepEqual(errors, []);
});

test('wrong credentials are refused in the error box and the form stays usable', async (t) => {
  const { server, browser, page, errors } = await fixture(t);
  await installed(browser, server);
  const cases = [
    { what: 'wrong password', username: 'admin', password: 'not-the-password' },
    { what: 'unknown name', username: 'nobody', password: ADMIN.password },
    { what: 'name in other capitals', username: 'Admin', password: ADMIN.password },
  ];
  for (const c of cases) {
    await page.goto(server.url + '/index.php');
    assert.equal(await page.title(), 'tarnwick/local · 登录', c.what);
    await submitAuth(page, 'form-login', c.username, c.password, { expectError: true });
    assert.equal(await page.locator('#err').innerText(), '用户名或密码错误', c.what);
    await page.locator('#form-login .btn:enabled').waitFor();
    assert.equal(await page.title(), 'tarnwick/local · 登录', c.what);
  }
  await screenshot(page, 'login.png');

  // The same form, corrected, logs in.
  await submitAuth(page, 'form-login', ADMIN.username, ADMIN.password);
  assert.equal(await chipTitle(page), '账号、密码、数据与审核（当前：admin · 管理员）');
  assert.deepEqual(errors, []);
});

test('a second user registers and gets a workspace of their own', async (t) => {
  const { server, browser, page, errors } = await fixture(t);
  await callAction(browser, server, 'install', ADMIN);
  await addSnippets(browser, server, [{ title: '管理员的片段', content: 'x' }]);
  await browser.context.clearCookies();

  await page.goto(server.url + '/index.php');
  await page.locator('#go-register').click();
  assert.ok(await page.locator('#form-register').isVisible());
  assert.ok(!(await page.locator('#form-login').isVisible()));

  // A taken name is refused; the error goes away when switching forms.
  await submitAuth(page, 'form-register', 'admin', 'another-pass', { expectError: true });
  assert.equal(await page.locator('#err').innerText(), '用户名已存在');
  await page.locator('#go-login').click();
  assert.ok(await page.locator('#form-login').isVisible());
  assert.ok(!(await page.locator('#err').isVisible()));
  await page.locator('#go-register').click();

  await submitAuth(page, 'form-register', '第二位_01', 'second-pass');
  assert.equal(await chipTitle(page), '账号、密码、数据与审核（当前：第二位_01）');
  assert.equal(await page.evaluate(() => window.state.items.length), 0);
  assert.deepEqual(errors, []);
});

// A foreign site that rebinds its own name to this machine serves its page from our
// server: the page gets a session and a token, but neither the administrator nor any
// other account; logging in and the public pages still answer under that name.
test('a page under a foreign name that resolves to this machine makes no account', async (t) => {
  const { server, browser, page, errors } = await fixture(t, {}, { hosts: ['evil.example'] });
  const evil = `http://evil.example:${server.port}`;
  const refusal = (what) => `只能通过本机地址（127.0.0.1 或 localhost）${what}`;
  const attempt = (action, body) => page.evaluate(async ({ action, body }) => {
    const meta = await (await fetch('/api.php?action=meta')).json();
    const res = await fetch(`/api.php?action=${action}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': meta.csrf }, body: JSON.stringify(body),
    });
    return { status: res.status, reply: await res.json() };
  }, { action, body });

  await page.goto(evil + '/index.php');
  assert.equal(await page.title(), 'tarnwick/local · 安装');
  await submitAuth(page, 'form-install', 'mallory', 'secret-evil', { expectError: true });
  assert.equal(await page.locator('#err').innerText(), refusal('创建管理员账号'));
  const first = await attempt('register', { username: 'mallory', password: 'secret-evil' });
  assert.deepEqual(first, { status: 403, reply: { ok: false, error: refusal('注册账号') } });
  assert.equal((await callAction(browser, server, 'meta')).installed, false);

  await callAction(browser, server, 'install', ADMIN);
  const later = await attempt('register', { username: 'mallory', password: 'secret-evil' });
  assert.equal(later.status, 403);
  assert.equal(later.reply.error, refusal('注册账号'));
  const login = await attempt('login', ADMIN);
  assert.equal(login.status, 200);
  assert.equal(login.reply.user.username, ADMIN.username);
  const blog = await page.goto(evil + '/blog.php');
  assert.equal(blog.status(), 200);
  assert.deepEqual(errors, []);
});

// Cookies do not keep the ports of one machine apart: a server on another port takes a
// visitor session of ours with its token, plants the cookie, and once the user has
// logged in on it, its page posts quick capture with that token.
test('a session planted from another port of this machine saves nothing after the login', async (t) => {
  const { server, browser, page, errors } = await fixture(t);
  await installed(browser, server);
  const meta = await fetch(`${server.url}/api.php?action=meta`);
  const planted = meta.headers.get('set-cookie').split(';')[0];
  const { csrf } = await meta.json();
  const other = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(req.url === '/plant'
      ? `<script>document.cookie = ${JSON.stringify(planted + '; path=/')};</script>`
      : `<form id="f" method="post" action="${server.url}/quick.php"><input name="save" value="1">` +
        `<input name="csrf" value="${csrf}"><input name="text" value="planted"></form>` +
        '<script>document.getElementById(\'f\').submit();</script>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => other.close(resolve)));
  const elsewhere = `http://127.0.0.1:${other.address().port}`;

  await page.goto(elsewhere + '/plant');
  await page.goto(server.url + '/index.php');
  assert.equal(await page.evaluate('CSRF'), csrf);
  await submitAuth(page, 'form-login', ADMIN.username, ADMIN.password);

  const [forged] = await Promise.all([page.waitForResponse(server.url + '/quick.php'), page.goto(elsewhere + '/post')]);
  assert.equal(forged.status(), 419);
  assert.equal((await callAction(browser, server, 'list', {})).items.length, 0);

  // The page the user opens now carries the session's own token, which saves.
  await page.goto(server.url + '/quick.php');
  await page.locator('[name=text]').fill('mine');
  await page.locator('button[type=submit]').click();
  await page.locator('.ok').waitFor();
  assert.deepEqual((await callAction(browser, server, 'list', {})).items.map((s) => s.content), ['mine']);
  assert.deepEqual(errors, []);
});

test('with registration switched off the page offers no register form', async (t) => {
  const { server, browser, page } = await fixture(t, { TARNWICK_ALLOW_REG: 'off' });
  const cases = [
    { what: 'no user yet', setUp: async () => {}, title: 'tarnwick/local · 安装', notice: false },
    { what: 'one user', setUp: () => installed(browser, server), title: 'tarnwick/local · 登录', notice: true },
  ];
  for (const c of cases) {
    await c.setUp();
    await page.goto(server.url + '/index.php');
    assert.equal(await page.title(), c.title, c.what);
    assert.equal(await page.locator('#form-register').count(), 0, c.what);
    assert.equal(await page.locator('#go-register').count(), 0, c.what);
    const notice = page.locator('#form-login .switch', { hasText: '注册新用户当前被环境变量关闭。' });
    assert.equal(await notice.count(), c.notice ? 1 : 0, c.what);
    if (c.notice) assert.equal(await notice.locator('code').first().innerText(), 'TARNWICK_ALLOW_REG');
  }
});

test('a safe next page is opened after login and any other is dropped', async (t) => {
  const { server, browser, page, errors } = await fixture(t);
  await callAction(browser, server, 'install', ADMIN);
  const [id] = await addSnippets(browser, server, [{ title: '要回到的那篇', content: 'x' }]);
  await browser.context.clearCookies();
  const promise = '登录后将回到刚才的操作页，已选中的内容不会丢。';
  const visit = async (next) => {
    await page.goto(`${server.url}/index.php?next=${encodeURIComponent(next)}`);
    return { NEXT: await page.evaluate('NEXT'), sub: await page.locator('#sub').innerText() };
  };

  for (const next of ['admin.php', 'quick.php#capture', `index.php#${id}`]) {
    const got = await visit(next);
    assert.equal(got.NEXT, next);
    assert.ok(got.sub.includes(promise), next);
  }
  // Logging in from the last one lands on that article.
  await submitAuth(page, 'form-login', ADMIN.username, ADMIN.password);
  assert.equal(new URL(page.url()).hash, '#' + id);
  assert.equal(await page.evaluate(() => window.state.activeId), id);
  await browser.context.clearCookies();

  const dropped = [
    '/index.php', '//evil.example/x', '\\\\evil.example', '\\/evil.example', 'http://evil.example/',
    'javascript:alert(1)', 'index.php:8091', ' //evil.example', 'index.php ', 'index.php\n', 'a\tb', 'a\x7fb',
  ];
  for (const next of dropped) {
    const got = await visit(next);
    assert.equal(got.NEXT, '', JSON.stringify(next));
    assert.equal(got.sub, '请登录后查看你的代码片段。', JSON.stringify(next));
  }
  // Without a kept page, success opens the workspace's own address.
  await submitAuth(page, 'form-login', ADMIN.username, ADMIN.password);
  const landed = new URL(page.url());
  assert.equal(landed.pathname + landed.search + landed.hash, '/index.php');
  assert.deepEqual(errors, []);
});

test('an error passed in the address is shown as text at once', async (t) => {
  const { server, page, errors } = await fixture(t);
  const e = `<img src=x onerror="alert(1)"><b>登录失败</b> & 'x'`;
  await page.goto(`${server.url}/index.php?e=${encodeURIComponent(e)}`);
  assert.ok(await page.locator('#err').isVisible());
  assert.equal(await page.locator('#err').textContent(), e);
  assert.equal(await page.locator('#err *').count(), 0);
  assert.deepEqual(errors, []);
});

test('the login script reports each kind of failure in the error box and leaves the form usable', async (t) => {
  const { server, browser, page, errors } = await fixture(t);
  await installed(browser, server);
  await page.goto(server.url + '/index.php?next=admin.php');
  const token = await page.evaluate('CSRF');
  let reply = null;
  const sent = [];
  await page.route('**/api.php?action=login', (route) => {
    const r = route.request();
    sent.push({ method: r.method(), type: r.headers()['content-type'], token: r.headers()['x-csrf-token'], body: r.postDataJSON() });
    return reply === 'down' ? route.abort('failed') : route.fulfill(reply);
  });
  const json = (status, value) => ({ status, contentType: 'application/json', body: JSON.stringify(value) });
  const cases = [
    // reply, what the box says
    [{ status: 502, contentType: 'text/html', body: '<html>502</html>' }, '服务器响应异常'],
    [{ status: 200, contentType: 'text/html', body: '<html>ok</html>' }, '服务器响应异常'],
    [json(403, { ok: false, error: '系统已安装' }), '系统已安装'],
    [json(500, { ok: false }), 'HTTP 500'],
    [json(500, { ok: true }), 'HTTP 500'],
    [json(200, { ok: 1 }), 'HTTP 200'],
    [json(200, { error: '没有 ok' }), '没有 ok'],
    ['down', '网络错误：Failed to fetch'],
  ];
  for (const [r, shown] of cases) {
    reply = r;
    await submitAuth(page, 'form-login', 'admin', 'any-pass', { expectError: true });
    await page.locator('#form-login .btn:enabled').waitFor();
    assert.equal(await page.locator('#err').textContent(), shown, JSON.stringify(r));
    assert.equal(new URL(page.url()).pathname, '/index.php');
    // The next try starts with the box hidden again.
    await page.evaluate(() => document.getElementById('err').classList.remove('show'));
  }
  assert.deepEqual(sent[0], { method: 'POST', type: 'application/json', token, body: { username: 'admin', password: 'any-pass' } });
  assert.equal(sent.length, cases.length);

  // Success opens the kept page.
  reply = json(200, { ok: true });
  await page.route('**/admin.php', (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body: '<p>到了</p>' }));
  await page.locator('#form-login input[name=password]').fill('any-pass');
  await page.locator('#form-login .btn').click();
  await page.waitForURL(/\/admin\.php$/);
  assert.equal(await page.locator('p').textContent(), '到了');
  assert.deepEqual(errors, []);
});
