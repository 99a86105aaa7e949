// Screenshots pasted into the editor: uploaded as attachments of the snippet in
// edit mode, and their references inserted at the caret.
/* global ATT_MAX, attMarkdown, el, fileExt, fmtParts, fmtSize, insertIntoEditor, itemById, pad2, prepImage,
  renderWorkspace, state, toast, uploadOneAttachment */

function pastedImageExt(file) {
  const m = /^image\/([\w.+-]+)/i.exec(file.type || '');
  const sub = m ? m[1].toLowerCase() : '';
  if (sub === 'png' || sub === 'gif' || sub === 'webp') return sub;
  if (sub === 'jpeg' || sub === 'jpg') return 'jpg';
  if (sub.startsWith('svg')) return 'svg';
  const ext = fileExt(file.name);
  return ext || 'png';
}

// "粘贴图片-20260310-091502.png", in the display zone.
function pasteFileName(file, ms) {
  const p = fmtParts(ms, { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return '粘贴图片-' + p.year + pad2(p.month) + pad2(p.day) + '-' + pad2(p.hour) + pad2(p.minute) + pad2(p.second) +
    '.' + pastedImageExt(file);
}

function clipboardImages(ev) {
  const items = ev.clipboardData ? Array.from(ev.clipboardData.items || []) : [];
  return items.filter(function (i) { return i.kind === 'file' && /^image\//i.test(i.type || ''); })
    .map(function (i) { return i.getAsFile(); })
    .filter(Boolean);
}

async function pasteImages(it, files) {
  toast('正在处理 ' + files.length + ' 张粘贴的图片…');
  let saved = 0;
  const refs = [];
  const errors = [];
  const oversize = [];
  for (const f of files) {
    const prepared = await prepImage(f);
    saved += Math.max(0, prepared.saved);
    if (prepared.over) oversize.push(fmtSize(prepared.file.size));
    if (prepared.file.size > ATT_MAX) {
      errors.push('超过 ' + ATT_MAX / 1024 / 1024 + 'MB');
      continue;
    }
    try {
      refs.push(attMarkdown(await uploadOneAttachment(it, prepared.file, pasteFileName(prepared.file, Date.now()))));
    } catch (err) {
      errors.push(err.message);
      if (err.fatal) break;
    }
  }
  renderWorkspace();
  if (refs.length) {
    insertIntoEditor(refs.join('\n'));
    toast('已插入 ' + refs.length + ' 张图片到光标处（存进 uploads/）' + (saved > 0 ? ' · 压缩省 ' + fmtSize(saved) : ''));
  } else {
    toast('粘贴的图片没能上传' + (errors.length ? '：' + errors[0] : ''));
  }
  if (oversize.length) {
    setTimeout(function () {
      toast(oversize.length + ' 张压过两轮仍超过 4MB（' + oversize.join('、') + '）—— 建议先裁剪或缩小后再粘贴');
    }, 1400);
  }
}

// On the whole editor, so that a screenshot pasted into the title goes in too.
function bindEditorPaste() {
  el('editor').addEventListener('paste', function (ev) {
    const files = clipboardImages(ev);
    if (!files.length) return;
    ev.preventDefault();
    const it = itemById(state.editingId);
    if (!it) {
      toast('请先点开一个片段并进入编辑（✎），再粘贴图片');
      return;
    }
    pasteImages(it, files);
  });
}
