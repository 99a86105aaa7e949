// Files brought into the article in edit mode: Word, Excel and Markdown files
// turned into Markdown in the browser (never sent), and files dropped anywhere on
// the page.
/* global chooseFiles, DOC_EXTS, docxToMarkdown, excelToMarkdown, fileExt, fromLine, importMdFile,
  insertIntoArticle, itemById, MD_EXTS, showEditorOf, squeezeBlankLines, state, textOrder, toast,
  uploadAndInsert */

const DROP_OVERLAY_TEXT = '松开即处理拖入的文件（附件上传 / Word·Excel 转 Markdown）';

function editingItem() {
  return state.editingId ? itemById(state.editingId) : null;
}

// The Markdown of a Word or Excel file, cleaned; throws for other kinds.
async function officeToMarkdown(f) {
  const ext = fileExt(f.name);
  let md;
  if (ext === 'docx') md = await docxToMarkdown(f);
  else if (ext === 'xlsx' || ext === 'xls') md = await excelToMarkdown(f);
  else throw new Error('暂不支持 .' + ext + '，支持 .docx / .xlsx / .xls');
  return squeezeBlankLines(String(md || '').replace(/\u00a0/g, ' ')).trim();
}

async function importDocToEditor(f) {
  const it = editingItem();
  if (!it) return toast('请先打开要编辑的片段');
  const ext = fileExt(f.name);
  if (!DOC_EXTS.includes(ext)) return toast('暂不支持 .' + ext + '，支持 .docx / .xlsx / .xls');
  toast('正在转换 ' + f.name + ' …');
  let md;
  try {
    md = await officeToMarkdown(f);
  } catch (err) {
    return toast('转换失败：' + err.message);
  }
  if (!md) return toast('没转出内容（文件是空的或格式不识别）');
  insertIntoArticle(it, fromLine(f.name) + md);
  toast('已导入 ' + f.name);
}

// Whether the file gave any text.
async function importMdToEditor(f, quiet) {
  const it = editingItem();
  if (!it) return false;
  const text = await importMdFile(f);
  if (!text) {
    toast('「' + f.name + '」是空的');
    return false;
  }
  insertIntoArticle(it, fromLine(f.name) + text);
  if (!quiet) toast('已导入 ' + f.name);
  return true;
}

async function pickImportMd() {
  const files = await chooseFiles('att-md');
  if (!files.length) return;
  if (!editingItem()) return toast('请先打开要编辑的片段');
  let count = 0;
  for (const f of files) if (await importMdToEditor(f, true)) count++;
  if (count) toast('已导入 ' + count + ' 个 Markdown 文件');
}

async function pickImportDoc() {
  const files = await chooseFiles('att-doc');
  if (!files.length) return;
  if (!editingItem()) return toast('请先打开要编辑的片段');
  await importDocToEditor(files[0]);
}

// ---- Dropped files --------------------------------------------------------------------------

function namesOf(files) {
  const names = files.slice(0, 3).map(function (f) { return f.name; }).join('、');
  return names + (files.length > 3 ? ' 等' : '');
}

// The most recently updated snippet (the first of the list on equal times).
function latestUpdated() {
  let best = null;
  for (const it of state.items) {
    if (!best || textOrder(it.updatedAt, best.updatedAt) > 0) best = it;
  }
  return best;
}

// The snippet the drop goes to: the one in edit mode, else the one the user accepts.
function dropTarget() {
  const editing = editingItem();
  if (editing) return editing;
  const offer = latestUpdated();
  const title = offer ? offer.title || '未命名' : '';
  if (!offer || !confirm('当前没有打开要编辑的片段。\n\n把文件处理到最近更新的「' + title + '」吗？\n\n确定 = 用这个片段\n取消 = 我自己去左侧选')) {
    toast('请先打开要编辑的片段，再拖入文件');
    return null;
  }
  showEditorOf(offer);
  toast('已选中「' + title + '」，拖入的文件将处理到这里');
  return offer;
}

async function handleDroppedFiles(files) {
  if (!files.length) return;
  const it = dropTarget();
  if (!it) return;
  const md = files.filter(function (f) { return MD_EXTS.includes(fileExt(f.name)); });
  const office = files.filter(function (f) { return DOC_EXTS.includes(fileExt(f.name)); });
  const rest = files.filter(function (f) { return !md.includes(f) && !office.includes(f); });
  if (md.length) {
    if (confirm('把 ' + md.length + ' 个 Markdown 文件（' + namesOf(md) + '）的正文导入到当前片段？\n\n确定 = 插入正文（纯本地读取，不上传）\n取消 = 作为附件上传')) {
      for (const f of md) await importMdToEditor(f, true);
    } else {
      await uploadAndInsert(it, md);
    }
  }
  if (rest.length && confirm('把 ' + rest.length + ' 个文件（' + namesOf(rest) + '）上传为附件，并插入到正文？')) {
    await uploadAndInsert(it, rest);
  }
  for (const f of office) {
    if (confirm('「' + f.name + '」转成 Markdown 插入正文？\n\n确定 = 转 Markdown（纯本地转换，不上传）\n取消 = 作为附件上传')) {
      await importDocToEditor(f);
    } else {
      await uploadAndInsert(it, [f]);
    }
  }
}

function draggingFiles(ev) {
  return !!ev.dataTransfer && Array.from(ev.dataTransfer.types || []).includes('Files');
}

function bindDragUpload() {
  const overlay = document.createElement('div');
  overlay.className = 'drop-overlay';
  overlay.textContent = DROP_OVERLAY_TEXT;
  document.body.appendChild(overlay);
  let depth = 0;
  const reset = function () {
    depth = 0;
    document.body.classList.remove('file-dragging');
  };
  window.addEventListener('dragenter', function (ev) {
    if (!draggingFiles(ev)) return;
    depth++;
    document.body.classList.add('file-dragging');
  });
  window.addEventListener('dragleave', function () {
    depth = Math.max(0, depth - 1);
    if (!depth) reset();
  });
  window.addEventListener('dragover', function (ev) {
    if (!draggingFiles(ev)) return;
    ev.preventDefault();
    ev.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('drop', function (ev) {
    if (!draggingFiles(ev)) return;
    ev.preventDefault();
    reset();
    handleDroppedFiles(Array.from(ev.dataTransfer.files || []));
  });
}
