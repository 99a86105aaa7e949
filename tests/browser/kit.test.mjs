// The front-end kit (web/lib/) under node: escaping, storage, times and the action
// client with each page's rules.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const { escapeHtml } = require('../../web/lib/escape.js');
const { localStore, listedStore } = require('../../web/lib/storage.js');
const T = require('../../web/lib/time.js');
const { actionClient, settleReply, ACTION_PRESETS } = require('../../web/lib/api.js');
const { langLabel, langColor } = require('../../web/lib/lang.js');
const {
  draftStore, DRAFT_LABELS, draftOffers, declineOffer, draftNewer, draftOfferHtml, sessionEndNote, sessionEndText, SESSION_END_KEY,
} = require('../../web/lib/drafts.js');

test('escaping: the five characters, none as empty', () => {
  assert.equal(escapeHtml(`<a href="x">Tom & 'Jerry'</a>`), '&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;');
  assert.deepEqual([null, undefined, 0, false, ''].map(escapeHtml), ['', '', '0', 'false', '']);
  // The Markdown renderer's form: none is the text "null".
  assert.equal(escapeHtml(String(null)), 'null');
});

test('storage: prefixed keys, values as text, and a storage that refuses', (t) => {
  const saved = globalThis.localStorage;
  t.after(() => { globalThis.localStorage = saved; });
  const map = new Map();
  globalThis.localStorage = {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => { map.set(k, String(v)); },
    removeItem: (k) => { map.delete(k); },
  };
  const store = localStore('tarnwick.local.');
  store.set('side', 1);
  store.set('tree', JSON.stringify(['a']));
  assert.equal(map.get('tarnwick.local.side'), '1');
  assert.equal(store.get('side'), '1');
  assert.deepEqual(store.json('tree'), ['a']);
  assert.equal(store.get('missing'), null);
  store.set('bad', '{');
  assert.equal(store.json('bad'), null);
  store.del('side');
  assert.equal(store.get('side'), null);
  assert.equal(localStore('').get('tarnwick.local.tree'), '["a"]');

  const refuse = () => { throw new Error('SecurityError'); };
  globalThis.localStorage = { getItem: refuse, setItem: refuse, removeItem: refuse };
  assert.equal(store.get('tree'), null);
  assert.equal(store.json('tree'), null);
  assert.doesNotThrow(() => { store.set('x', 'y'); store.del('x'); });
});

test('times: stored values read as instants', () => {
  const cases = [
    [null, null], [undefined, null], ['', null], [NaN, null], [Infinity, null],
    [1700000000, 1700000000000], [1700000000000, 1700000000000],
    ['1700000000', 1700000000000], ['1700000000000', 1700000000000],
    ['2024-03-05T10:00:00Z', Date.UTC(2024, 2, 5, 10)],
    ['2024-03-05 10:00:00', new Date(2024, 2, 5, 10).getTime()],
    ['not a time', null],
  ];
  for (const [value, want] of cases) assert.equal(T.parseItemTime(value), want, String(value));
});

test('times: local dates, clocks and two digits', () => {
  const d = new Date(2024, 2, 5, 7, 8, 9);
  assert.equal(T.localDay(d), '2024-03-05');
  assert.equal(T.localMonthDay(d), '03-05');
  assert.equal(T.localClock(d), '07:08');
  assert.equal(T.localFull(d), '2024-03-05 07:08');
  assert.deepEqual([0, 9, 10, 123, '7'].map(T.pad2), ['00', '09', '10', '123', '07']);
});

test('times: how long ago, rounded down, with the caller\'s form from a week on', () => {
  const now = Date.now();
  const older = (ms) => 'day ' + ms;
  const cases = [
    [now + 3600e3, '刚刚'], [now - 59e3, '刚刚'], [now - 60e3, '1 分钟前'], [now - 3599e3, '59 分钟前'],
    [now - 3600e3, '1 小时前'], [now - 86399e3, '23 小时前'], [now - 86400e3, '1 天前'],
    [now - 7 * 86400e3 + 60e3, '6 天前'], [now - 7 * 86400e3, 'day ' + (now - 7 * 86400e3)],
  ];
  for (const [ms, want] of cases) assert.equal(T.agoText(ms, older), want);
});

test('languages: labels and dot colours, a code of neither table its own way', () => {
  const cases = [
    // code, label, colour
    ['php', 'PHP', '#8892bf'], ['markdown', 'MD', 'var(--text-0)'], ['plaintext', 'Text', 'var(--text-2)'],
    ['sqlite', 'SQLITE', 'var(--accent)'], ['kotlin', 'KOTLIN', 'var(--text-2)'],
    // Names of every object are no language.
    ['toString', 'TOSTRING', 'var(--text-2)'], ['__proto__', '__PROTO__', 'var(--text-2)'],
    [null, '?', 'var(--text-2)'], ['', '?', 'var(--text-2)'], [undefined, '?', 'var(--text-2)'],
  ];
  for (const [code, label, color] of cases) assert.deepEqual([langLabel(code), langColor(code)], [label, color], String(code));
});

// ---- The action client ---------------------------------------------------------------

// Each page's rules: the kit's presets, which the pages take, with the page's token
// in s.csrf (and, for the dictionary, what a request without a reply gives).
const token = (s) => ({ token: () => s.csrf, keepToken: (t) => { s.csrf = t; } });
const PAGES = {
  workspace: (s) => ACTION_PRESETS.workspace(token(s)),
  mindmap: (s) => ACTION_PRESETS.mindmap({ token: () => s.csrf }),
  today: (s) => ACTION_PRESETS.today(token(s), ''),
  square: (s) => ACTION_PRESETS.square(token(s)),
  history: () => ACTION_PRESETS.history(),
  dictionary: (s) => ACTION_PRESETS.dictionary({ token: () => s.csrf }, (e) => { s.network = e.message; return null; }),
  captureToken: () => ACTION_PRESETS.captureToken(),
  login: (s) => ACTION_PRESETS.login(token(s)),
  post: (s) => ACTION_PRESETS.post(token(s)),
};

test('action client: every preset is one a page uses', () => {
  assert.deepEqual(Object.keys(ACTION_PRESETS).sort(), Object.keys(PAGES).sort());
});

// Runs one request of a page against one reply; what the page sees and did.
async function run(page, reply, { body, csrf = 'tok' } = {}) {
  const s = { csrf };
  const sent = [];
  const nav = [];
  globalThis.location = { set href(v) { nav.push('href ' + v); }, reload() { nav.push('reload'); } };
  globalThis.fetch = async (url, init) => {
    sent.push({ url, init });
    if (reply === 'down') throw new TypeError('Failed to fetch');
    return new Response(reply.text !== undefined ? reply.text : JSON.stringify(reply.json), { status: reply.status || 200 });
  };
  let out;
  try {
    out = { data: await actionClient(PAGES[page](s))('list', body) };
  } catch (err) {
    out = { error: err.message };
  }
  return { ...out, sent, nav, csrf: s.csrf, network: s.network };
}

test('action client: requests', async (t) => {
  const saved = [globalThis.fetch, globalThis.location];
  t.after(() => { [globalThis.fetch, globalThis.location] = saved; });
  const get = await run('workspace', { json: { ok: true } });
  assert.deepEqual(get.sent, [{ url: 'api.php?action=list', init: { credentials: 'same-origin' } }]);
  const post = await run('workspace', { json: { ok: true } }, { body: { a: 1 } });
  assert.deepEqual(post.sent[0].init, {
    credentials: 'same-origin', method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': 'tok' }, body: '{"a":1}',
  });
  // null is no body, except for the mind map, which posts it.
  assert.equal((await run('workspace', { json: { ok: true } }, { body: null })).sent[0].init.method, undefined);
  assert.equal((await run('mindmap', { json: { ok: true } }, { body: null })).sent[0].init.body, 'null');
  // The login page and the comment form post to the plain address with the page's token.
  for (const page of ['login', 'post']) {
    const sent = (await run(page, { json: { ok: true } }, { body: { a: 1 } })).sent[0];
    assert.deepEqual([sent.url, sent.init.headers['X-CSRF-Token']], ['api.php?action=list', 'tok'], page);
  }
  // Each page's address of an action.
  const urls = { workspace: 'api.php?action=a b', mindmap: 'api.php?action=a%20b', today: '/api.php?action=a b', history: 'a b' };
  for (const [page, url] of Object.entries(urls)) {
    globalThis.fetch = async (u) => { throw new TypeError(u); };
    assert.equal(await actionClient(PAGES[page]({ csrf: '' }))('a b').catch((e) => e.message), url, page);
  }
});

test('action client: each page\'s rule for failures', async (t) => {
  const saved = [globalThis.fetch, globalThis.location];
  t.after(() => { [globalThis.fetch, globalThis.location] = saved; });
  const html = { text: '<html>502</html>', status: 502 };
  const htmlOk = { text: '<html>', status: 200 };
  const cases = [
    // page, reply, what the caller gets, navigation
    ['workspace', html, { error: '服务器响应异常' }, []],
    ['workspace', { text: '<html>', status: 401 }, { error: '服务器响应异常' }, []],
    ['workspace', { json: { ok: false, error: '未登录' }, status: 401 }, { error: '未登录' }, ['href index.php']],
    ['workspace', { json: { ok: false }, status: 419 }, { error: '会话已过期' }, ['reload']],
    ['workspace', { json: { ok: false, error: '不存在' }, status: 404 }, { error: '不存在' }, []],
    ['workspace', { json: { ok: true }, status: 500 }, { error: 'HTTP 500' }, []],
    ['workspace', { json: 'text' }, { error: 'HTTP 200' }, []],
    ['workspace', { json: null }, { error: 'HTTP 200' }, []],
    ['workspace', { json: { items: [] } }, { data: { items: [] } }, []],
    ['mindmap', html, { error: 'HTTP 502' }, []],
    ['mindmap', { json: { ok: false }, status: 401 }, { error: 'HTTP 401' }, []],
    ['mindmap', { json: { items: [] } }, { error: 'HTTP 200' }, []],
    ['mindmap', { json: { ok: true } }, { data: { ok: true } }, []],
    ['today', html, { error: '请求失败' }, []],
    ['today', { json: { ok: true }, status: 500 }, { data: { ok: true } }, []],
    ['today', { json: { ok: false, error: '无权' }, status: 403 }, { error: '无权' }, []],
    ['square', htmlOk, { error: 'HTTP 200' }, []],
    ['square', { json: 'text' }, { data: 'text' }, []],
    ['square', { json: { ok: false }, status: 419 }, { error: 'HTTP 419' }, []],
    ['history', htmlOk, { error: 'Unexpected token \'<\', "<html>" is not valid JSON' }, []],
    ['history', html, { error: 'HTTP 502' }, []],
    ['dictionary', html, { error: '服务器响应异常' }, []],
    ['dictionary', { json: { ok: false }, status: 401 }, { error: 'HTTP 401' }, []],
    // Any reply is the capture token's answer, whatever its status; none reads as null.
    ['captureToken', { json: { ok: false, error: '无权' }, status: 403 }, { error: '无权' }, []],
    ['captureToken', { json: { ok: true, token: 't' }, status: 500 }, { data: { ok: true, token: 't' } }, []],
    ['captureToken', html, { error: 'HTTP 502' }, []],
    ['captureToken', { json: { ok: false }, status: 401 }, { error: 'HTTP 401' }, []],
    // The login page: ok must be true and the status 2xx; no session statuses.
    ['login', html, { error: '服务器响应异常' }, []],
    ['login', { json: { ok: false, error: '密码错误' }, status: 401 }, { error: '密码错误' }, []],
    ['login', { json: { ok: true }, status: 500 }, { error: 'HTTP 500' }, []],
    ['login', { json: { items: [] } }, { error: 'HTTP 200' }, []],
    ['login', { json: null, status: 500 }, { error: '服务器响应异常' }, []],
    ['login', { json: 'ok' }, { error: '服务器响应异常' }, []],
    ['login', { json: { ok: true } }, { data: { ok: true } }, []],
    // The comment form: only an object, ok not false and a 2xx status; no session statuses.
    ['post', htmlOk, { error: 'HTTP 200' }, []],
    ['post', { json: 'text' }, { error: 'HTTP 200' }, []],
    ['post', { json: { ok: false, error: '留言太频繁' }, status: 429 }, { error: '留言太频繁' }, []],
    ['post', { json: { ok: true }, status: 500 }, { error: 'HTTP 500' }, []],
    ['post', { json: { ok: false }, status: 419 }, { error: 'HTTP 419' }, []],
    ['post', { json: { csrf: 't' } }, { data: { csrf: 't' } }, []],
  ];
  for (const [page, reply, want, nav] of cases) {
    const got = await run(page, reply);
    const name = page + ' ' + JSON.stringify(reply);
    if ('error' in want) assert.equal(got.error, want.error, name);
    else assert.deepEqual(got.data, want.data, name);
    assert.deepEqual(got.nav, nav, name);
  }
});

test('action client: a request that never got a reply', async (t) => {
  const saved = [globalThis.fetch, globalThis.location];
  t.after(() => { [globalThis.fetch, globalThis.location] = saved; });
  assert.equal((await run('workspace', 'down')).error, 'Failed to fetch');
  const dict = await run('dictionary', 'down');
  assert.equal(dict.data, null);
  assert.equal(dict.network, 'Failed to fetch');
  assert.equal((await run('login', 'down')).error, '网络错误：Failed to fetch');
  assert.equal((await run('post', 'down')).error, 'Failed to fetch');
});

test('action client: which replies bring a new token', async (t) => {
  const saved = [globalThis.fetch, globalThis.location];
  t.after(() => { [globalThis.fetch, globalThis.location] = saved; });
  const cases = [
    ['workspace', { json: { ok: true, csrf: 'new' } }, 'new'],
    ['workspace', { json: { ok: true, csrf: 7 } }, 'tok'],
    ['workspace', { json: { ok: true, csrf: '' } }, 'tok'],
    ['workspace', { json: { ok: false, csrf: 'new' }, status: 403 }, 'tok'],
    ['today', { json: { ok: false, csrf: 'new' }, status: 403 }, 'new'],
    ['square', { json: { ok: true, csrf: 'new' } }, 'new'],
    ['mindmap', { json: { ok: true, csrf: 'new' } }, 'tok'],
    // The login page leaves for another, and the post page asks for its token itself.
    ['login', { json: { ok: true, csrf: 'new' } }, 'tok'],
    ['post', { json: { ok: true, csrf: 'new' } }, 'tok'],
  ];
  for (const [page, reply, want] of cases) assert.equal((await run(page, reply)).csrf, want, page + ' ' + JSON.stringify(reply));
});

test('action client: a session that ended is told before the page leaves, and only then', async (t) => {
  const saved = [globalThis.fetch, globalThis.location];
  t.after(() => { [globalThis.fetch, globalThis.location] = saved; });
  const cases = [
    // page, reply, the hook's calls (status, navigations made before it)
    ['workspace', { json: { ok: false, error: '未登录' }, status: 401 }, [[401, 0]]],
    ['workspace', { json: { ok: false }, status: 419 }, [[419, 0]]],
    ['workspace', { json: { ok: false, error: '无权' }, status: 403 }, []],
    ['workspace', { json: { ok: true } }, []],
    ['workspace', { text: '<html>', status: 419 }, []],
    // The dictionary stays on its page: told, and no navigation.
    ['dictionary', { json: { ok: false, error: '会话已过期，请刷新页面重试' }, status: 419 }, [[419, 0]]],
    ['dictionary', { json: { ok: false, error: '片段不存在' }, status: 404 }, []],
  ];
  for (const [page, reply, want] of cases) {
    const calls = [];
    const nav = [];
    globalThis.location = { set href(v) { nav.push(v); }, reload() { nav.push('reload'); } };
    globalThis.fetch = async () => new Response(reply.text !== undefined ? reply.text : JSON.stringify(reply.json), { status: reply.status || 200 });
    const ended = (status) => calls.push([status, nav.length]);
    const options = page === 'workspace'
      ? ACTION_PRESETS.workspace(token({ csrf: 't' }), ended)
      : ACTION_PRESETS.dictionary({ token: () => 't' }, () => null, ended);
    await actionClient(options)('save', { a: 1 }).catch(() => {});
    assert.deepEqual(calls, want, page + ' ' + JSON.stringify(reply));
    if (page === 'dictionary') assert.deepEqual(nav, [], page);
  }
  // Uploads read their replies by hand, with the same hook.
  const calls = [];
  globalThis.location = { set href(v) {}, reload() {} };
  assert.throws(() => settleReply(419, { ok: false }, { session: true, sessionEnded: (s) => calls.push(s) }));
  assert.deepEqual(calls, [419]);
});

// A localStorage of a map, or one that refuses every call, or one too full for values
// longer than `room`.
function fakeStorage(refuse, room = Infinity) {
  const map = new Map();
  const no = () => { throw new Error('SecurityError'); };
  return {
    map,
    get length() { return refuse ? no() : map.size; },
    key: refuse ? no : (i) => (i < map.size ? [...map.keys()][i] : null),
    getItem: refuse ? no : (k) => (map.has(k) ? map.get(k) : null),
    setItem: refuse ? no : (k, v) => {
      if (String(v).length > room) throw new Error('QuotaExceededError');
      map.set(k, String(v));
    },
    removeItem: refuse ? no : (k) => { map.delete(k); },
  };
}

const LOCAL = 'tarnwick.local.';
// A page loaded anew: it reads what the storage holds now.
const pageDrafts = () => draftStore(listedStore(LOCAL));
const partsOf = (sets) => sets.map((s) => s.parts);

test('drafts: kept per user and snippet, parts merged, dropped part by part, and a storage that refuses', (t) => {
  const saved = globalThis.localStorage;
  t.after(() => { globalThis.localStorage = saved; });
  globalThis.localStorage = fakeStorage(false);
  const drafts = pageDrafts();
  assert.equal(drafts.keep(1, 'a1', { editor: { content: 'typed' } }, { base: 'v1', title: '标题' }), true);
  drafts.keep(1, 'a1', { anno: { note: 'n' } });
  drafts.keep(2, 'a1', { note: 'other user' });
  assert.deepEqual(partsOf(drafts.sets(1, 'a1')), [{ editor: { content: 'typed' }, anno: { note: 'n' } }], 'one page, one set');
  assert.deepEqual(partsOf(drafts.sets(2, 'a1')), [{ note: 'other user' }]);
  assert.deepEqual(drafts.sets(1, 'b2'), []);
  const [set] = pageDrafts().sets(1, 'a1');
  assert.deepEqual(partsOf([set]), [{ editor: { content: 'typed' }, anno: { note: 'n' } }], 'read again from the storage');
  assert.match(set.at, /^\d{4}-\d\d-\d\dT/);
  assert.match(set.key, /^draft\.1\.a1\.[0-9a-z]+$/);
  assert.equal(set.id, 'a1');
  assert.ok(globalThis.localStorage.map.has(LOCAL + set.key));
  assert.deepEqual(drafts.all(1).map((s) => s.key), [set.key]);
  drafts.drop(set.key, ['editor']);
  assert.deepEqual(partsOf(pageDrafts().sets(1, 'a1')), [{ anno: { note: 'n' } }]);
  drafts.drop(set.key, ['anno']);
  assert.equal(globalThis.localStorage.map.has(LOCAL + set.key), false, 'the last part takes the set');
  drafts.drop(drafts.sets(2, 'a1')[0].key);
  assert.deepEqual(pageDrafts().sets(2, 'a1'), []);
  // Something else under such a key is no draft.
  globalThis.localStorage.map.set(LOCAL + 'draft.1.c3', '[1,2]');
  globalThis.localStorage.map.set(LOCAL + 'draft.1.c4', '{"parts":[1]}');
  assert.deepEqual(pageDrafts().sets(1, 'c3'), []);
  assert.deepEqual(pageDrafts().all(1), []);

  const note = sessionEndNote(localStore(''));
  note.mark(true);
  note.mark(false);
  assert.equal(globalThis.localStorage.map.get(SESSION_END_KEY), 'kept', 'one request that kept nothing leaves "kept"');
  assert.equal(note.take(), 'kept');
  assert.equal(note.take(), null, 'read once');
  note.mark(false);
  note.clear();
  assert.equal(note.take(), null);
  assert.match(sessionEndText('kept'), /登录已失效.*暂存/);
  assert.doesNotMatch(sessionEndText('ended'), /暂存/);
  assert.equal(sessionEndText(null), '');

  // A storage too full for the text takes nothing, and says so, though short notes still fit.
  globalThis.localStorage = fakeStorage(false, 150);
  const full = pageDrafts();
  assert.equal(full.keep(1, 'a1', { editor: { content: 'x'.repeat(200) } }), false);
  assert.deepEqual(full.sets(1, 'a1'), []);
  assert.deepEqual(pageDrafts().sets(1, 'a1'), []);
  assert.equal(full.keep(1, 'a1', { note: 'short' }), true);
  assert.equal(full.keepAll(1, [{ id: 'a1', parts: { note: 'short 2' } }, { id: 'a2', parts: { note: 'y'.repeat(200) } }]), false,
    'kept only when every text was taken');
  assert.equal(full.keepAll(1, []), false, 'nothing typed, nothing kept');

  globalThis.localStorage = fakeStorage(true);
  const refusing = pageDrafts();
  assert.equal(refusing.keep(1, 'a1', { note: 'x' }), false);
  assert.deepEqual(refusing.sets(1, 'a1'), []);
  assert.deepEqual(refusing.all(1), []);
  assert.doesNotThrow(() => { refusing.drop('draft.1.a1'); note.mark(true); note.clear(); });
  assert.equal(note.take(), null);
});

test('drafts: two pages keep their own sets of one snippet, and a set of the older form is read and declined part by part', (t) => {
  const saved = globalThis.localStorage;
  t.after(() => { globalThis.localStorage = saved; });
  globalThis.localStorage = fakeStorage(false);
  const tab1 = pageDrafts();
  const tab2 = pageDrafts();
  assert.equal(tab1.keep(1, 'a1', { editor: { content: 'one' } }, { base: 'v1' }), true);
  assert.equal(tab2.keep(1, 'a1', { editor: { content: 'two' } }, { base: 'v1' }), true);
  assert.deepEqual(partsOf(pageDrafts().sets(1, 'a1')).map((p) => p.editor.content).sort(), ['one', 'two'], 'neither replaces the other');
  // A page keeps again over its own text; what another set holds as it stands is kept already.
  tab1.keep(1, 'a1', { editor: { content: 'one, more' } });
  assert.deepEqual(partsOf(pageDrafts().sets(1, 'a1')).map((p) => p.editor.content).sort(), ['one, more', 'two']);
  const tab3 = pageDrafts();
  assert.equal(tab3.keep(1, 'a1', { editor: { content: 'two' } }), true);
  assert.equal(pageDrafts().sets(1, 'a1').length, 2);
  // A page's own text that became the same as another set's: that set holds it alone.
  pageDrafts().keep(1, 'a1', { editor: { content: 'three' } });
  const tab4 = pageDrafts();
  tab4.keep(1, 'a1', { editor: { content: 'four' } });
  tab4.keep(1, 'a1', { editor: { content: 'two' } });
  assert.deepEqual(partsOf(pageDrafts().sets(1, 'a1')).map((p) => p.editor.content).sort(), ['one, more', 'three', 'two']);

  // A page that stays open sees what another tab kept once the storage tells it of a kept text.
  const savedWindow = globalThis.window;
  t.after(() => { globalThis.window = savedWindow; });
  const listeners = [];
  globalThis.window = { addEventListener: (type, fn) => listeners.push([type, fn]) };
  const open = pageDrafts();
  assert.deepEqual(open.sets(1, 'c5'), []);
  pageDrafts().keep(1, 'c5', { note: 'elsewhere' });
  const storageEvent = (key) => listeners.forEach(([type, fn]) => { if (type === 'storage') fn({ key }); });
  storageEvent(LOCAL + 'pos.c5');
  assert.deepEqual(open.sets(1, 'c5'), [], 'read once, not at every other change of the storage');
  storageEvent(LOCAL + 'draft.1.c5.x');
  assert.deepEqual(partsOf(open.sets(1, 'c5')), [{ note: 'elsewhere' }]);
  globalThis.window = savedWindow;

  // What the pages kept before each had sets of their own: one entry for the snippet.
  globalThis.localStorage.map.set(LOCAL + 'draft.1.b2', JSON.stringify({
    at: '2026-01-02T00:00:00.000Z', parts: { editor: { content: 'x' }, anno: { note: 'n' }, note: 'board' },
  }));
  const drafts = pageDrafts();
  const [old] = drafts.sets(1, 'b2');
  assert.equal(old.key, 'draft.1.b2');
  assert.equal(old.base, null);
  assert.deepEqual(draftOffers([old], DRAFT_LABELS.workspace).map((o) => [o.names, o.what]),
    [[['editor', 'anno'], ['正文（标题、分组、语言、标签）', '一条批注']]]);
  declineOffer(drafts, old.key, DRAFT_LABELS.workspace);
  assert.deepEqual(JSON.parse(globalThis.localStorage.map.get(LOCAL + 'draft.1.b2')),
    { at: '2026-01-02T00:00:00.000Z', parts: { note: 'board' } }, 'the board\'s note stays');
  assert.deepEqual(draftOffers(pageDrafts().sets(1, 'b2'), DRAFT_LABELS.board).map((o) => o.what), [['备注']]);
  assert.deepEqual(draftOffers(pageDrafts().sets(1, 'b2'), DRAFT_LABELS.workspace), []);
});

test('drafts: a snippet changed after its text was typed is told, with the time, in the offer', () => {
  const set = { key: 'draft.1.a1.k', at: '2026-01-02T00:00:00.000Z', base: '2026-01-01T10:00:00.000Z', parts: { editor: {} } };
  assert.equal(draftNewer(set, '2026-01-01T10:00:00.000Z'), null);
  assert.equal(draftNewer(set, '2026-01-03T08:00:00.000Z'), '2026-01-03T08:00:00.000Z');
  // Without its version: the changes after it was kept.
  const old = { ...set, base: null };
  assert.equal(draftNewer(old, '2026-01-01T23:00:00.000Z'), null);
  assert.equal(draftNewer(old, '2026-01-02T00:00:01.000Z'), '2026-01-02T00:00:01.000Z');
  assert.equal(draftNewer(set, null), null);

  const look = { esc: escapeHtml, when: (v) => '<' + v.slice(0, 10) + '>', buttons: ['a', 'b'], act: (w) => 'data-x="' + w + '"' };
  const [offer] = draftOffers([{ ...set, key: 'draft.1."a1.k' }], DRAFT_LABELS.workspace);
  const plain = draftOfferHtml(offer, look, null);
  assert.match(plain, /data-kept="draft\.1\.&quot;a1\.k"/);
  assert.match(plain, /暂存在这个浏览器里（&lt;2026-01-02&gt;）：正文（标题、分组、语言、标签）。/);
  assert.match(plain, /class="a" data-x="restore">恢复未保存的内容<.*class="b" data-x="drop">放弃</);
  assert.doesNotMatch(plain, /改过/);
  assert.match(draftOfferHtml(offer, look, '2026-01-03T08:00:00.000Z'),
    /<span class="draft-newer">这篇片段在暂存之后又改过（&lt;2026-01-03&gt;）：恢复后保存会替换那次改动，被替换的内容仍留在「历史」里。<\/span>/);
});

test('replies read by hand (uploads) take the same rule', (t) => {
  const saved = globalThis.location;
  t.after(() => { globalThis.location = saved; });
  const nav = [];
  globalThis.location = { set href(v) { nav.push(v); }, reload() { nav.push('reload'); } };
  const leaving = (m) => Object.assign(new Error(m), { fatal: true });
  assert.throws(() => settleReply(401, null, { session: true, leaving }), { message: '未登录', fatal: true });
  assert.throws(() => settleReply(419, { ok: false }, { session: true, leaving }), { message: '会话已过期', fatal: true });
  assert.deepEqual(nav, ['index.php', 'reload']);
  assert.throws(() => settleReply(413, null, { session: true }), { message: 'HTTP 413' });
  assert.deepEqual(settleReply(200, { ok: true, item: 1 }, { session: true }), { ok: true, item: 1 });
});

// ---- Names in a shared scope -------------------------------------------------------------

// The names a script declares at its own top level (column 0 in a file of its own,
// or at the kit line's indentation inside a closure).
function topNames(text, indent = '') {
  const re = new RegExp('^' + indent + '(?:async )?(?:function\\*? |const |let |var )([A-Za-z_$][\\w$]*)', 'gm');
  return Array.from(text.matchAll(re), (m) => m[1]);
}

test('no page declares a name twice where the kit joins in', async () => {
  const fs = await import('node:fs');
  const path = await import('node:path');
  const web = new URL('../../web/', import.meta.url).pathname;
  const kitOf = (text) => Array.from(text.matchAll(/^([ \t]*)(?:\/\/|\/\*)[ \t]*@kit[ \t]+([a-z0-9 \t-]+?)[ \t]*(?:\*\/)?[ \t]*$/gm));
  const moduleNames = (mods) => mods.flatMap((m) => topNames(fs.readFileSync(path.join(web, 'lib', m + '.js'), 'utf8')));
  const scopes = [];
  // A script folder is one scope.
  for (const folder of ['app', 'cards', 'dictionary', 'mindmap']) {
    const dir = path.join(web, folder);
    if (!fs.existsSync(dir)) continue;
    const parts = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort().map((f) => fs.readFileSync(path.join(dir, f), 'utf8'));
    const mods = parts.flatMap((p) => kitOf(p).flatMap((m) => m[2].split(/\s+/)));
    scopes.push([folder, moduleNames(mods).concat(parts.flatMap((p) => topNames(p)))]);
  }
  // A single file: the kit joins at its line's indentation.
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (['node_modules', 'lib', 'app', 'cards', 'dictionary', 'mindmap'].includes(e.name) && dir === web) return [];
    const full = path.join(dir, e.name);
    return e.isDirectory() ? walk(full) : /\.(js|html)$/.test(e.name) ? [full] : [];
  });
  for (const file of walk(web)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const m of kitOf(text)) scopes.push([path.relative(web, file), moduleNames(m[2].split(/\s+/)).concat(topNames(text, m[1]))]);
  }
  assert.ok(scopes.length >= 6);
  for (const [where, names] of scopes) {
    const twice = names.filter((n, i) => names.indexOf(n) !== i);
    assert.deepEqual(twice, [], where);
  }
});
