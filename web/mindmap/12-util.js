// Small helpers, and the page's kit pieces set up with its own rules.
/* global ACTION_PRESETS, actionClient, CSRF, flasher, localStore, SEP */

const el = (id) => document.getElementById(id);

// Keys are whole ("tarnwick.mindmap.…" and the shared theme key), so no prefix.
const store = localStore('');
const toast = flasher('toast', 1500);
const hint = flasher('hintbar', 3600);

// Session replies (401, 419) are failures like any other here, and a reply that is
// not JSON fails with its status.
const api = actionClient(ACTION_PRESETS.mindmap({ token: () => CSRF }));

const reloadSoon = (ms) => setTimeout(() => location.reload(), ms);

// The first n code points, with "…" when cut.
function cut(text, n) {
  const chars = Array.from(String(text));
  return chars.length > n ? chars.slice(0, n).join('') + '…' : String(text);
}

function splitGroup(path) {
  const at = path.indexOf(SEP);
  return at < 0 ? [path, ''] : [path.slice(0, at), path.slice(at + SEP.length)];
}

function pathText(it, sep) {
  if (!it.parent) return '';
  return it.child ? it.parent + sep + it.child : it.parent;
}
