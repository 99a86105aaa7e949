// Word and spreadsheet files read in the browser: a Word document into HTML, a
// workbook into Markdown tables. The workspace runs this file as a worker, so that
// reading a large file never freezes the page; where no worker can start, the page
// loads it as a script and calls the same functions, so both give the same text.
/* global WorkerGlobalScope */
(function (root) {
  'use strict';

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

  // Each sheet with rows as a heading and its table, in workbook order.
  function workbookMarkdown(XLSX, bytes) {
    const book = XLSX.read(bytes, { type: 'array' });
    const parts = [];
    for (const name of book.SheetNames) {
      const rows = XLSX.utils.sheet_to_json(book.Sheets[name], { header: 1, raw: false, defval: '' });
      if (!rows.length) continue;
      parts.push('### ' + name + '\n\n' + mdTable(rows.map(function (r) { return r.map(mdCell); })));
    }
    return parts.join('\n\n');
  }

  // Embedded pictures would carry their bytes inline: they are not even read.
  async function docxHtml(mammoth, bytes) {
    const noPicture = mammoth.images.imgElement(function () { return Promise.resolve({ src: '' }); });
    const result = await mammoth.convertToHtml({ arrayBuffer: bytes }, { convertImage: noPicture });
    return result.value || '';
  }

  const OfficeConvert = { mdCell: mdCell, mdTable: mdTable, workbookMarkdown: workbookMarkdown, docxHtml: docxHtml };
  root.OfficeConvert = OfficeConvert;

  if (typeof WorkerGlobalScope === 'undefined' || !(root instanceof WorkerGlobalScope)) return;

  // The libraries come from the paths the page loads them from, with its version.
  const LIBRARIES = {
    mammoth: 'vendor/mammoth/mammoth.browser.min.js',
    XLSX: 'vendor/xlsx/xlsx.full.min.js',
  };

  // Null when the library cannot be loaded here.
  function library(name) {
    if (!root[name]) {
      try {
        root.importScripts(LIBRARIES[name] + root.location.search);
      } catch (err) {
        return null;
      }
    }
    return root[name] || null;
  }

  // A request is { id, kind: "docx" or "sheet", file }; the answer carries the same id
  // and `value`, or `error` (the reason), or `unusable` when this worker cannot do it.
  root.onmessage = async function (ev) {
    const { id, kind, file } = ev.data;
    const lib = library(kind === 'docx' ? 'mammoth' : 'XLSX');
    if (!lib) return root.postMessage({ id: id, unusable: true });
    try {
      const bytes = await file.arrayBuffer();
      const value = kind === 'docx' ? await docxHtml(lib, bytes) : workbookMarkdown(lib, bytes);
      root.postMessage({ id: id, value: value });
    } catch (err) {
      root.postMessage({ id: id, error: err instanceof Error ? err.message : String(err) });
    }
  };
})(self);
