// Shared set-up of the browser tests: the real server on a free port with its own
// data directory, and a headless Chromium that may reach nothing but that server.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const screenshotDir = path.join(repoRoot, 'build', 'screenshots');

const CHROMIUM = process.env.CHROMIUM_BIN || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
];

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Resolves once the child itself says it listens: a connect alone could reach
// another test's server that took the same port first.
function waitForBanner(child, output, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const attempt = () => {
      if (/数据目录:/.test(output())) return resolve();
      if (child.exitCode !== null) return reject(new Error(`server exited with ${child.exitCode}`));
      if (Date.now() > deadline) return reject(new Error('server did not start listening'));
      setTimeout(attempt, 20);
    };
    attempt();
  });
}

// Starts TARNWICK_BIN; env adds to (or, with undefined values, removes from) its environment.
export async function startServer(env = {}) {
  const bin = process.env.TARNWICK_BIN;
  if (!bin) throw new Error('TARNWICK_BIN names the server binary to test');
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-browser-'));
  const childEnv = { ...process.env, TARNWICK_DATA_DIR: dataDir, ASAN_OPTIONS: 'detect_leaks=0' };
  delete childEnv.TARNWICK_AUTOLOGIN_UID;
  delete childEnv.TARNWICK_ALLOW_REG;
  delete childEnv.TARNWICK_UPLOAD_DIR;
  for (const [k, v] of Object.entries(env)) {
    if (v === undefined) delete childEnv[k];
    else childEnv[k] = v;
  }
  // The free port may be taken by another test between the probe and the server's
  // listen; the server then ends at once and another port is tried.
  let child;
  let port;
  let log = '';
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    log = '';
    child = spawn(bin, ['-port', String(port)], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => { log += d; });
    child.stderr.on('data', (d) => { log += d; });
    try {
      await waitForBanner(child, () => log, 15000);
      break;
    } catch (err) {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        process.kill(child.pid, 'SIGKILL');
        await gone;
      }
      if (attempt < 3 && /server exited/.test(err.message)) continue;
      rmSync(dataDir, { recursive: true, force: true });
      throw new Error(`${err.message}\n${log}`);
    }
  }
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    port,
    dataDir,
    log: () => log,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) {
        // A server that died during the tests explains the failures that follow.
        console.error(`the server had ended by itself (${child.exitCode ?? child.signalCode}):\n${log.slice(-20000)}`);
      } else {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        process.kill(child.pid, 'SIGTERM');
        await gone;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A fresh headless browser context; requests to any host but 127.0.0.1 are aborted.
// `options` adds to the context's options (a `timezoneId`, say); `hosts` lists foreign
// names that resolve to 127.0.0.1 and may be reached, as a rebinding name server gives them.
// With `direct` no request passes through the test, so the browser keeps its cache as a
// user's does (a benchmark's loads); names of other hosts then do not resolve instead.
export async function launchBrowser({ hosts = [], direct = false, ...options } = {}) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-chromium-'));
  const resolve = direct ? 'MAP * ~NOTFOUND, EXCLUDE 127.0.0.1' : hosts.map((h) => `MAP ${h} 127.0.0.1`).join(', ');
  const reachable = new Set(['127.0.0.1', ...hosts]);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: resolve ? [...CHROMIUM_ARGS, `--host-resolver-rules=${resolve}`] : CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
    locale: 'zh-CN',
    ...options,
  });
  if (!direct) {
    await context.route('**/*', (route) => {
      const { protocol, hostname } = new URL(route.request().url());
      if ((protocol === 'http:' || protocol === 'https:') && reachable.has(hostname)) return route.continue();
      if (protocol === 'data:' || protocol === 'blob:') return route.continue();
      return route.abort('blockedbyclient');
    });
  }
  return {
    context,
    async newPage() {
      const existing = context.pages();
      return existing.length === 1 && existing[0].url() === 'about:blank' ? existing[0] : context.newPage();
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One test's own server (with its own data directory) and browser, both gone when the
// test ends. `errors` collects uncaught exceptions of the page's scripts.
export async function fixture(t, env = {}, browserOptions = {}) {
  const server = await startServer(env);
  let browser = null;
  t.after(async () => {
    await browser?.close();
    await server.stop();
  });
  browser = await launchBrowser(browserOptions);
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('dialog', (dialog) => {
    errors.push(`unexpected dialog: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  return { server, browser, page, errors };
}

// One server and browser for all the tests of a file: started before the first
// test, then `setUp(shared)` runs; gone after the last. The returned object holds
// them once started.
export function sharedFixture(setUp) {
  const shared = { server: null, browser: null };
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
    await setUp?.(shared);
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.stop();
  });
  return shared;
}

// Calls an action with the browser's session, the way the page does (token from meta).
export async function callAction(browser, server, action, body) {
  const req = browser.context.request;
  const meta = await (await req.get(`${server.url}/api.php?action=meta`)).json();
  const res = await req.post(`${server.url}/api.php?action=${action}`, {
    headers: { 'X-CSRF-Token': meta.csrf },
    data: body,
  });
  const reply = await res.json();
  if (!reply.ok) throw new Error(`${action}: ${res.status()} ${reply.error}`);
  return reply;
}

// Saves snippets for the logged-in user; returns their ids.
export async function addSnippets(browser, server, snippets) {
  const ids = [];
  for (const s of snippets) ids.push((await callAction(browser, server, 'save', s)).item.id);
  return ids;
}

// The workspace page loads large libraries; on a machine busy with other builds its
// boot can take longer than the default wait of 30 s.
const BOOT_TIMEOUT_MS = 90000;

// Fills one of the login page's forms and sends it; resolves once the workspace has
// booted (its user chip shows) or, with `expectError`, once the error box shows.
export async function submitAuth(page, formId, username, password, { expectError = false } = {}) {
  const form = page.locator(`#${formId}`);
  await form.locator('input[name=username]').fill(username);
  await form.locator('input[name=password]').fill(password);
  await form.locator('.btn').click();
  await page.locator(expectError ? '#err.show' : '#user-chip:not([hidden])').waitFor({ timeout: BOOT_TIMEOUT_MS });
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, name);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// A page with nothing but the given assets, under the server's origin: the
// scripts come from the server, the empty document from the test.
export async function assetPage(browser, server, assets = []) {
  const page = await browser.newPage();
  await page.route(server.url + '/blank.html', (route) => route.fulfill({
    contentType: 'text/html; charset=utf-8',
    body: '<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"></head><body></body></html>',
  }));
  await page.goto(server.url + '/blank.html');
  for (const asset of assets) {
    if (asset.endsWith('.css')) await page.addStyleTag({ url: '/assets/' + asset });
    else await page.addScriptTag({ url: '/assets/' + asset });
  }
  return page;
}

// Loads a workspace page from the server (the address names it, and may name an
// article after "#") and waits until it has booted with the user's snapshot.
export async function gotoWorkspace({ page, server }, address = '/index.php') {
  await page.goto(server.url + address, { timeout: BOOT_TIMEOUT_MS });
  try {
    await page.locator('#user-chip:not([hidden])').waitFor({ timeout: BOOT_TIMEOUT_MS });
  } catch (err) {
    // What the page got to, and whether the server still answers, tell a slow boot from a broken one.
    const seen = await page.evaluate(() => ({ url: location.href, ready: document.readyState, booted: !!window.state }))
      .catch((e) => 'page: ' + e.message);
    const answer = await fetch(server.url + '/api.php?action=meta', { signal: AbortSignal.timeout(10000) })
      .then((r) => r.status, (e) => e.message);
    err.message += `\npage: ${JSON.stringify(seen)}; server: ${answer}`;
    throw err;
  }
}

// Opens an article the way links into the workspace do: by the address fragment.
export async function openArticle(page, id) {
  await page.evaluate((hash) => { location.hash = hash; }, '#' + encodeURIComponent(id));
  await page.waitForFunction((want) => window.state.activeId === want, id);
}

// An action client outside the browser with a session of its own (its cookie kept
// from every reply), so a test can act as another person than the page's visitor.
export function apiClient(server) {
  let cookie = '';
  let csrf = '';
  async function send(method, action, body) {
    const headers = { 'X-CSRF-Token': csrf };
    if (cookie) headers.Cookie = cookie;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const res = await fetch(`${server.url}/api.php?action=${action}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    for (const c of res.headers.getSetCookie()) cookie = c.split(';')[0];
    const reply = await res.json();
    if (reply.csrf) csrf = reply.csrf;
    return { status: res.status, reply };
  }
  return {
    // The reply of a GET or POST; throws unless it is ok.
    async call(action, body) {
      if (!csrf) await send('GET', 'meta');
      const before = cookie;
      const { status, reply } = await send(body === undefined ? 'GET' : 'POST', action, body);
      if (!reply.ok) throw new Error(`${action}: ${status} ${reply.error}`);
      // A login renamed the session and gave it a new token, which the next page shows.
      if (cookie !== before && !reply.csrf) csrf = '';
      return reply;
    },
  };
}

// One server, browser and workspace page for all the tests of a file: the account is
// installed, `snippets` (name -> save body) are saved, `prepare(shared)` runs, then the
// page loads once (after `beforeLoad(page)`, which may set its clock, say). `ids` maps
// each name to its snippet's id; `errors` collects the page's uncaught exceptions.
export function workspaceFixture({ username, password, snippets = {}, prepare, beforeLoad }) {
  const fx = { ids: {}, errors: [], page: null };
  fx.shared = sharedFixture(async (shared) => {
    const { browser, server } = shared;
    await callAction(browser, server, 'install', { username, password });
    const names = Object.keys(snippets);
    const saved = await addSnippets(browser, server, names.map((k) => snippets[k]));
    names.forEach((k, i) => { fx.ids[k] = saved[i]; });
    await prepare?.(shared);
    fx.page = await browser.newPage();
    fx.page.on('pageerror', (err) => fx.errors.push(err.message));
    await beforeLoad?.(fx.page);
    await gotoWorkspace({ page: fx.page, server }, '/app.html');
  });
  return fx;
}

// The snippet as the server keeps it, or null.
export async function storedSnippet(browser, server, id) {
  const snap = await (await browser.context.request.get(`${server.url}/api.php?action=list`)).json();
  return snap.items.find((it) => it.id === id) || null;
}

// Resolves once the page's toast has shown the text (or a match of the pattern). The
// toast fades after 1.6 s, perhaps before a loaded machine looks, so its text is what
// counts; it is emptied and hidden then, so that the same message later must be shown
// anew and a screenshot taken next shows no empty toast.
export async function toastShows(page, text) {
  await page.locator('#toast', { hasText: text }).waitFor({ state: 'attached' });
  await page.evaluate(() => {
    const box = document.getElementById('toast');
    box.textContent = '';
    box.classList.remove('show');
  });
}

// Leaves a shared workspace page as the next test expects it: no stand-in replies,
// no open dialog, no edit mode.
export async function resetWorkspacePage(page) {
  await page.unrouteAll();
  await page.evaluate(() => {
    document.querySelectorAll('.modal-backdrop.active').forEach((m) => m.classList.remove('active'));
    if (window.state.editingId) document.getElementById('btn-cancel').click();
  });
}
