// The scripts as the server gives them out: a script's header of what it takes from
// outside itself ("/* global a, b */") is for the checks only, and each part of a
// script folder is served as it is written but for that header.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { scriptFolders } from '../../tools/web-scopes.mjs';
import { repoRoot, startServer } from './helpers.mjs';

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
