// Every page keeps the script and link tags it had before the front-end kit: the kit
// joins into the served files, it adds no request.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { recordTags } from './page-tags.mjs';

test('each page\'s script and link tags are the recorded ones', async () => {
  const want = JSON.parse(readFileSync(new URL('./fixtures/page-tags.json', import.meta.url), 'utf8'));
  const got = await recordTags();
  for (const side of ['loggedOut', 'loggedIn']) {
    assert.deepEqual(got[side].map((p) => p.path), want[side].map((p) => p.path));
    for (let i = 0; i < want[side].length; i++) assert.deepEqual(got[side][i], want[side][i], side + ' ' + want[side][i].path);
  }
});
