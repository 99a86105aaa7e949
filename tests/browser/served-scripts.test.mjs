// The scripts as the server gives them out: a script's header of what it takes from
// outside itself ("/* global a, b */") is for the checks only, and each part of a
// script folder, and each script or style that a server page writes into itself, is
// given out as it is written but for that header.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { scriptFolders } from '../../tools/web-scopes.mjs';
import { callAction, launchBrowser, repoRoot, startServer } from './helpers.mjs';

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
      assert.doesNotMatch(await res.text(), ANY_HEADER, p);
    }
  } finally {
    await server.stop();
  }
});

test('the server pages write in their scripts and styles as written, without their headers', async () => {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const call = (action, body) => callAction(browser, server, action, body);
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
      const written = readFileSync(path.join(repoRoot, 'web', file), 'utf8').replace(HEADER, '');
      // A kit line is replaced by the modules' text.
      const pieces = written.split(/^[ \t]*(?:\/\/|\/\*)[ \t]*@kit[^\n]*\n/m);
      for (const name of [].concat(names)) {
        for (const piece of pieces) assert.ok(pages[name].includes(piece), `${file} in the ${name} page`);
      }
    }
  } finally {
    await browser.close();
    await server.stop();
  }
});
