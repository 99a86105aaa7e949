// Small helpers every part of the page uses.

function el(id) {
  return document.getElementById(id);
}

function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Browser storage under the workspace prefix. A storage that refuses (private
// modes, disabled cookies) reads as empty and ignores writes.
const LS_PREFIX = 'tarnwick.local.';

function lsGet(key) {
  try {
    return localStorage.getItem(LS_PREFIX + key);
  } catch (e) {
    return null;
  }
}

function lsSet(key, value) {
  try {
    localStorage.setItem(LS_PREFIX + key, String(value));
  } catch (e) {
    // ignored: the preference just is not kept
  }
}

function lsDel(key) {
  try {
    localStorage.removeItem(LS_PREFIX + key);
  } catch (e) {
    // ignored, as for writes
  }
}

let toastTimer = null;

function toast(message) {
  const box = el('toast');
  box.textContent = message;
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { box.classList.remove('show'); }, 1600);
}

// Copies through a hidden text area and the copy command, for when the clipboard
// interface is missing or refuses.
function copyByCommand(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;opacity:0;pointer-events:none';
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
  area.remove();
  toast(ok ? '已复制到剪贴板' : '复制失败');
}

// Writes the text to the clipboard; resolves to whether the clipboard interface
// took it (the fallback has already toasted when it did not).
function copyText(text) {
  const fallback = function () {
    copyByCommand(text);
    return false;
  };
  if (!navigator.clipboard || !navigator.clipboard.writeText) return Promise.resolve(fallback());
  return navigator.clipboard.writeText(text).then(function () {
    toast('已复制到剪贴板');
    return true;
  }, fallback);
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
