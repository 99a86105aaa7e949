// Every page at a phone's size (390 × 844): the page does not scroll sideways, no part of it
// runs past the screen's right edge or scrolls sideways inside the page, with ordinary data
// and with titles, groups, tags and notes made of one long unbroken word. Code blocks keep
// their own sideways scrolling: their lines are the user's.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { addSnippets, callAction, sharedFixture, storedSnippet } from './helpers.mjs';

const WIDTH = 390;
const LONG = 'x'.repeat(120);
const ids = {};
let slug = '';
// The long article as stored (its group as the server cut it).
let kept = null;

const shared = sharedFixture(async ({ browser, server }) => {
  await callAction(browser, server, 'install', { username: 'phone', password: 'phone-pass' });
  [ids.long, ids.short] = await addSnippets(browser, server, [
    {
      title: '缓存的写法' + LONG, group: '后端' + LONG + ' / 缓存' + LONG, lang: 'markdown', tags: ['备忘' + LONG.slice(0, 30)],
      content: '# 标题\n\n正文一段' + LONG + '\n\n## 二\n\n```js\nconst a = "' + 'y'.repeat(200) + '";\n```',
    },
    { title: '短的', group: '后端', lang: 'javascript', content: 'let x = 1;' },
  ]);
  await callAction(browser, server, 'todo_set', { id: ids.long, status: 'todo', due: '2020-01-01' });
  await callAction(browser, server, 'todo_set', { id: ids.short, status: 'doing', due: '' });
  await callAction(browser, server, 'note', { id: ids.long, note: '备注' + LONG });
  await callAction(browser, server, 'anno_save', { snippetId: ids.long, kind: 'line', lineNo: 1, note: '批注' + LONG });
  slug = (await callAction(browser, server, 'publish', { id: ids.long })).item.pubSlug;
  kept = await storedSnippet(browser, server, ids.long);
});

// What runs past the screen: the document's width, the elements cut by the screen's right
// edge (beyond it, or clipped by a box that ends there; a box that clips them short of the
// edge is the page's own design) and the boxes that scroll sideways. Code blocks aside.
function pastTheScreen() {
  const width = document.documentElement.clientWidth;
  const name = (e) => (e.id ? '#' + e.id : e.tagName.toLowerCase() + (e.classList.length ? '.' + [...e.classList].join('.') : ''));
  const cut = [];
  const sideways = [];
  for (const e of document.querySelectorAll('body *')) {
    if (e.closest('pre')) continue;
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    if (!r.width || style.visibility === 'hidden') continue;
    let clip = Infinity;
    for (let a = e.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).overflowX !== 'visible') clip = Math.min(clip, a.getBoundingClientRect().right);
    }
    if (Math.min(r.right, clip) > width + 0.5 || (r.right > clip + 0.5 && clip >= width - 0.5)) cut.push(name(e) + ' ends at ' + Math.round(r.right));
    if (/auto|scroll/.test(style.overflowX) && e.scrollWidth > e.clientWidth + 1) sideways.push(name(e) + ' ' + e.clientWidth + '/' + e.scrollWidth);
  }
  return { width: document.documentElement.scrollWidth, cut: cut.slice(0, 3), sideways: sideways.slice(0, 3) };
}

// [what, address, what shows once it is drawn, what the user does then]
const PAGES = [
  ['the workspace', () => '/index.php', '#groups .project'],
  ['the workspace with an article open', () => '/index.php#' + ids.long, '#snippet .snippet-title'],
  ['the workspace editing an article', () => '/index.php#' + ids.long, '#snippet .snippet-title', async (page) => {
    // The list lies over the article on a phone; its button is pressed as a script would.
    await page.locator('#snippet [data-act="edit"]').first().evaluate((b) => b.click());
    await page.locator('#ed-title').waitFor();
  }],
  ['the board', () => '/index.php?p=cards', '.card'],
  ['today', () => '/today.php', '.td'],
  ['the timeline', () => '/summary.php', '.ev'],
  ['the dictionary', () => '/dictionary.php', '#tree .f'],
  ['the dictionary reading an article', () => '/dictionary.php?id=' + ids.long, '.doc-title'],
  ['the dictionary\'s notes', () => '/dictionary.php?v=note', '.fc'],
  ['the dictionary\'s annotations', () => '/dictionary.php?v=anno', '.fc'],
  ['the dictionary\'s search', () => '/dictionary.php?q=x', '.hit'],
  ['the mind map', () => '/mindmap.php', '#nodes .mm-root'],
  ['the export console', () => '/admin.php', '#ad-go'],
  ['the quick capture', () => '/quick.php', '#qf'],
  ['the blog', () => '/blog.php', '.card-list .card'],
  ['the square', () => '/index.php?p=pub', '.card-list .card'],
  ['a published post', () => '/post.php?slug=' + slug, 'article h1'],
  ['the topics', () => '/topic.php', 'main h1'],
  ['a group\'s posts', () => '/topic.php?g=' + encodeURIComponent(kept.group), '.card-list .card'],
  ['a tag\'s posts', () => '/topic.php?tag=' + encodeURIComponent(kept.tags[0]), '.card-list .card'],
];

test('each page fits a phone\'s width, long unbroken names included', async () => {
  const page = await shared.browser.newPage();
  await page.setViewportSize({ width: WIDTH, height: 844 });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  const found = {};
  for (const [what, address, ready, act] of PAGES) {
    await page.goto(shared.server.url + address());
    await page.locator(ready).first().waitFor();
    if (act) await act(page);
    // Fonts and late layout settle before measuring.
    await page.evaluate(() => document.fonts.ready.then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))));
    const seen = await page.evaluate(pastTheScreen);
    if (seen.width > WIDTH || seen.cut.length || seen.sideways.length) {
      found[what] = `${seen.width} px wide; cut: ${seen.cut.join(', ')}; scrolls sideways: ${seen.sideways.join(', ')}`;
    }
  }
  assert.deepEqual(found, {});
  assert.deepEqual(errors, []);
});
