// The script and link tags of every page the server writes, logged out and logged
// in: page-tags.test.mjs compares them with those recorded in fixtures/page-tags.json.
// `node tests/browser/page-tags.mjs > tests/browser/fixtures/page-tags.json` records
// them anew from the binary named by TARNWICK_BIN.
import { startServer } from './helpers.mjs';

// The tags in page order, with the asset version (the binary's time), the server's
// address, the snippet's id and its public slug left out.
function tagsOf(html, id, slug) {
  return (html.match(/<(script|link)\b[^>]*>/gi) || []).map((tag) => tag.replace(/\?v=\d+/g, '?v=')
    .replace(/http:\/\/127\.0\.0\.1:\d+/g, 'http://HOST').split(id).join('ID').split(slug).join('SLUG'));
}

function session(server) {
  let cookie = '';
  let csrf = '';
  async function send(path, init = {}) {
    const headers = { ...(init.headers || {}) };
    if (cookie) headers.Cookie = cookie;
    const res = await fetch(server.url + path, { ...init, headers, redirect: 'manual' });
    for (const c of res.headers.getSetCookie()) cookie = c.split(';')[0];
    return res;
  }
  return {
    async call(action, body) {
      if (!csrf) csrf = (await (await send('/api.php?action=meta')).json()).csrf;
      const before = cookie;
      const res = await send('/api.php?action=' + action, {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf }, body: JSON.stringify(body),
      });
      const reply = await res.json();
      if (!reply.ok) throw new Error(`${action}: ${res.status} ${reply.error}`);
      // A login renamed the session and gave it a new token, which the next page shows.
      if (cookie !== before) csrf = reply.csrf || '';
      else if (reply.csrf) csrf = reply.csrf;
      return reply;
    },
    async page(path, id, slug) {
      const res = await send(path);
      return { path, status: res.status, tags: tagsOf(await res.text(), id, slug) };
    },
  };
}

const PUBLIC_PAGES = [
  '/', '/index.php', '/index.php?p=pub', '/index.php?p=pub&slug=SLUG', '/app.html?p=pub', '/cards.html?p=pub',
  '/blog.php', '/post.php?slug=SLUG', '/post.php', '/topic.php?tag=kit', '/collection.php?c=kit', '/page.php?p=about',
  '/quick.php', '/admin.php', '/today.php', '/summary.php', '/dictionary.php', '/mindmap.php', '/app.html', '/cards.html',
];
const OWN_PAGES = [
  '/', '/index.php', '/app.html', '/cards.html', '/index.php?p=cards', '/index.php?p=pub', '/index.php?p=pub&slug=SLUG',
  '/blog.php', '/post.php?slug=SLUG', '/today.php', '/summary.php', '/dictionary.php', '/dictionary.php?id=ID',
  '/dictionary.php?q=kit', '/mindmap.php', '/mindmap.php?id=ID', '/quick.php', '/admin.php',
];

export async function recordTags() {
  const server = await startServer();
  try {
    const own = session(server);
    await own.call('install', { username: 'kit', password: 'kit-pass-1' });
    const { item } = await own.call('save', { title: 'kit', lang: 'markdown', tags: ['kit'], content: '# kit\n\n```js\n1\n```' });
    const { item: published } = await own.call('publish', { id: item.id });
    const fill = (p) => p.replace('SLUG', encodeURIComponent(published.pubSlug)).replace('ID', encodeURIComponent(item.id));
    const out = { loggedOut: [], loggedIn: [] };
    const stranger = session(server);
    for (const p of PUBLIC_PAGES) out.loggedOut.push({ ...(await stranger.page(fill(p), item.id, published.pubSlug)), path: p });
    for (const p of OWN_PAGES) out.loggedIn.push({ ...(await own.page(fill(p), item.id, published.pubSlug)), path: p });
    return out;
  } finally {
    await server.stop();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  process.stdout.write(JSON.stringify(await recordTags(), null, 1) + '\n');
}
