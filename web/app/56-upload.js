// Uploading files as attachments of a snippet, with photos made smaller in the
// browser first, and the reference text that content uses for an attachment.
/* global CSRF, keepTypedText, settleReply */

const ATT_MAX = 25 * 1024 * 1024;
const IMG_TYPES = ['image/jpeg', 'image/png', 'image/webp', 'image/bmp'];
const IMG_CFG = { edge: 1920, threshold: 1024 * 1024, quality: 0.85 };
const IMG_HARD_CFG = { edge: 1600, threshold: 2 * 1024 * 1024, quality: 0.72 };
const IMG_SOFT_MAX = 4 * 1024 * 1024;

function fmtSize(bytes) {
  if (bytes < 1024) return bytes + ' B';
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(bytes < 10240 ? 1 : 0) + ' KB';
  return (bytes / 1024 / 1024).toFixed(1) + ' MB';
}

function attMarkdown(a) {
  const label = String(a.filename || '附件').replace(/[[\]]/g, ' ');
  const target = a.url || 'api.php?action=file&id=' + a.id;
  return (/^image\//i.test(a.mime || '') ? '!' : '') + '[' + label + '](' + target + ')';
}

let webpEncoding = null;

function canEncodeWebp() {
  if (webpEncoding === null) {
    try {
      const c = document.createElement('canvas');
      c.width = 1;
      c.height = 1;
      webpEncoding = c.toDataURL('image/webp').startsWith('data:image/webp');
    } catch (e) {
      webpEncoding = false;
    }
  }
  return webpEncoding;
}

// One pass: scaled to the pass's edge and re-encoded, or the input when that does
// not make it smaller (a GIF keeps its animation: it is never touched).
async function compressImage(file, cfg) {
  if (!IMG_TYPES.includes(file.type)) return file;
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch (e) {
    return file;
  }
  const w = bitmap.width;
  const h = bitmap.height;
  const longest = Math.max(w, h);
  if (!w || !h || (longest <= cfg.edge && file.size <= cfg.threshold)) {
    bitmap.close();
    return file;
  }
  const scale = Math.min(1, cfg.edge / longest);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(w * scale));
  canvas.height = Math.max(1, Math.round(h * scale));
  canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  const type = canEncodeWebp() ? 'image/webp' : 'image/jpeg';
  const blob = await new Promise(function (resolve) { canvas.toBlob(resolve, type, cfg.quality); });
  if (!blob || blob.size >= file.size) return file;
  const base = String(file.name || 'image').replace(/\.[^.]*$/, '');
  return new File([blob], base + (type === 'image/webp' ? '.webp' : '.jpg'), { type: type, lastModified: Date.now() });
}

// {file, saved, over}: the file to upload, the bytes saved, and whether it is
// still above the soft limit after both passes.
async function prepImage(file) {
  let out = file;
  try {
    out = await compressImage(file, IMG_CFG);
  } catch (e) {
    out = file;
  }
  if (out.size > IMG_SOFT_MAX) {
    try {
      const harder = await compressImage(out, IMG_HARD_CFG);
      if (harder.size < out.size) out = harder;
    } catch (e) {
      // the first pass stands
    }
  }
  return { file: out, saved: file.size - out.size, over: out.size > IMG_SOFT_MAX };
}

// An error after which the page is leaving (login page, reload): no further uploads.
function leavingError(message) {
  const err = new Error(message);
  err.fatal = true;
  return err;
}

// Posts the form; resolves to {status, data} (data null for a body that is not JSON).
// onProgress(sent, total) follows the upload of the bytes.
function postForm(url, form, onProgress) {
  return new Promise(function (resolve, reject) {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    xhr.withCredentials = true;
    if (onProgress) {
      xhr.upload.onprogress = function (ev) { if (ev.lengthComputable) onProgress(ev.loaded, ev.total); };
    }
    xhr.onload = function () {
      let data = null;
      try {
        data = JSON.parse(xhr.responseText);
      } catch (e) {
        data = null;
      }
      resolve({ status: xhr.status, data: data });
    };
    xhr.onerror = function () { reject(new Error('网络错误')); };
    xhr.send(form);
  });
}

// Uploads one file to the snippet; the new attachment joins the snippet's list.
async function uploadOneAttachment(it, file, name, onProgress) {
  const form = new FormData();
  form.append('snippetId', it.id);
  form.append('csrf', CSRF);
  form.append('file', file, name || file.name);
  const res = await postForm('api.php?action=upload_file', form, onProgress);
  const data = settleReply(res.status, res.data, { session: true, sessionEnded: keepTypedText, leaving: leavingError });
  if (!Array.isArray(it.attachments)) it.attachments = [];
  it.attachments.push(data.item);
  return data.item;
}
