// Our own markup as the validators and the screen readers read it: a link has an address
// when it names a target, every form control shown has a name; and the export console's
// result, which comes below its forms, is brought into view when it arrives.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { addSnippets, callAction, fixture } from './helpers.mjs';

const ADMIN = { username: 'admin', password: 'secret-pass-1' };

// The links that name a target, a relation and so on without an address, and the form
// controls shown with no name (a label, aria-label or -labelledby, a title, a placeholder).
function unnamed() {
  const found = [];
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '');
  for (const a of document.querySelectorAll('a:not([href])')) {
    const given = ['target', 'rel', 'download', 'ping', 'hreflang', 'type', 'referrerpolicy'].filter((k) => a.hasAttribute(k));
    if (given.length) found.push(name(a) + ' has ' + given.join(', ') + ' but no href');
  }
  for (const c of document.querySelectorAll('select, textarea, input')) {
    if (['hidden', 'submit', 'button', 'reset', 'image'].includes(c.type) || !c.checkVisibility()) continue;
    const by = (c.getAttribute('aria-labelledby') || '').split(/\s+/).map((id) => document.getElementById(id)?.textContent || '');
    const names = [c.getAttribute('aria-label'), ...by, ...[...c.labels].map((l) => l.textContent), c.title, c.placeholder];
    if (!names.some((n) => n && n.trim())) found.push(name(c) + ' has no name');
  }
  return found;
}

test('links that open elsewhere have an address and every control shown has a name, on every page', async (t) => {
  const { server, browser, page, errors } = await fixture(t);
  await callAction(browser, server, 'install', ADMIN);
  const [id] = await addSnippets(browser, server, [{ title: '缓存', group: '后端 / 缓存', lang: 'markdown', tags: ['备忘'], content: '# 一\n\n正文' }]);
  const slug = (await callAction(browser, server, 'publish', { id })).item.pubSlug;
  // [what, address, what shows once it is drawn, what the user does then]
  const states = [
    ['the workspace', '/index.php#' + id, '#snippet .snippet-title'],
    // Sorted by a time, the list shows the select of the groups it sorts.
    ['the workspace sorted by time', '/index.php', '#groups .project', (p) => p.locator('#sort-select').selectOption('created')],
    ['the editor', '/index.php#' + id, '#snippet .snippet-title', async (p) => {
      await p.locator('#snippet [data-act="edit"]').first().click();
      await p.locator('#ed-content').waitFor();
    }],
    ['the board', '/index.php?p=cards', '.card'],
    ['the mind map', '/mindmap.php', '#nodes .mm-root'],
    ['the dictionary', '/dictionary.php?id=' + id, '.doc-title'],
    ['today', '/today.php', '.hero'],
    ['the timeline', '/summary.php', '.ev'],
    ['the quick capture', '/quick.php', '#qf'],
    ['the export console', '/admin.php', '#ad-go'],
    ['the blog', '/blog.php', '.card-list .card'],
    ['a post', '/post.php?slug=' + slug, 'article h1'],
  ];
  const found = {};
  for (const [what, address, ready, act] of states) {
    await page.goto(server.url + address);
    await page.locator(ready).first().waitFor();
    if (act) await act(page);
    const faults = await page.evaluate(unnamed);
    if (faults.length) found[what] = faults;
  }
  assert.deepEqual(found, {});
  assert.deepEqual(errors, []);
});

// Where the export's result lies against the window: under the top bar and above the
// window's bottom edge, or not.
const resultShown = (page) => page.evaluate(() => {
  const box = document.querySelector('.ad-status').getBoundingClientRect();
  return box.top >= document.querySelector('.post-top').getBoundingClientRect().bottom && box.bottom <= window.innerHeight;
});

test('the export console brings the result of an export into view, on a phone and on a desktop', async (t) => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-console-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  // The export tool is a stand-in that prints its command line.
  const { server, browser, page, errors } = await fixture(t, { TARNWICK_ROOT: root, PHP_BINARY: '/bin/echo' });
  await callAction(browser, server, 'install', ADMIN);
  for (const [width, height] of [[390, 844], [1280, 800]]) {
    await page.setViewportSize({ width, height });
    // Without a result the page stays at its top.
    await page.goto(server.url + '/admin.php');
    assert.equal(await page.evaluate(() => window.scrollY), 0, `${width} px: scrolled with no result`);
    await page.locator('#ad-go').click();
    await page.locator('.ad-tag.ok').waitFor();
    assert.ok(await resultShown(page), `${width} px: the result is out of view`);
  }
  assert.deepEqual(errors, []);
});
