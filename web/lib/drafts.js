// Text that was typed but never reached the server because the session had ended (a
// password change elsewhere, an expired login): kept in the browser for one user and
// one snippet until it is saved or declined, what the pages say when they offer it
// back, and the note that tells the login page why the user is back at it.

// What a page keeps of one snippet at once is a kept set, {at, base, title, parts}:
// each part one piece of typed text ("editor", "note", "anno:" + id, ...), `base` the
// snippet's update time as the page had it (the version the text was typed over) and
// `title` its title then. A page keeps its sets under keys of its own,
// "draft.<user>.<snippet>.<page>", so that two tabs that keep text of one snippet never
// write over each other's. Before sets had keys of their own, one set per snippet was
// kept under "draft.<user>.<snippet>" by every page; such a set is read alike.

// "<user>.<snippet>" of a set's key, or null for a key that is no set's.
function draftSnippetOf(key) {
  const m = /^draft\.([^.]+)\.([^.]+)(?:\.[^.]+)?$/.exec(key);
  return m ? m[1] + '.' + m[2] : null;
}

function isDraftSet(e) {
  return !!e && typeof e === 'object' && !!e.parts && typeof e.parts === 'object' && !Array.isArray(e.parts);
}

function byKeptTime(a, b) {
  const x = String(a.at || '');
  const y = String(b.at || '');
  return x < y ? -1 : x > y ? 1 : a.key < b.key ? -1 : 1;
}

// The kept sets under a page's storage (a listedStore).
function draftStore(store) {
  // The sets by "<user>.<snippet>", each a map from its key to what is stored: read at
  // first use, and again after another tab changed a kept text.
  let bySnippet = null;
  // This page's part of the keys of the sets it keeps.
  const page = Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
  if (typeof window === 'object' && window && window.addEventListener) {
    window.addEventListener('storage', function (ev) {
      if (ev.key === null || ev.key.indexOf('draft.') !== -1) bySnippet = null;
    });
  }
  const index = function () {
    if (bySnippet) return bySnippet;
    bySnippet = new Map();
    store.keys().forEach(function (key) {
      const snippet = draftSnippetOf(key);
      const e = snippet && store.json(key);
      if (!isDraftSet(e)) return;
      if (!bySnippet.has(snippet)) bySnippet.set(snippet, new Map());
      bySnippet.get(snippet).set(key, e);
    });
    return bySnippet;
  };
  const setsOf = function (snippet) {
    const sets = index();
    if (!sets.has(snippet)) sets.set(snippet, new Map());
    return sets.get(snippet);
  };
  const NONE = new Map();
  const readSets = function (snippet) {
    return index().get(snippet) || NONE;
  };
  const stored = function (key) {
    const snippet = draftSnippetOf(key);
    return snippet ? readSets(snippet).get(key) || null : null;
  };
  const asSet = function (key, e) {
    const snippet = draftSnippetOf(key);
    return {
      key: key, id: snippet.slice(snippet.indexOf('.') + 1), at: e.at || null, base: e.base || null,
      title: typeof e.title === 'string' ? e.title : '', parts: e.parts,
    };
  };
  const listed = function (maps) {
    const out = [];
    maps.forEach(function (sets) {
      sets.forEach(function (e, key) { out.push(asSet(key, e)); });
    });
    return out.sort(byKeptTime);
  };
  const same = function (a, b) { return JSON.stringify(a) === JSON.stringify(b); };
  const write = function (key, e) {
    const text = JSON.stringify(e);
    store.set(key, text);
    if (store.get(key) !== text) return false;
    setsOf(draftSnippetOf(key)).set(key, e);
    return true;
  };

  const self = {
    // The kept sets of the snippet, oldest first; none when the storage refuses.
    sets: function (user, id) {
      return listed([readSets(user + '.' + id)]);
    },
    // Every kept set of the user, oldest first.
    all: function (user) {
      const head = user + '.';
      const maps = [];
      index().forEach(function (sets, snippet) { if (snippet.startsWith(head)) maps.push(sets); });
      return listed(maps);
    },
    // The set under the key, or null.
    find: function (key) {
      const e = stored(key);
      return e ? asSet(key, e) : null;
    },
    // Puts the parts into this page's set of the snippet, over its own parts of the same
    // names (what a field of this page held before); `about` gives the snippet's `base`
    // and `title`. A part that another set holds as it stands is kept already. Whether
    // the storage took it (a full one refuses a long text and says nothing).
    keep: function (user, id, parts, about) {
      const key = 'draft.' + user + '.' + id + '.' + page;
      const mine = stored(key);
      const others = self.sets(user, id).filter(function (s) { return s.key !== key; });
      const all = Object.assign({}, mine ? mine.parts : {}, parts);
      Object.keys(all).forEach(function (name) {
        if (others.some(function (s) { return name in s.parts && same(s.parts[name], all[name]); })) delete all[name];
      });
      if (!Object.keys(all).length) {
        if (mine) self.drop(key);
        return true;
      }
      return write(key, { at: new Date().toISOString(), base: (about && about.base) || null, title: (about && about.title) || '', parts: all });
    },
    // Keeps each of the texts, {id, parts, base, title}; whether every one was taken
    // (false when there is none).
    keepAll: function (user, texts) {
      let kept = texts.length > 0;
      texts.forEach(function (t) {
        if (!self.keep(user, t.id, t.parts, t)) kept = false;
      });
      return kept;
    },
    // Drops the named parts of the set (all of them without names); the set goes with
    // its last part.
    drop: function (key, names) {
      const e = stored(key);
      if (!e) return;
      const parts = Object.assign({}, e.parts);
      (names || Object.keys(parts)).forEach(function (n) { delete parts[n]; });
      if (Object.keys(parts).length) {
        write(key, Object.assign({}, e, { parts: parts }));
        return;
      }
      store.del(key);
      readSets(draftSnippetOf(key)).delete(key);
    },
  };
  return self;
}

// ---- Offering kept text back -------------------------------------------------------------

// What each page calls the parts it keeps, by kind (a part's name up to a ":").
const DRAFT_LABELS = {
  workspace: { editor: '正文（标题、分组、语言、标签）', anno: '一条批注' },
  board: { note: '备注' },
  dictionary: { note: '备忘', anno: '批注文字', reply: '回复' },
};

// The dictionary keeps its sets under its own prefix; the workspace and the board share
// the workspace's.
const DICTIONARY_PREFIX = 'tarnwick.dict.';

function draftPartKind(name) {
  return name.split(':')[0];
}

// A text to keep of the snippet `id`, with the version and title of `it`, the snippet
// as the page has it.
function draftText(id, it, parts) {
  return { id: id, parts: parts, base: it && it.updatedAt ? it.updatedAt : null, title: it && it.title ? String(it.title) : '' };
}

// What a page offers of kept sets: each set that holds parts of a kind in `labels`,
// with the names of those parts and what they are, in the order of `labels`.
function draftOffers(sets, labels) {
  const out = [];
  sets.forEach(function (set) {
    const names = Object.keys(set.parts).filter(function (n) {
      return Object.prototype.hasOwnProperty.call(labels, draftPartKind(n));
    });
    const what = Object.keys(labels).filter(function (kind) {
      return names.some(function (n) { return draftPartKind(n) === kind; });
    }).map(function (kind) { return labels[kind]; });
    if (names.length) out.push({ set: set, names: names, what: what });
  });
  return out;
}

// Drops what a page offered of the set, its parts of a kind in `labels`, and leaves
// what another page keeps there.
function declineOffer(drafts, key, labels) {
  const set = drafts.find(key);
  const offer = set ? draftOffers([set], labels)[0] : null;
  if (offer) drafts.drop(key, offer.names);
}

// The snippet's update time when it changed after the set's text was typed, else null.
// A set without its version counts the changes after it was kept.
function draftNewer(set, updatedAt) {
  if (!updatedAt) return null;
  if (set.base) return String(set.base) !== String(updatedAt) ? updatedAt : null;
  const at = Date.parse(set.at);
  return Date.parse(updatedAt) > at ? updatedAt : null;
}

// An offer above a snippet, in the page's look: `look.esc` is its HTML escaper,
// `look.when(time)` shows a stored time, `look.buttons` are the classes of the restore
// and the decline button and `look.act(what)` their attribute. `newer`: the time of a
// change of the snippet made after the text was typed, which restoring and saving
// would replace.
function draftOfferHtml(offer, look, newer) {
  const at = offer.set.at ? '（' + look.esc(look.when(offer.set.at)) + '）' : '';
  return '<div class="draft-offer" role="status" data-kept="' + look.esc(offer.set.key) + '">' +
    '<span>登录失效前没保存的内容暂存在这个浏览器里' + at + '：' + offer.what.join('、') + '。</span>' +
    '<button type="button" class="' + look.buttons[0] + '" ' + look.act('restore') + '>恢复未保存的内容</button>' +
    '<button type="button" class="' + look.buttons[1] + '" ' + look.act('drop') + '>放弃</button>' +
    (newer ? '<span class="draft-newer">这篇片段在暂存之后又改过（' + look.esc(look.when(newer)) +
      '）：恢复后保存会替换那次改动，被替换的内容仍留在「历史」里。</span>' : '') + '</div>';
}

// The set of the offer under the clicked element, by its data-kept.
function draftKeyAt(node) {
  const box = node.closest('[data-kept]');
  return box ? box.getAttribute('data-kept') : '';
}

// ---- The login page's note -----------------------------------------------------------

// The login page's note of a session that ended under a page: "kept" when typed text
// was kept, else "ended". `store` is a localStore of the whole storage (prefix '').
const SESSION_END_KEY = 'tarnwick.local.sessionEnd';

function sessionEndNote(store) {
  return {
    // Several requests may meet the end; one that kept nothing leaves another's "kept".
    mark: function (kept) {
      if (kept || store.get(SESSION_END_KEY) !== 'kept') store.set(SESSION_END_KEY, kept ? 'kept' : 'ended');
    },
    // The note, read once: it is gone afterwards.
    take: function () {
      const v = store.get(SESSION_END_KEY);
      store.del(SESSION_END_KEY);
      return v === 'kept' || v === 'ended' ? v : null;
    },
    // A page that loaded logged in: whatever ended before did not end this session.
    clear: function () { store.del(SESSION_END_KEY); },
  };
}

// What the login page says for a note.
function sessionEndText(note) {
  if (!note) return '';
  return '登录已失效：可能在别处修改了密码，或登录已过期，请重新登录。' +
    (note === 'kept' ? '没来得及保存的内容已暂存在这个浏览器里，登录后打开那篇片段即可恢复；那篇片段若已删除，工作区会提示把内容存为新片段。' : '');
}

if (typeof module === 'object' && module && module.exports) {
  module.exports = {
    draftStore, DRAFT_LABELS, DICTIONARY_PREFIX, draftPartKind, draftText, draftOffers, declineOffer,
    draftNewer, draftOfferHtml, draftKeyAt,
    sessionEndNote, sessionEndText, SESSION_END_KEY,
  };
}
