// Small helpers every part of the page uses.
/* global copyPlain, flasher, localStore */

function el(id) {
  return document.getElementById(id);
}

// Browser storage under the workspace prefix; a storage that refuses reads as empty.
const LS_PREFIX = 'tarnwick.local.';
const lsStore = localStore(LS_PREFIX);
const lsGet = lsStore.get;
const lsSet = lsStore.set;
const lsDel = lsStore.del;

const toast = flasher('toast', 1600);

// Writes the text to the clipboard; resolves to whether the clipboard interface
// took it (the copy command's outcome has been toasted either way).
function copyText(text) {
  return copyPlain(text).then(function (how) {
    toast(how ? '已复制到剪贴板' : '复制失败');
    return how === 'clipboard';
  });
}

// Work sent to a worker of its own, started by `start()` at the first job. The worker
// answers each message's `id` with `value`, `error` (the reason) or `unusable`; once it
// cannot start, fails or is unusable, its waiting jobs and all later ones run
// `inPage()` here instead. Returns the function that sends one job.
function workerJobs(start) {
  let worker;
  const waiting = new Map();
  let seq = 0;
  function drop() {
    if (worker) worker.terminate();
    worker = null;
    const jobs = Array.from(waiting.values());
    waiting.clear();
    jobs.forEach(function (job) { Promise.resolve().then(job.inPage).then(job.resolve, job.reject); });
  }
  function open() {
    let w;
    try {
      w = typeof Worker === 'function' ? start() : null;
    } catch (err) {
      return null;  // a page opened from a file, say
    }
    if (!w) return null;
    w.onmessage = function (ev) {
      const answer = ev.data;
      const job = waiting.get(answer.id);
      if (!job) return;
      if (answer.unusable) return drop();
      waiting.delete(answer.id);
      if ('error' in answer) job.reject(new Error(answer.error));
      else job.resolve(answer.value);
    };
    w.onerror = function (ev) {
      ev.preventDefault();
      drop();
    };
    return w;
  }
  return function (message, inPage) {
    if (worker === undefined) worker = open();
    if (!worker) return Promise.resolve().then(inPage);
    return new Promise(function (resolve, reject) {
      const id = ++seq;
      waiting.set(id, { resolve: resolve, reject: reject, inPage: inPage });
      worker.postMessage(Object.assign({ id: id }, message));
    });
  };
}
