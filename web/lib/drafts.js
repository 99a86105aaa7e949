// Text that was typed but never reached the server because the session had ended (a
// password change elsewhere, an expired login): kept in the browser for one user and
// one snippet until it is saved or declined, and the note that tells the login page
// why the user is back at it.

// The drafts under a page's storage (a localStore): one entry per user and snippet,
// {at, parts}, where each part is one piece of typed text ("editor", "note", ...).
function draftStore(store) {
  const key = function (user, id) { return 'draft.' + user + '.' + id; };
  const entry = function (user, id) {
    const e = store.json(key(user, id));
    return e && typeof e === 'object' && e.parts && typeof e.parts === 'object' ? e : null;
  };
  return {
    // The kept parts of the snippet, {} when none (or the storage refuses).
    parts: function (user, id) {
      const e = entry(user, id);
      return e ? e.parts : {};
    },
    // When the parts were last kept (a stored time), or null.
    at: function (user, id) {
      const e = entry(user, id);
      return e ? e.at : null;
    },
    // Adds the given parts to the snippet's, replacing those of the same name; whether
    // the storage took them (a full one refuses a long text and says nothing).
    keep: function (user, id, parts) {
      const e = entry(user, id);
      const text = JSON.stringify({ at: new Date().toISOString(), parts: Object.assign(e ? e.parts : {}, parts) });
      store.set(key(user, id), text);
      return store.get(key(user, id)) === text;
    },
    // Drops the named parts (all of them without names); the entry goes with its last part.
    drop: function (user, id, names) {
      const e = entry(user, id);
      if (!e) return;
      if (names) names.forEach(function (n) { delete e.parts[n]; });
      if (!names || !Object.keys(e.parts).length) store.del(key(user, id));
      else store.set(key(user, id), JSON.stringify(e));
    },
  };
}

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
    (note === 'kept' ? '没来得及保存的内容已暂存在这个浏览器里，登录后打开那篇片段即可恢复。' : '');
}

if (typeof module === 'object' && module && module.exports) module.exports = { draftStore, sessionEndNote, sessionEndText, SESSION_END_KEY };
