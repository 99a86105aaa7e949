// The snapshot in the state, and the saves that keep the server in step with it.
/* global api, langLabel, SERVER_NOW, SERVER_TZ, siteSettings, state */

function isPlainObject(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

// Each item gets its own attachments, in the snapshot's order; none gives [].
function applyAttachments(items, attachments) {
  const bySnippet = new Map();
  for (const a of attachments) {
    if (!bySnippet.has(a.snippetId)) bySnippet.set(a.snippetId, []);
    bySnippet.get(a.snippetId).push(a);
  }
  for (const it of items) it.attachments = bySnippet.get(it.id) || [];
}

// [{name, count}], most used first, then by the label in the page's collation.
function countNames(names, labelOf) {
  const counts = new Map();
  for (const n of names) counts.set(n, (counts.get(n) || 0) + 1);
  return Array.from(counts, function (e) { return { name: e[0], count: e[1] }; }).sort(function (a, b) {
    return b.count - a.count || String(labelOf(a.name)).localeCompare(String(labelOf(b.name)), 'zh-CN');
  });
}

function recountTagsLangs() {
  const tags = [];
  for (const it of state.items) if (Array.isArray(it.tags)) tags.push.apply(tags, it.tags);
  state.tags = countNames(tags, String);
  state.langs = countNames(state.items.map(function (it) { return it.lang || 'plaintext'; }), langLabel);
}

// The parts of the list reply that boot and load take alike.
function takeSnapshot(snap) {
  if (snap.tz !== undefined && snap.tz !== null) SERVER_TZ = String(snap.tz);
  if (snap.now !== undefined && snap.now !== null) SERVER_NOW = String(snap.now);
  state.items = Array.isArray(snap.items) ? snap.items : [];
  applyAttachments(state.items, Array.isArray(snap.attachments) ? snap.attachments : []);
  state.annotations = Array.isArray(snap.annotations) ? snap.annotations : [];
  state.groupMeta = isPlainObject(snap.groups) ? snap.groups : {};
  if (isPlainObject(snap.site)) siteSettings = snap.site;
  recountTagsLangs();
}

// Re-reads the snapshot after bulk changes; the user stays as booted.
async function load() {
  takeSnapshot(await api('list'));
}

// The note is not sent, so the stored note stays.
async function persistItem(item) {
  const reply = await api('save', {
    id: item.id,
    title: item.title,
    group: item.group,
    lang: item.lang,
    tags: item.tags,
    content: item.content === undefined || item.content === null ? '' : item.content,
    starred: !!item.starred,
    starColor: item.starColor || null,
  });
  Object.assign(item, reply.item);
  return reply;
}

let groupSaveTimer = null;

// Group stars change in bursts (clicks, colour picks); only the last state is sent.
function scheduleSaveGroups() {
  clearTimeout(groupSaveTimer);
  groupSaveTimer = setTimeout(function () {
    api('settings', { groups: state.groupMeta }).catch(function () {});
  }, 300);
}
