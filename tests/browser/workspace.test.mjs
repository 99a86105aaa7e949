// The workspace shell in a real browser against the real server: the snapshot, the
// address fragment, preferences that survive a reload, shortcuts, and the action
// client's handling of replies and of a lost session.
/* global EARLY_SNAPSHOT */
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { addSnippets, callAction, fixture, gotoWorkspace, screenshot } from './helpers.mjs';

const ADMIN = { username: 'admin', password: 'secret-admin' };

// Logged in as the administrator, with the workspace booted.
async function openWorkspace(t) {
  const f = await fixture(t);
  await callAction(f.browser, f.server, 'install', ADMIN);
  await gotoWorkspace(f);
  return f;
}

test('the workspace loads the snapshot and opens the article the address names', async (t) => {
  const { server, browser, page, errors } = await fixture(t);
  await callAction(browser, server, 'install', ADMIN);
  const ids = await addSnippets(browser, server, [
    { title: 'SQLite 索引笔记', group: '数据库 / SQLite', lang: 'sql', tags: ['db', '索引'], content: 'CREATE INDEX i ON t(a);' },
    { title: '部署脚本', group: '运维', lang: 'bash', tags: ['db'], content: '#!/bin/sh\necho 部署' },
    { title: '随手记', lang: 'markdown', content: '# 标题\n\n中文段落。' },
  ]);

  await gotoWorkspace({ page, server });
  const snap = await page.evaluate(() => ({
    ids: window.state.items.map((it) => it.id),
    attachments: window.state.items.map((it) => it.attachments),
    tags: window.state.tags,
    langs: window.state.langs,
    pending: window.state.pendingComments,
    open: window.state.activeId,
  }));
  assert.deepEqual([...snap.ids].sort(), [...ids].sort());
  assert.deepEqual(snap.attachments, [[], [], []]);
  assert.deepEqual(snap.tags, [{ name: 'db', count: 2 }, { name: '索引', count: 1 }]);
  assert.deepEqual(snap.langs.map((l) => l.name), ['bash', 'markdown', 'sql']);
  assert.equal(snap.pending, 0);
  assert.equal(snap.open, null);
  assert.ok(await page.locator('#uc-badge').isHidden());
  // The page had no token of its own: the snapshot's lets a change through.
  const change = await page.evaluate(() => window.api('token_new', {}).then((r) => r.token, (e) => e.message));
  assert.match(change, /^[0-9a-f]{28}$/);

  // The fragment at boot (none above): an existing id opens, anything else nothing.
  const atBoot = [
    { hash: 'ffffffffffffff', open: null },
    { hash: '%E0%A4%A', open: null },
    { hash: encodeURIComponent(ids[0]), open: ids[0] },
  ];
  for (const c of atBoot) {
    await page.goto('about:blank');
    await gotoWorkspace({ page, server }, '/index.php#' + c.hash);
    assert.equal(await page.evaluate(() => window.state.activeId), c.open, c.hash);
  }
  assert.equal(await page.locator('#snippet .snippet-title').innerText(), 'SQLite 索引笔记');
  await screenshot(page, 'workspace.png');
  assert.deepEqual(errors, []);
});

test('the chosen theme is applied at once and survives a reload', async (t) => {
  const { page, errors } = await openWorkspace(t);
  const look = () => page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    select: document.getElementById('theme-select').value,
    style: document.getElementById('hljs-css').getAttribute('href').split('?')[0],
    bg: getComputedStyle(document.documentElement).getPropertyValue('--bg-0').trim(),
    stored: localStorage.getItem('tarnwick.local.theme'),
  }));
  const want = (theme, style, bg) => ({
    theme, select: theme, style: `assets/vendor/highlight/styles/${style}.min.css`, bg, stored: theme,
  });
  // The light theme comes last, so that the reload below shows it kept.
  const themes = [
    want('ocean', 'atom-one-dark', '#0a1120'),
    want('contrast', 'atom-one-dark', '#000000'),
    want('terminal', 'atom-one-dark', '#0a0e14'),
    want('paper', 'github', '#f4eee1'),
  ];
  for (const w of themes) {
    await page.selectOption('#theme-select', w.theme);
    assert.deepEqual(await look(), w, w.theme);
  }
  await page.reload();
  await page.locator('#user-chip:not([hidden])').waitFor();
  assert.deepEqual(await look(), themes.at(-1), 'after reload');
  await screenshot(page, 'workspace-paper.png');

  // A stored name that is no theme falls back to the terminal theme.
  await page.evaluate(() => localStorage.setItem('tarnwick.local.theme', 'neon'));
  await page.reload();
  await page.locator('#user-chip:not([hidden])').waitFor();
  assert.equal((await look()).theme, 'terminal');
  assert.equal((await look()).stored, 'terminal');
  assert.deepEqual(errors, []);
});

test('keyboard shortcuts: the sidebar switch survives a reload, Escape and the search key', async (t) => {
  const { page, errors } = await openWorkspace(t);
  const side = () => page.evaluate(() => ({
    hidden: document.getElementById('main').classList.contains('no-side'),
    stored: localStorage.getItem('tarnwick.local.side'),
  }));
  const sidebarWidth = (w) => page.waitForFunction(
    (want) => document.querySelector('.sidebar').getBoundingClientRect().width === want, w);

  await page.keyboard.press('Control+b');
  assert.deepEqual(await side(), { hidden: true, stored: '1' });
  await sidebarWidth(0);
  await page.reload();
  await page.locator('#user-chip:not([hidden])').waitFor();
  assert.deepEqual(await side(), { hidden: true, stored: '1' });
  await page.keyboard.press('Control+Shift+B');
  assert.deepEqual(await side(), { hidden: false, stored: '0' });
  await sidebarWidth(300);
  await page.locator('#btn-side').click();
  assert.deepEqual(await side(), { hidden: true, stored: '1' });

  // Escape closes one dialog at a time, the table of contents before the account panel.
  await page.evaluate(() => ['modal-account', 'modal-toc'].forEach((id) => document.getElementById(id).classList.add('active')));
  const open = () => page.evaluate(() => [...document.querySelectorAll('.modal-backdrop.active')].map((m) => m.id));
  await page.keyboard.press('Escape');
  assert.deepEqual(await open(), ['modal-account']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await open(), []);

  // "/" goes to the search box, but types normally inside a field.
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
  await page.keyboard.press('/');
  assert.equal(await page.locator('#search').inputValue(), '/');
  assert.deepEqual(errors, []);
});

test('dialogs keep their widths, and the floating layers stack in their order', async (t) => {
  const { page, errors } = await openWorkspace(t);
  const widths = await page.evaluate(() => ['modal-new', 'modal-account', 'modal-comments', 'modal-pwd', 'modal-link', 'modal-att', 'modal-anno', 'anno-panel', 'modal-del', 'modal-clear']
    .map((id) => {
      const backdrop = document.getElementById(id);
      backdrop.classList.add('active');
      const width = backdrop.querySelector('.modal').getBoundingClientRect().width;
      backdrop.classList.remove('active');
      return [id, width];
    }));
  assert.deepEqual(widths, [['modal-new', 520], ['modal-account', 520], ['modal-comments', 520], ['modal-pwd', 520], ['modal-link', 520],
    ['modal-att', 520], ['modal-anno', 520], ['anno-panel', 520], ['modal-del', 440], ['modal-clear', 440]]);
  // Layers that only appear later are measured on a bare element of their class.
  const layers = await page.evaluate(() => ['btn-top', 'snippet-head', 'modal-backdrop', 'anno-fab', 'anno-pop', 'toast', 'star-pop', 'att-viewer', 'drop-overlay']
    .map((cls) => {
      const probe = document.createElement('div');
      probe.className = cls;
      document.body.appendChild(probe);
      const z = Number(getComputedStyle(probe).zIndex);
      probe.remove();
      return [cls, z];
    }));
  const drop = layers.pop();
  assert.deepEqual(layers, [['btn-top', 50], ['snippet-head', 60], ['modal-backdrop', 100], ['anno-fab', 120], ['anno-pop', 130],
    ['toast', 200], ['star-pop', 300], ['att-viewer', 420]]);
  assert.ok(drop[1] > 420, `drop hint at ${drop[1]}`);
  assert.deepEqual(errors, []);
});

test('the action client turns every kind of reply into a result or a message', async (t) => {
  const { page, errors } = await openWorkspace(t);
  const replies = {
    html401: { status: 401, contentType: 'text/html', body: '<html><body>401</body></html>' },
    html200: { status: 200, contentType: 'text/html', body: '<!DOCTYPE html><p>oops</p>' },
    failed: { status: 500, json: { ok: false, error: '数据库忙' } },
    bare502: { status: 502, json: {} },
    notOk: { status: 200, json: { ok: false } },
    empty: { status: 200, contentType: 'application/json', body: 'null' },
    token: { status: 200, json: { ok: true, csrf: 'fresh-token', n: 1 } },
    post: { status: 200, json: { ok: true } },
  };
  const seen = {};
  await page.route(/\/api\.php\?action=probe-/, (route) => {
    const req = route.request();
    const name = new URL(req.url()).searchParams.get('action').slice('probe-'.length);
    seen[name] = { method: req.method(), headers: req.headers(), body: req.postData() };
    const r = replies[name];
    return route.fulfill(r.json ? { status: r.status, json: r.json } : r);
  });
  const call = (name, body) => page.evaluate(([n, b]) => window.api('probe-' + n, b).then(
    (reply) => ({ reply }), (err) => ({ error: err.message })), [name, body]);

  const cases = [
    { name: 'html401', want: { error: '服务器响应异常' } },
    { name: 'html200', want: { error: '服务器响应异常' } },
    { name: 'failed', want: { error: '数据库忙' } },
    { name: 'bare502', want: { error: 'HTTP 502' } },
    { name: 'notOk', want: { error: 'HTTP 200' } },
    { name: 'empty', want: { error: 'HTTP 200' } },
    { name: 'token', want: { reply: { ok: true, csrf: 'fresh-token', n: 1 } } },
  ];
  for (const c of cases) assert.deepEqual(await call(c.name), c.want, c.name);
  assert.equal(seen.token.method, 'GET');
  assert.equal(seen.token.headers['x-csrf-token'], undefined);

  // The token of the last reply goes with the next change.
  assert.deepEqual(await call('post', { x: 1 }), { reply: { ok: true } });
  assert.equal(seen.post.method, 'POST');
  assert.equal(seen.post.headers['x-csrf-token'], 'fresh-token');
  assert.equal(seen.post.headers['content-type'], 'application/json');
  assert.equal(seen.post.body, '{"x":1}');

  // None of this left the page (the HTML 401 above is no reason to).
  assert.equal(new URL(page.url()).pathname, '/index.php');
  assert.deepEqual(errors, []);
});

test('a lost session leads back to the login page', async (t) => {
  const f = await fixture(t);
  const { server, browser, page, errors } = f;
  await callAction(browser, server, 'install', ADMIN);
  const cases = [
    // A read answers 401: the page goes to the login page's address.
    { what: 'read', call: "api('list')", message: '未登录', path: '/index.php' },
    // A change answers 419 (no session, so no token): the page reloads where it is.
    { what: 'change', call: "api('token_new', {})", message: '会话已过期', path: '/app.html' },
  ];
  for (const c of cases) {
    await callAction(browser, server, 'login', ADMIN);
    await gotoWorkspace(f, '/app.html');
    await browser.context.clearCookies();
    // The message is kept across the navigation that follows it.
    await page.evaluate(`void ${c.call}.catch((e) => sessionStorage.setItem('lost', e.message))`);
    await page.locator('#form-login.active').waitFor();
    assert.equal(await page.title(), 'tarnwick/local · 登录', c.what);
    assert.equal(new URL(page.url()).pathname, c.path, c.what);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('lost')), c.message, c.what);
  }
  assert.deepEqual(errors, []);
});

test('the snapshot asked for as the page starts is taken up only when it is this session\'s whole reply', async (t) => {
  const f = await fixture(t);
  const { server, browser, page, errors } = f;
  const OTHER = { username: 'other', password: 'secret-other' };
  await callAction(browser, server, 'install', ADMIN);
  await addSnippets(browser, server, [{ title: '管理员的', content: 'a' }]);
  await callAction(browser, server, 'register', OTHER);
  await addSnippets(browser, server, [{ title: '别人的', content: 'b' }]);

  // The page's scripts wait until the early reply is in and `between` has run, as when
  // the libraries take long; `early` stands in for the reply the early request gets.
  const lists = [];
  page.on('request', (r) => { if (r.url().includes('action=list')) lists.push(r); });
  const cases = [
    { what: 'nothing meanwhile', titles: ['管理员的'], asked: 1 },
    { what: 'another user logs in meanwhile', between: () => callAction(browser, server, 'login', OTHER), titles: ['别人的'], asked: 2 },
    { what: 'a logout meanwhile', between: () => callAction(browser, server, 'logout', {}), loginPage: true, asked: 2 },
    { what: 'a reply that is no JSON', early: (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>oops</p>' }), titles: ['管理员的'], asked: 2 },
    { what: 'a 401 the session no longer gives', early: (route) => route.fulfill({ status: 401, json: { ok: false, error: '未登录' } }), titles: ['管理员的'], asked: 2 },
    { what: 'a failed reply', early: (route) => route.fulfill({ status: 500, json: { ok: false, error: '忙' } }), titles: ['管理员的'], asked: 2 },
    { what: 'no reply', early: (route) => route.abort(), titles: ['管理员的'], asked: 2 },
  ];
  for (const c of cases) {
    await callAction(browser, server, 'login', ADMIN);
    await page.goto('about:blank');
    await page.unrouteAll();
    lists.length = 0;
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(/\/assets\/app\.js/, async (route) => { await held; await route.continue(); });
    let firstList = true;
    await page.route(/action=list/, (route) => {
      const early = firstList && c.early;
      firstList = false;
      return early ? early(route) : route.continue();
    });
    const earlyDone = new Promise((resolve) => {
      const done = (r) => { if (r.url().includes('action=list')) resolve(); };
      page.on('requestfinished', done);
      page.on('requestfailed', done);
    });
    await page.goto(server.url + '/app.html', { waitUntil: 'commit' });
    // The request left while the page's scripts were still held.
    await earlyDone;
    assert.equal(lists.length, 1, c.what);
    await c.between?.();
    release();
    if (c.loginPage) {
      await page.locator('#form-login.active').waitFor();
      assert.equal(new URL(page.url()).pathname, '/index.php', c.what);
    } else {
      await page.locator('#user-chip:not([hidden])').waitFor();
      assert.deepEqual(await page.evaluate(() => window.state.items.map((it) => it.title)), c.titles, c.what);
      // The token in use is the session's own: a change goes through.
      assert.match(await page.evaluate(() => window.api('token_new', {}).then((r) => r.token)), /^[0-9a-f]{28}$/, c.what);
      // The page keeps its early request, but not the reply in it.
      assert.equal(await page.evaluate(() => EARLY_SNAPSHOT.then((e) => e && e.data)), null, c.what);
    }
    assert.equal(lists.length, c.asked, c.what);
  }

  // The early request goes as the client's own would: the same address, method and headers.
  await callAction(browser, server, 'login', ADMIN);
  await page.unrouteAll();
  lists.length = 0;
  await gotoWorkspace(f, '/app.html');
  await page.evaluate(() => window.api('list'));
  assert.equal(lists.length, 2);
  const [early, own] = await Promise.all(lists.map(async (r) => [r.url(), r.method(), r.postData(), await r.allHeaders()]));
  assert.deepEqual(early, own);
  assert.ok(early[3].cookie, 'the session cookie goes with it');
  assert.deepEqual(errors, []);
});

// The workspace booted anew with the zone switch of the account panel stored as given
// ("1": the browser's zone; null: the server's).
async function bootShowingZone(f, tzlocal) {
  await gotoWorkspace(f);
  await f.page.evaluate((v) => {
    if (v === null) localStorage.removeItem('tarnwick.local.tzlocal');
    else localStorage.setItem('tarnwick.local.tzlocal', v);
  }, tzlocal);
  await gotoWorkspace(f);
}

test('times show in the server\'s zone, or in the browser\'s once switched to it', async (t) => {
  const f = await fixture(t, { TZ: 'UTC' }, { timezoneId: 'Asia/Shanghai' });
  await callAction(f.browser, f.server, 'install', ADMIN);
  // 1700000000 is 2023-11-14 22:13:20 UTC; 1699920300 five past midnight UTC that day,
  // 1700004600 half past eleven at night UTC; the browser's zone is eight hours ahead.
  const values = [
    1700000000, '1700000000', 1700000000000, '1700000000000', '2023-11-14T22:13:20.000Z',
    '2023-11-14 22:13:20', 1699920300, 1700004600, '', null, 'not a time',
  ];
  const cases = [
    {
      tzlocal: null,
      want: [
        '2023-11-14 22:13', '2023-11-14 22:13', '2023-11-14 22:13', '2023-11-14 22:13', '2023-11-14 22:13',
        '2023-11-14 14:13', '2023-11-14 00:05', '2023-11-14 23:30', '--', '--', '--',
      ],
    },
    {
      tzlocal: '1',
      want: [
        '2023-11-15 06:13', '2023-11-15 06:13', '2023-11-15 06:13', '2023-11-15 06:13', '2023-11-15 06:13',
        '2023-11-14 22:13', '2023-11-14 08:05', '2023-11-15 07:30', '--', '--', '--',
      ],
    },
  ];
  for (const c of cases) {
    await bootShowingZone(f, c.tzlocal);
    const got = await f.page.evaluate((list) => list.map((v) => window.fmtFull(v)), values);
    assert.deepEqual(got, c.want, `tzlocal ${c.tzlocal}`);
  }
  assert.deepEqual(f.errors, []);
});

test('the rows\' dates fall on the days of the zone shown, also where its offset changes', async (t) => {
  const f = await fixture(t, { TZ: 'Europe/Berlin' }, { timezoneId: 'Asia/Kathmandu' });
  await callAction(f.browser, f.server, 'install', ADMIN);
  // Each instant with its day: the last and first moments of days around the changes to
  // summer time and back in the server's zone (at 01:00 UTC, so that the day of the change
  // ends under another offset than it began), a time before the zone's offset was whole
  // hours, and a day in the browser's zone, whose offset has a quarter of an hour.
  const zones = [
    { tzlocal: null, days: [
      ['2024-03-30T22:59:59.999Z', '2024-03-30'], ['2024-03-30T23:00:00.000Z', '2024-03-31'], ['2024-03-31T21:59:59.999Z', '2024-03-31'],
      ['2024-03-31T22:00:00.000Z', '2024-04-01'], ['2024-10-26T21:59:59.999Z', '2024-10-26'], ['2024-10-26T22:00:00.000Z', '2024-10-27'],
      ['2024-10-27T22:59:59.999Z', '2024-10-27'], ['2024-10-27T23:00:00.000Z', '2024-10-28'], ['1893-03-31T23:10:00.000Z', '1893-04-01'],
    ] },
    { tzlocal: '1', days: [['2024-06-01T18:14:59.999Z', '2024-06-01'], ['2024-06-01T18:15:00.000Z', '2024-06-02']] },
  ];
  const times = [...new Set(zones.flatMap((z) => z.days.map((d) => d[0])))];
  const items = times.map((at, i) => ({ id: 'da' + String(i).padStart(4, '0'), title: 'd' + i, content: '', createdAt: at, updatedAt: at }));
  await callAction(f.browser, f.server, 'import', { items });
  for (const z of zones) {
    await bootShowingZone(f, z.tzlocal);
    const shown = await f.page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('#groups .project'))
      .map((r) => [r.dataset.id, r.querySelector('.p-time').textContent])));
    const got = z.days.map(([at]) => [at, shown[items[times.indexOf(at)].id]]);
    assert.deepEqual(got, z.days, `tzlocal ${z.tzlocal}`);
  }
  assert.deepEqual(f.errors, []);
});

test('a browser storage that refuses leaves every preference at its default', async (t) => {
  const f = await fixture(t);
  await callAction(f.browser, f.server, 'install', ADMIN);
  // As with site data blocked: touching localStorage at all throws.
  await f.page.addInitScript(() => {
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get() { throw new DOMException('The access is denied for this document.', 'SecurityError'); },
    });
  });
  await gotoWorkspace(f);
  const look = () => f.page.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    style: document.getElementById('hljs-css').getAttribute('href').split('?')[0],
    sideHidden: document.getElementById('main').classList.contains('no-side'),
  }));
  assert.deepEqual(await look(), {
    theme: 'terminal', style: 'assets/vendor/highlight/styles/atom-one-dark.min.css', sideHidden: false,
  });
  // The switches still work for this page; nothing is kept.
  await f.page.selectOption('#theme-select', 'paper');
  await f.page.keyboard.press('Control+b');
  assert.deepEqual(await look(), {
    theme: 'paper', style: 'assets/vendor/highlight/styles/github.min.css', sideHidden: true,
  });
  await f.page.reload();
  await f.page.locator('#user-chip:not([hidden])').waitFor();
  assert.equal((await look()).theme, 'terminal');
  assert.deepEqual(f.errors, []);
});
