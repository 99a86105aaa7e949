// The one theme switch of the public pages, the console and the dashboards: what each
// button shows, the system's preference followed while no choice is kept, a click kept
// under the page's key, and the kept choice applied before the next load is drawn.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { callAction, sharedFixture } from './helpers.mjs';

// The browser is logged in as the administrator, who has published one post.
const shared = sharedFixture(async ({ server, browser }) => {
  await callAction(browser, server, 'install', { username: 'admin', password: 'secret-admin' });
  const { item } = await callAction(browser, server, 'save', { title: '主题', lang: 'markdown', tags: ['主题'], content: '## 一\n\n二' });
  shared.slug = (await callAction(browser, server, 'publish', { id: item.id })).item.pubSlug;
});

// What shows the theme on each kind of page, read as "light" or "dark".
const glyph = () => ({ '◑': 'light', '◐': 'dark' })[document.getElementById('theme-btn').textContent];
const label = () => {
  const txt = document.getElementById('theme-txt').textContent;
  const title = document.getElementById('theme-btn').title;
  if (txt === '亮色' && title === '当前亮色，点击切到深色') return 'light';
  if (txt === '深色' && title === '当前深色，点击切到亮色') return 'dark';
  return txt + ' / ' + title;
};
const colors = () => {
  const el = document.querySelector('[data-colors]');
  const [dark, light] = el.dataset.colors.split('|');
  const probe = (c) => { const s = document.createElement('span'); s.style.color = c; return s.style.color; };
  return el.style.color === probe(light) ? 'light' : el.style.color === probe(dark) ? 'dark' : el.style.color;
};

const PAGES = [
  // address, storage key, what shows the theme
  ['/blog.php', 'theme', glyph],
  ['/post.php?slug=SLUG', 'theme', glyph],
  ['/admin.php', 'theme', glyph],
  ['/today.php', 'tarnwick.dict.theme', label],
  ['/dictionary.php', 'tarnwick.dict.theme', label],
  ['/mindmap.php', 'tarnwick.dict.theme', label],
  ['/summary.php', 'summary.theme', colors],
];

for (const [address, key, shown] of PAGES) {
  test(`the theme switch of ${address}`, async () => {
    const page = await shared.browser.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    try {
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.goto(shared.server.url + address.replace('SLUG', shared.slug));
      await page.evaluate((k) => localStorage.removeItem(k), key);
      await page.reload();
      const state = async () => [await page.evaluate(shown),
        ...await page.evaluate((k) => [document.documentElement.getAttribute('data-theme'), localStorage.getItem(k)], key)];
      const showing = (want) => page.waitForFunction(`(${shown})() === ${JSON.stringify(want)}`);

      // Nothing kept: the system's preference, followed when it changes.
      assert.deepEqual(await state(), ['dark', null, null]);
      await page.emulateMedia({ colorScheme: 'light' });
      await showing('light');
      assert.deepEqual(await state(), ['light', null, null]);

      // A click chooses the other theme and keeps it under the page's key.
      await page.locator('#theme-btn').click();
      assert.deepEqual(await state(), ['dark', 'dark', 'dark']);
      await page.locator('#theme-btn').click();
      assert.deepEqual(await state(), ['light', 'light', 'light']);
      // A kept choice holds against the system.
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
      assert.deepEqual(await state(), ['light', 'light', 'light']);

      // The next load starts in the kept theme.
      await page.reload();
      assert.deepEqual(await state(), ['light', 'light', 'light']);
      await page.evaluate((k) => localStorage.removeItem(k), key);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
}
