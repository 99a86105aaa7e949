// The scripts as the server gives them out: a script's header of what it takes from
// outside itself ("/* global a, b */") is for the checks only, and each part of a
// script folder, and each style that a server page writes into itself, is given out as
// it is written but for that header; a script that a page writes into itself is given
// out as tools/inline-js.mjs slims it, and whatever the markup calls is on the page.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { joinedKitNames, slimPage, slimScript } from '../../tools/inline-js.mjs';
import { scriptFolders } from '../../tools/web-scopes.mjs';
import { callAction, launchBrowser, repoRoot, startServer } from './helpers.mjs';
import { joinedFile, joinedFolder } from './script-parts.mjs';

const LIB = path.join(repoRoot, 'web/lib');
const HEADER = /^[ \t]*\/\* global [^*]*\*\/[ \t]*\n/m;
const ANY_HEADER = /^[ \t]*\/\* global /m;

test('the parts are served as written, without their headers', async () => {
  const server = await startServer();
  try {
    for (const folder of scriptFolders()) {
      const res = await fetch(`${server.url}/assets/${folder}.js`);
      assert.equal(res.status, 200, folder);
      const served = await res.text();
      assert.doesNotMatch(served, ANY_HEADER, folder);
      const dir = path.join(repoRoot, 'web', folder);
      for (const part of readdirSync(dir).filter((f) => f.endsWith('.js'))) {
        const text = readFileSync(path.join(dir, part), 'utf8');
        // A kit line is replaced by the modules' text.
        if (/@kit/.test(text)) continue;
        assert.ok(served.includes(`\n// ---- ${part}\n${text.replace(HEADER, '')}`), `${folder}/${part}`);
      }
    }
  } finally {
    await server.stop();
  }
});

test('no page or script of its own is served with its header', async () => {
  const server = await startServer();
  try {
    const paths = ['/app.html', '/cards.html', '/index.php?p=pub', '/assets/linediff.js', '/assets/richmd.js',
      '/assets/sandbox.js', '/assets/anno-anchor.js', '/assets/office-convert.js', '/assets/mindmap-core.js'];
    for (const p of paths) {
      const res = await fetch(server.url + p);
      assert.equal(res.status, 200, p);
      const text = await res.text();
      assert.doesNotMatch(text, ANY_HEADER, p);
      // The public square is its page with the inline scripts slimmed (and the assets' version).
      if (p === '/index.php?p=pub') {
        const page = slimPage(joinedFile('pub.html'), readFileSync(path.join(repoRoot, 'web/pub.html'), 'utf8'), LIB);
        assert.equal(text.replace(/\?v=\d+/g, ''), page);
      }
    }
  } finally {
    await server.stop();
  }
});

// A file of web/ as a page writes it in: a script slimmed, a style as written but for
// its kit lines, whose modules' text stands in their place (each piece is in the page).
function writtenIn(file) {
  const source = readFileSync(path.join(repoRoot, 'web', file), 'utf8');
  if (file.endsWith('.js')) return [slimScript(joinedFile(file), joinedKitNames(source, LIB))];
  return source.replace(HEADER, '').split(/^[ \t]*(?:\/\/|\/\*)[ \t]*@kit[^\n]*\n/m);
}

// The names that the markup's event handlers of the page call, each with whether the page
// defines it as a function.
async function handlerCalls(page) {
  return page.evaluate(() => {
    const calls = {};
    for (const node of document.querySelectorAll('*')) {
      for (const attr of node.attributes) {
        if (!attr.name.startsWith('on')) continue;
        for (const m of attr.value.matchAll(/(?<![\w$.])([A-Za-z_$][\w$]*)\s*\(/g)) {
          calls[m[1]] = new Function(`return typeof ${m[1]}`)() === 'function';
        }
      }
    }
    return calls;
  });
}

test('the server pages write in their scripts slimmed and their styles as written, without their headers', async () => {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const call = (action, body) => callAction(browser, server, action, body);
    // The install form calls the page's submitAuth.
    const tab = await browser.newPage();
    await tab.goto(server.url + '/index.php');
    assert.deepEqual(await handlerCalls(tab), { submitAuth: true });
    await call('install', { username: 'admin', password: 'secret-admin' });
    // A post with a contents box, and one that runs.
    const postOf = async (snippet) => {
      const { item } = await call('save', snippet);
      return '/post.php?slug=' + encodeURIComponent((await call('publish', { id: item.id })).item.pubSlug);
    };
    const post = await postOf({ title: '目录', lang: 'markdown', content: '## 一\n\n甲\n\n## 二\n\n乙\n\n## 三\n\n丙' });
    const runnable = await postOf({ title: '运行', lang: 'js', content: 'console.log(1);' });
    const req = browser.context.request;
    const { csrf } = await (await req.get(server.url + '/api.php?action=meta')).json();
    const text = async (reply) => {
      const res = await reply;
      assert.equal(res.status(), 200, res.url());
      return res.text();
    };
    const get = (address) => text(req.get(server.url + address));
    // Without a session, the login page.
    const login = await fetch(server.url + '/index.php');
    assert.equal(login.status, 200);
    const pages = {
      login: await login.text(),
      post: await get(post),
      runnable: await get(runnable),
      console: await get('/admin.php'),
      today: await get('/today.php'),
      summary: await get('/summary.php'),
      quick: await get('/quick.php'),
      saved: await text(req.post(server.url + '/quick.php', { form: { save: '1', csrf, title: '采集', text: '一段文字' } })),
      dictionary: await get('/dictionary.php'),
    };
    const WHERE = {
      'inline/login.css': 'login', 'inline/login.js': 'login', 'inline/post-comment.js': 'post',
      'inline/post-diagram.js': 'post', 'inline/post-run.js': 'runnable', 'inline/post-toc.js': 'post',
      'inline/theme-switch.js': ['post', 'console'], 'dash/console.css': 'console', 'dash/console.js': 'console',
      'dash/quick.css': 'quick', 'dash/quick.js': 'quick', 'dash/quick-saved.js': 'saved',
      'dash/summary.css': 'summary', 'dash/summary.js': 'summary', 'dash/today.css': 'today', 'dash/today.js': 'today',
    };
    // Where each file of the two folders is written in.
    const files = ['inline', 'dash'].flatMap((d) => readdirSync(path.join(repoRoot, 'web', d)).map((f) => d + '/' + f));
    assert.deepEqual(files.sort(), Object.keys(WHERE).sort());
    for (const [name, html] of Object.entries(pages)) assert.doesNotMatch(html, ANY_HEADER, name);
    for (const [file, names] of Object.entries(WHERE)) {
      const pieces = writtenIn(file);
      for (const name of [].concat(names)) {
        for (const piece of pieces) assert.ok(pages[name].includes(piece), `${file} in the ${name} page`);
      }
    }
    // The dictionary writes in its script folder, slimmed as one.
    const parts = readdirSync(path.join(repoRoot, 'web/dictionary')).filter((f) => f.endsWith('.js')).sort();
    const kit = new Set(parts.flatMap((f) => [...joinedKitNames(readFileSync(path.join(repoRoot, 'web/dictionary', f), 'utf8'), LIB)]));
    assert.ok(pages.dictionary.includes(slimScript(joinedFolder('dictionary'), kit)), 'the dictionary\'s script');
  } finally {
    await browser.close();
    await server.stop();
  }
});
