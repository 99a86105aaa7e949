// Files in the workspace, in a real browser: a 20 MB upload through the article's
// "+ 附件" button (with its progress reports) beside the same bytes posted by a bare
// request from the same page, and the conversion of a 5 MB Word file and a 5 MB
// Excel file into Markdown beside the library's own reading of the same bytes (with
// the same options, in the page). Each figure comes with the longest stretch the page
// was blocked; the Excel file's Markdown going into the editor is that stretch, beside
// a bare textarea of the editor's style given the same text.
//
// Usage: make bench && node bench/files/run.mjs
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { callAction, launchBrowser, repoRoot, startServer } from '../../tests/browser/helpers.mjs';

const require = createRequire(path.join(repoRoot, 'web/package.json'));
const XLSX = require('@e965/xlsx');
process.env.TARNWICK_BIN = process.env.TARNWICK_BIN || path.join(repoRoot, 'build/bench/tarnwick');

const MB = 1024 * 1024;
const tmp = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-bench-files-'));

// A Word file of about 5 MB: a few hundred paragraphs, a table, and a photo that
// takes most of the bytes, as real documents of that size do.
function makeDocx(file) {
  const base = XLSX.CFB.read(readFileSync(path.join(repoRoot, 'tests/browser/fixtures/minutes.docx')), { type: 'buffer' });
  const paras = [];
  for (let i = 0; i < 600; i++) {
    paras.push(`<w:p><w:r><w:t xml:space="preserve">第 ${i + 1} 段：缓存失效之后要先更新数据库，再删除缓存；the quick brown fox ${i}.</w:t></w:r></w:p>`);
  }
  const rows = [];
  for (let i = 0; i < 300; i++) {
    rows.push(`<w:tr><w:tc><w:p><w:r><w:t>行 ${i}</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>值 ${i * 7}</w:t></w:r></w:p></w:tc></w:tr>`);
  }
  const drawing = '<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing">' +
    '<wp:extent cx="5000000" cy="3000000"/><wp:docPr id="1" name="photo"/><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">' +
    '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">' +
    '<pic:nvPicPr><pic:cNvPr id="1" name="photo.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>' +
    '<a:blip xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:embed="rIdPhoto"/></pic:blipFill>' +
    '<pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>';
  const doc = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
    paras.join('') + drawing + '<w:tbl>' + rows.join('') + '</w:tbl></w:body></w:document>';
  const rels = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    '<Relationship Id="rIdPhoto" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/photo.png"/></Relationships>';
  const out = XLSX.CFB.utils.cfb_new();
  for (let i = 0; i < base.FullPaths.length; i++) {
    const entry = base.FileIndex[i];
    const name = base.FullPaths[i].replace(/^[^/]*\//, '');
    if (entry.type !== 2 || name.startsWith('\x01') || name === 'word/document.xml' || name === '[Content_Types].xml') continue;
    XLSX.CFB.utils.cfb_add(out, name, entry.content);
  }
  XLSX.CFB.utils.cfb_add(out, '[Content_Types].xml', Buffer.from('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>' +
    '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'));
  XLSX.CFB.utils.cfb_add(out, 'word/document.xml', Buffer.from(doc));
  XLSX.CFB.utils.cfb_add(out, 'word/_rels/document.xml.rels', Buffer.from(rels));
  XLSX.CFB.utils.cfb_add(out, 'word/media/photo.png', randomBytes(4.6 * MB));
  writeFileSync(file, XLSX.CFB.write(out, { fileType: 'zip', compression: true }));
}

// An Excel file of about 5 MB: one sheet of rows with numbers and mixed texts.
function makeXlsx(file) {
  const rows = [['编号', '标题', '分组', '数值', '日期', '备注']];
  for (let i = 0; i < 42000; i++) {
    rows.push([i, '片段标题 ' + i + ' ' + randomBytes(6).toString('hex'), '后端 / SQLite', Math.round(i * 3.7), '2026-03-' + String(1 + (i % 28)).padStart(2, '0'), randomBytes(10).toString('base64')]);
  }
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), '数据');
  XLSX.writeFile(book, file, { compression: true });
}

// In the page: long tasks (> 50 ms) and every toast with its time.
const WATCH = () => {
  window.benchLongTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.benchLongTasks.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
  window.benchToasts = [];
  document.addEventListener('DOMContentLoaded', () => {
    const box = document.getElementById('toast');
    new MutationObserver(() => window.benchToasts.push([performance.now(), box.textContent]))
      .observe(box, { childList: true, characterData: true, subtree: true });
  });
};

const longestIn = (page, from, to) => page.evaluate(([a, b]) => window.benchLongTasks
  .filter(([s, d]) => s + d > a && s < b).reduce((m, [, d]) => Math.max(m, d), 0), [from, to]);

// Picks the file in the chooser that `button` opens; resolves with the time of the
// choice and the time and text of the first toast that matches `done`.
async function pickAndWait(page, button, file, done) {
  await page.evaluate(() => {
    window.benchPicked = null;
    for (const id of ['att-file', 'att-doc']) {
      document.getElementById(id).addEventListener('change', () => { window.benchPicked = performance.now(); }, { capture: true, once: true });
    }
  });
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator(button).click()]);
  await chooser.setFiles(file);
  const end = await page.waitForFunction((re) => {
    const hit = window.benchPicked !== null && window.benchToasts.find(([at, t]) => at >= window.benchPicked && new RegExp(re).test(t));
    return hit ? [hit[0], hit[1]] : null;
  }, done.source, { timeout: 600000, polling: 50 });
  const [t1, text] = await end.jsonValue();
  const t0 = await page.evaluate(() => window.benchPicked);
  const toasts = await page.evaluate(([a, b]) => window.benchToasts.filter(([t]) => t >= a && t <= b).map(([, s]) => s), [t0, t1]);
  return { ms: t1 - t0, block: await longestIn(page, t0, t1), text, toasts };
}

async function main() {
  const big = path.join(tmp, 'big.pdf');
  writeFileSync(big, Buffer.concat([Buffer.from('%PDF-1.4\n'), randomBytes(20 * MB - 9)]));
  const docx = path.join(tmp, 'report.docx');
  const xlsx = path.join(tmp, 'table.xlsx');
  makeDocx(docx);
  makeXlsx(xlsx);
  const size = (f) => (readFileSync(f).length / MB).toFixed(1) + ' MB';

  const server = await startServer();
  const browser = await launchBrowser();
  try {
    await callAction(browser, server, 'install', { username: 'bench', password: 'bench-pass-1' });
    const id = (await callAction(browser, server, 'save', { title: '文件', group: '测试', lang: 'markdown', content: '正文' })).item.id;
    const page = await browser.newPage();
    await page.addInitScript(WATCH);
    await page.goto(server.url + '/app.html#' + id, { waitUntil: 'domcontentloaded', timeout: 90000 });
    await page.locator('#user-chip:not([hidden])').waitFor({ timeout: 90000 });

    // Upload, then the floor: the same File posted by a bare request from the page.
    const up = await pickAndWait(page, '.snippet-head [data-act=attach]', big, /^已上传/);
    up.progress = up.toasts.filter((t) => t.startsWith('正在上传')).length;
    up.floor = await page.evaluate(async () => {
      const file = document.getElementById('att-file').files[0];
      const meta = await (await fetch('api.php?action=meta')).json();
      const form = new FormData();
      form.append('snippetId', window.state.activeId);
      form.append('csrf', meta.csrf);
      form.append('file', file, file.name);
      const t0 = performance.now();
      await (await fetch('api.php?action=upload_file', { method: 'POST', body: form })).json();
      return performance.now() - t0;
    });

    // Conversions in edit mode; the floor is the library reading the same bytes.
    await page.locator('.snippet-head [data-act=edit]').click();
    const word = await pickAndWait(page, '#btn-import-doc', docx, /^(已导入|转换失败)/);
    word.floor = await page.evaluate(async () => {
      const buf = await document.getElementById('att-doc').files[0].arrayBuffer();
      const t0 = performance.now();
      await window.OfficeConvert.docxHtml(window.mammoth, buf);
      return performance.now() - t0;
    });
    const excel = await pickAndWait(page, '#btn-import-doc', xlsx, /^(已导入|转换失败)/);
    excel.floor = await page.evaluate(async () => {
      const buf = await document.getElementById('att-doc').files[0].arrayBuffer();
      const t0 = performance.now();
      window.XLSX.read(buf, { type: 'array' });
      return performance.now() - t0;
    });
    excel.chars = await page.locator('#ed-content').evaluate((a) => a.value.length);
    const editor = { ms: excel.block, block: excel.block };
    editor.floor = await page.locator('#ed-content').evaluate((area) => {
      const bare = document.createElement('textarea');
      bare.style.cssText = getComputedStyle(area).cssText;
      area.parentNode.appendChild(bare);
      const t0 = performance.now();
      bare.value = area.value;
      void bare.scrollHeight;
      const ms = performance.now() - t0;
      bare.remove();
      return ms;
    });

    const ms = (v) => v.toFixed(0).padStart(7) + ' ms';
    console.log('Files in Chromium (headless), release build; floor = the same bytes posted by a bare request / read by the library alone.');
    console.log('figure                                      ours      floor   ratio   longest block   note');
    const line = (name, r, note) => console.log(`${name.padEnd(38)} ${ms(r.ms)} ${ms(r.floor)} ${(r.ms / r.floor).toFixed(1).padStart(6)}x ${ms(r.block)}      ${note}`);
    line(`upload ${size(big)} (+ 附件)`, up, `${up.progress} progress reports; ${up.text}`);
    line(`Word ${size(docx)} to Markdown`, word, word.text);
    line(`Excel ${size(xlsx)} to Markdown`, excel, `${excel.text}; ${excel.chars} characters in the editor`);
    line('  its Markdown into the editor', editor, 'longest block of the import; floor: a bare textarea given the text');
  } finally {
    await browser.close();
    await server.stop();
    rmSync(tmp, { recursive: true, force: true });
  }
}

await main();
