// Browser storage under a page's key prefix. A storage that refuses (private modes,
// disabled cookies) reads as empty and ignores writes: the preference just is not kept.
function localStore(prefix) {
  return {
    get: function (key) {
      try {
        return localStorage.getItem(prefix + key);
      } catch (e) {
        return null;
      }
    },
    set: function (key, value) {
      try {
        localStorage.setItem(prefix + key, String(value));
      } catch (e) {
        // ignored
      }
    },
    del: function (key) {
      try {
        localStorage.removeItem(prefix + key);
      } catch (e) {
        // ignored
      }
    },
    // The stored JSON value; null when absent, unreadable or refused.
    json: function (key) {
      try {
        return JSON.parse(localStorage.getItem(prefix + key));
      } catch (e) {
        return null;
      }
    },
  };
}

// A localStore that also lists its keys, for a page that looks for what it kept
// without knowing the keys (the others do without).
function listedStore(prefix) {
  const store = localStore(prefix);
  // The keys under the prefix, without it; none when the storage refuses.
  store.keys = function () {
    try {
      const out = [];
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (key !== null && key.startsWith(prefix)) out.push(key.slice(prefix.length));
      }
      return out;
    } catch (e) {
      return [];
    }
  };
  return store;
}

if (typeof module === 'object' && module && module.exports) module.exports = { localStore, listedStore };
