// Files turned into Markdown in the browser: Markdown and text files as they are,
// Word and spreadsheet files converted. Nothing is sent to the server. Word and
// spreadsheet files are read in a worker (assets/office-convert.js): reading a
// large one takes seconds, and the page stays usable meanwhile.
/* global OfficeConvert, workerJobs */

const MD_EXTS = ['md', 'markdown', 'mdown', 'mkd'];
const DOC_EXTS = ['docx', 'xlsx', 'xls'];

function fileExt(name) {
  const text = String(name || '');
  const at = text.lastIndexOf('.');
  return at < 0 ? '' : text.slice(at + 1).toLowerCase();
}

function squeezeBlankLines(text) {
  return text.replace(/\n{3,}/g, '\n\n');
}

async function importMdFile(f) {
  const text = await f.text();
  return squeezeBlankLines(text.replace(/^\uFEFF/, '').replace(/\r\n/g, '\n')).trim();
}

function htmlTableToMd(table) {
  const rows = Array.from(table.querySelectorAll('tr')).map(function (tr) {
    return Array.from(tr.querySelectorAll('th, td')).map(function (cell) { return OfficeConvert.mdCell(cell.textContent); });
  });
  return rows.length ? '\n\n' + OfficeConvert.mdTable(rows) + '\n\n' : '';
}

function markdownConverter() {
  const td = new window.TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced', bulletListMarker: '-' });
  td.addRule('table', { filter: 'table', replacement: function (content, node) { return htmlTableToMd(node); } });
  return td;
}

function htmlToMarkdown(html) {
  if (!window.TurndownService) throw new Error('turndown 未加载（离线时缺 assets/vendor/）');
  return markdownConverter().turndown(html);
}

// The HTML is parsed into an inert document: nothing in it loads or runs.
function inertBody(html) {
  return new DOMParser().parseFromString(html, 'text/html').body;
}

async function docxToMarkdown(f) {
  if (!window.mammoth) throw new Error('mammoth.js 未加载（assets/vendor/）');
  const html = await readOffThePage('docx', f, async function () {
    return OfficeConvert.docxHtml(window.mammoth, await f.arrayBuffer());
  });
  const body = inertBody(html);
  body.querySelectorAll('img').forEach(function (img) { img.remove(); });
  if (!window.TurndownService) throw new Error('turndown 未加载（assets/vendor/）');
  return markdownConverter().turndown(body.innerHTML);
}

async function excelToMarkdown(f) {
  if (!window.XLSX) throw new Error('SheetJS 未加载（assets/vendor/）');
  return readOffThePage('sheet', f, async function () {
    return OfficeConvert.workbookMarkdown(window.XLSX, await f.arrayBuffer());
  });
}

// The page's body without its scripts and styles, as Markdown.
function htmlFileToMarkdown(text) {
  const m = /<body[^>]*>([\s\S]*)<\/body>/i.exec(text);
  const body = inertBody(m ? m[1] : text);
  body.querySelectorAll('script, style').forEach(function (n) { n.remove(); });
  return htmlToMarkdown(body.innerHTML);
}

// ---- The worker ----------------------------------------------------------------------------

// The worker is the script the page loaded, under the same address and version.
function officeScriptUrl() {
  const tag = document.querySelector('script[src*="assets/office-convert.js"]');
  return tag ? tag.src : 'assets/office-convert.js';
}

const officeJob = workerJobs(function () { return new Worker(officeScriptUrl()); });

// What the worker makes of the file (`kind` "docx" or "sheet"), or else `inPage()`.
function readOffThePage(kind, f, inPage) {
  return officeJob({ kind: kind, file: f }, inPage);
}
