// Browser storage, the action client and the order of each card's writes.
/* global ACTION_PRESETS, actionClient, CSRF, keepTypedText, listedStore */

// Under the workspace's prefix; a storage that refuses reads as empty. Its keys are
// listed for the kept notes.
const lsStore = listedStore('tarnwick.local.');
const lsGet = lsStore.get;
const lsSet = lsStore.set;
const lsJSON = lsStore.json;

// The workspace's rule: a reply that is not JSON fails whatever its status, 401 goes
// to the login page, 419 reloads (typed notes kept first), and a successful reply may
// bring a new token.
const api = actionClient(ACTION_PRESETS.workspace({
  token: function () { return CSRF; },
  keepToken: function (token) { CSRF = token; },
}, keepTypedText));

// Writes of one card go out one after another, so a star saved after a note never
// reads the card before that note has landed.
const writeQueue = new Map();

function queueWrite(id, job) {
  const prev = writeQueue.get(id) || Promise.resolve();
  const next = prev.then(job, job);
  writeQueue.set(id, next);
  const done = function () { if (writeQueue.get(id) === next) writeQueue.delete(id); };
  next.then(done, done);
  return next;
}
