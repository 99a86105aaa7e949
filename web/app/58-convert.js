// Files turned into Markdown in the browser: Markdown and text files as they are,
// Word and spreadsheet files converted. Nothing is sent to the server.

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

function mdCell(value) {
  return (value === null || value === undefined ? '' : String(value)).replace(/\r?\n/g, ' ').replace(/\|/g, '\\|').trim();
}

// Rows of cells already made safe; shorter rows are padded to the longest.
function mdTable(rows) {
  const width = rows.reduce(function (w, r) { return Math.max(w, r.length); }, 1);
  const line = function (r) {
    const cells = [];
    for (let i = 0; i < width; i++) cells.push(r[i] === undefined ? '' : r[i]);
    return '| ' + cells.join(' | ') + ' |';
  };
  const sep = '|' + new Array(width).fill(' --- ').join('|') + '|';
  return [line(rows[0]), sep].concat(rows.slice(1).map(line)).join('\n');
}

function htmlTableToMd(table) {
  const rows = Array.from(table.querySelectorAll('tr')).map(function (tr) {
    return Array.from(tr.querySelectorAll('th, td')).map(function (cell) { return mdCell(cell.textContent); });
  });
  return rows.length ? '\n\n' + mdTable(rows) + '\n\n' : '';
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
  const result = await window.mammoth.convertToHtml({ arrayBuffer: await f.arrayBuffer() });
  const body = inertBody(result.value || '');
  // Embedded pictures would carry their bytes inline.
  body.querySelectorAll('img').forEach(function (img) { img.remove(); });
  if (!window.TurndownService) throw new Error('turndown 未加载（assets/vendor/）');
  return markdownConverter().turndown(body.innerHTML);
}

async function excelToMarkdown(f) {
  if (!window.XLSX) throw new Error('SheetJS 未加载（assets/vendor/）');
  const book = window.XLSX.read(await f.arrayBuffer(), { type: 'array' });
  const parts = [];
  for (const name of book.SheetNames) {
    const rows = window.XLSX.utils.sheet_to_json(book.Sheets[name], { header: 1, raw: false, defval: '' });
    if (!rows.length) continue;
    parts.push('### ' + name + '\n\n' + mdTable(rows.map(function (r) { return r.map(mdCell); })));
  }
  return parts.join('\n\n');
}

// The page's body without its scripts and styles, as Markdown.
function htmlFileToMarkdown(text) {
  const m = /<body[^>]*>([\s\S]*)<\/body>/i.exec(text);
  const body = inertBody(m ? m[1] : text);
  body.querySelectorAll('script, style').forEach(function (n) { n.remove(); });
  return htmlToMarkdown(body.innerHTML);
}
