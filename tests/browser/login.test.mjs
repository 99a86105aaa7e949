import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchBrowser, screenshot, startServer } from './helpers.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a fresh install opens on the install form', async () => {
  const page = await browser.newPage();
  const res = await page.goto(server.url + '/');
  assert.equal(res.status(), 200);
  assert.equal(new URL(page.url()).pathname, '/index.php');
  assert.equal(await page.title(), 'tarnwick/local · 安装');
  assert.ok(await page.locator('#form-install').isVisible());
  assert.ok(!(await page.locator('#form-login').isVisible()));
  assert.ok(!(await page.locator('#err').isVisible()));
  await screenshot(page, 'login.png');
});
