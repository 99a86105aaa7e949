// Small helpers every part of the page uses: elements, escaping, storage, the toast,
// times, file names and downloads, copying, and the requests of the page.

function $(id) {
  return document.getElementById(id);
}

function esc(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function lsGet(key) {
  try {
    return localStorage.getItem(LS_PREFIX + key);
  } catch (e) {
    return null;
  }
}

function lsSet(key, value) {
  try {
    localStorage.setItem(LS_PREFIX + key, value);
  } catch (e) {
    // the preference is just not kept
  }
}

let toastTimer = null;
function toast(text) {
  const box = $('toast');
  box.textContent = text;
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { box.classList.remove('show'); }, 1500);
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

function timeOf(text) {
  if (!text) return NaN;
  return Date.parse(text);
}

// "2024-03-05 15:08" in local time; "--" for none, the text itself when unreadable.
function fmtFull(text) {
  if (!text) return '--';
  const ms = timeOf(text);
  if (isNaN(ms)) return String(text);
  const d = new Date(ms);
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

function fmtShort(text) {
  if (!text) return '--';
  const ms = timeOf(text);
  if (isNaN(ms)) return String(text);
  const d = new Date(ms);
  return pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

function groupPath(group) {
  return String(group || '').split(' / ').join(' › ');
}

function safeName(title, fallback) {
  return (String(title || '').trim() ? String(title) : fallback).replace(/[\\/:*?"<>|]+/g, '_');
}

function saveFile(name, text, type) {
  const url = URL.createObjectURL(new Blob([text], { type: type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 2000);
}

function copyText(text) {
  const fallback = function () {
    const area = document.createElement('textarea');
    area.value = text;
    area.style.cssText = 'position:fixed;top:0;left:0;opacity:0';
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    area.remove();
    toast(ok ? '已复制到剪贴板' : '复制失败');
  };
  if (!navigator.clipboard || !navigator.clipboard.writeText || window.isSecureContext === false) return fallback();
  navigator.clipboard.writeText(text).then(function () { toast('已复制到剪贴板'); }, fallback);
}

// A JSON request of the page; the reply, or null after the toast told what failed
// ("保存失败：" and the reason).
async function requestJSON(url, init, what) {
  let res;
  try {
    res = await fetch(url, Object.assign({ credentials: 'same-origin' }, init));
  } catch (e) {
    toast('网络错误：' + (e && e.message ? e.message : e));
    return null;
  }
  let data;
  try {
    data = await res.json();
  } catch (e) {
    data = { ok: false, error: '服务器响应异常' };
  }
  if (!res.ok || !data || data.ok === false) {
    toast(what + '失败：' + ((data && data.error) || 'HTTP ' + res.status));
    return null;
  }
  return data;
}

// POST to the action API with the page's token.
function apiPost(action, body, what) {
  return requestJSON(BASE + '/api.php?action=' + action, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': CSRF },
    body: JSON.stringify(body),
  }, what);
}

// The page carries the content of the opened item only; any other item's content is
// read when the reader first needs it and then kept on the item.
async function loadContent(it) {
  if (typeof it.content === 'string') return true;
  const data = await requestJSON(BASE + '/dictionary.php?content=' + encodeURIComponent(it.id), {}, '读取');
  if (!data) return false;
  if (typeof it.content !== 'string') it.content = typeof data.content === 'string' ? data.content : '';
  return true;
}
