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

if (typeof module === 'object' && module && module.exports) module.exports = { localStore };
