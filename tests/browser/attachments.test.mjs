// Attachments and files in the workspace: the article's attachment block, uploads
// with photos made smaller first, files dropped on the page or pasted, Word, Excel,
// HTML and Markdown files turned into Markdown in the browser, and the two
// maintenance calls of the account panel.
// The page's names that the functions run in it use.
/* global OfficeConvert */
import assert from 'node:assert/strict';
import { readFile, rm } from 'node:fs/promises';
import path from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';

import { callAction, gotoWorkspace, openArticle, resetWorkspacePage, screenshot, screenshotDir, storedSnippet, toastShows, workspaceFixture } from './helpers.mjs';

const fixtureFile = (name) => readFile(new URL('./fixtures/' + name, import.meta.url));

const fx = workspaceFixture({
  username: 'filer',
  password: 'secret-filer',
  snippets: {
    older: { title: '旧文章', group: '资料', lang: 'markdown', content: '旧的正文' },
    doc: { title: '带附件的文章', group: '资料', lang: 'markdown', content: '正文开头' },
  },
});
const { ids, errors } = fx;
let page;
// Answers to the page's questions, in order; the questions asked.
let answers = [];
let asked = [];
beforeEach(async () => {
  page = fx.page;
  answers = [];
  asked = [];
  await page.evaluate(() => {
    if (window.toastLog) return;
    window.toastLog = [];
    const box = document.getElementById('toast');
    new MutationObserver(() => { if (box.textContent) window.toastLog.push(box.textContent); }).observe(box, { childList: true, characterData: true, subtree: true });
  });
  if (!page.listenerCount('dialog')) {
    page.on('dialog', (d) => {
      asked.push(d.message());
      return answers.shift() ? d.accept() : d.dismiss();
    });
  }
});
afterEach(async () => {
  await resetWorkspacePage(page);
  assert.deepEqual(answers, [], 'every prepared answer was asked for');
  assert.deepEqual(errors, []);
});

const toastSays = (text) => toastShows(page, text);
// Every toast text shown since the last call.
async function toasts() {
  return page.evaluate(() => window.toastLog.splice(0));
}
const stored = (id) => storedSnippet(fx.shared.browser, fx.shared.server, id);
const content = () => page.locator('#ed-content').inputValue();
const cards = () => page.evaluate(() => Array.from(document.querySelectorAll('#snippet .att'), (c) =>
  [c.querySelector('.att-name').textContent, c.querySelector('.att-meta').textContent.split(' · ')[0], c.classList.contains('miss')]));

// Files made in the page: [name, kind, value] with kind "text", "base64", "png" (a
// canvas of [width, height]) or "zeros" (that many bytes).
const MAKE = `async (specs) => {
  const made = [];
  for (const [name, kind, value] of specs) {
    if (kind === 'png') {
      const c = document.createElement('canvas');
      [c.width, c.height] = value;
      c.getContext('2d').fillStyle = '#3a7';
      c.getContext('2d').fillRect(0, 0, c.width, c.height);
      made.push(new File([await new Promise((r) => c.toBlob(r, 'image/png'))], name, { type: 'image/png' }));
    } else if (kind === 'base64') {
      made.push(new File([Uint8Array.from(atob(value), (ch) => ch.charCodeAt(0))], name));
    } else if (kind === 'zeros') {
      made.push(new File([new Uint8Array(value)], name, { type: 'video/mp4' }));
    } else {
      made.push(new File([value], name, { type: name.endsWith('.pdf') ? 'application/pdf' : '' }));
    }
  }
  return made;
}`;

// Drops the files on the element, the way a drag from the desktop ends.
function drop(target, specs) {
  return page.evaluate(async ([make, target, specs]) => {
    const dt = new DataTransfer();
    for (const f of await (0, eval)(make)(specs)) dt.items.add(f);
    const at = document.querySelector(target);
    for (const t of ['dragenter', 'dragover', 'drop']) at.dispatchEvent(new DragEvent(t, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [MAKE, target, specs]);
}

// The Markdown of the Word and Excel fixtures.
const MINUTES_MD = '**会议纪要**\n\n第二段：索引要重建。\n\n| 项目 | 状态 |\n| --- | --- |\n| 索引 \\| 重建 | 完成 |';
const PLAN_MD = '### 进度\n\n| 模块 | 负责人 | 备注 |\n| --- | --- | --- |\n| 索引 | 张三 | 重建\\|加速 |\n| 缓存 | 李四 |  |\n\n' +
  '### 计划\n\n| 日期 | 事项 |\n| --- | --- |\n| 2026-03-01 | 上线 复盘 |';

const PDF = '%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n';

test('an article takes files from its button and from a drop, and shows them as cards', async () => {
  await openArticle(page, ids.doc);
  assert.equal(await page.locator('#snippet .atts-empty').textContent(), '还没有附件 · 点右上角「+ 附件」上传');
  assert.equal(await page.locator('#snippet .atts-tip').textContent(), '支持图片 / 视频 / 音频 / PDF / 压缩包，单个上限 25MB · 大图自动压缩');

  // "+ 附件": uploaded without touching the content.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('.snippet-head [data-act=attach]').click()]);
  assert.equal(await chooser.element().getAttribute('accept'), '.jpg,.jpeg,.png,.gif,.webp,.bmp,.mp4,.webm,.mov,.mp3,.wav,.m4a,.pdf,.txt,.md,.csv,.json,.zip');
  await chooser.setFiles({ name: '说明书.pdf', mimeType: 'application/pdf', buffer: Buffer.from(PDF) });
  await toastSays('已上传 1 个附件');
  assert.deepEqual(await cards(), [['说明书.pdf', 'PDF', false]]);
  assert.equal((await stored(ids.doc)).content, '正文开头');

  // A drop with nothing in edit mode offers the most recently updated snippet (this one);
  // a file over the limit is not sent.
  const uploaded = [];
  const onRequest = (r) => { if (r.url().includes('action=upload_file')) uploaded.push(r.postDataBuffer().length); };
  page.on('request', onRequest);
  answers = [true, true];
  await drop('#workspace', [['截图.png', 'png', [1000, 800]], ['附录.pdf', 'text', PDF], ['录像.mp4', 'zeros', 30 * 1024 * 1024]]);
  await toastSays('已插入 2 个附件到正文');
  page.off('request', onRequest);
  assert.ok((await toasts()).includes('已上传 2 个附件 · 失败 1 个：录像.mp4（超过 25MB）'));
  assert.equal(uploaded.length, 2);
  assert.ok(uploaded.every((n) => n < 1024 * 1024));
  assert.deepEqual(asked, [
    '当前没有打开要编辑的片段。\n\n把文件处理到最近更新的「带附件的文章」吗？\n\n确定 = 用这个片段\n取消 = 我自己去左侧选',
    '把 3 个文件（截图.png、附录.pdf、录像.mp4）上传为附件，并插入到正文？',
  ]);
  assert.deepEqual(await page.evaluate(() => [window.state.editingId, window.state.activeId]), [ids.doc, ids.doc]);
  const atts = (await callAction(fx.shared.browser, fx.shared.server, 'att_list')).items;
  const png = atts.find((a) => a.filename === '截图.png');
  const pdf = atts.find((a) => a.filename === '附录.pdf');
  assert.ok(png && pdf, 'the PNG keeps its name: small enough to go up unchanged');
  assert.equal(await content(), `![截图.png](api.php?action=file&id=${png.id})\n[附录.pdf](api.php?action=file&id=${pdf.id})\n正文开头`);
  await page.locator('#btn-save').click();
  await toastSays('已保存');
  assert.deepEqual(await cards(), [['说明书.pdf', 'PDF', false], ['截图.png', 'PNG', false], ['附录.pdf', 'PDF', false]]);
  assert.equal(await page.locator('#snippet .atts-count').textContent(), '3');
  assert.equal(await page.locator('#snippet .md-body img').getAttribute('alt'), '截图.png');
  await page.locator('#snippet .atts').screenshot({ path: path.join(screenshotDir, 'attachment-block.png') });

  // Declining the offer does nothing.
  answers = [false];
  await drop('#workspace', [['又一个.pdf', 'text', PDF]]);
  await toastSays('请先打开要编辑的片段，再拖入文件');
  assert.equal(asked.length, 3);
});

test('the viewer shows a file; insert writes into the editor, opening it first; delete keeps references', async () => {
  await openArticle(page, ids.doc);
  await page.locator('#snippet .att', { hasText: '截图.png' }).locator('.att-thumb').click();
  const viewer = page.locator('#att-viewer');
  assert.equal(await viewer.locator('img').getAttribute('alt'), '截图.png');
  assert.match(await viewer.locator('.av-line').textContent(), /^截图\.png · [\d.]+ (B|KB) 下载$/);
  assert.equal(await viewer.locator('a').getAttribute('download'), '截图.png');
  await screenshot(page, 'attachment-viewer.png');
  await page.keyboard.press('Escape');
  assert.equal(await viewer.count(), 0);

  // "↳ 插入" from the article view: the article opens in edit mode and the reference is in its content.
  assert.equal(await page.locator('#editor').isHidden(), true);
  await page.locator('#snippet .att', { hasText: '说明书.pdf' }).locator('.att-ins').click();
  await page.locator('#editor:not([hidden])').waitFor();
  const pdf = await page.evaluate(() => window.state.items.find((it) => it.title === '带附件的文章').attachments[0]);
  assert.ok((await content()).startsWith(`[说明书.pdf](api.php?action=file&id=${pdf.id})\n![截图.png]`));
  await page.locator('#btn-save').click();
  await toastSays('已保存');
  const before = (await stored(ids.doc)).content;
  assert.ok(before.includes(pdf.id));

  // Delete asks; a refusal of the server keeps the card; the references stay in the content.
  answers = [false, true, true];
  const card = page.locator('#snippet .att', { hasText: '说明书.pdf' });
  await card.locator('.att-del').click();
  assert.equal(await card.count(), 1);
  await page.route('**/api.php?action=att_del', (r) => r.fulfill({ status: 404, contentType: 'application/json', body: '{"ok":false,"error":"附件不存在"}' }));
  await card.locator('.att-del').click();
  await toastSays('删除失败：附件不存在');
  assert.equal(await card.evaluate((c) => c.classList.contains('busy')), false);
  await page.unroute('**/api.php?action=att_del');
  await card.locator('.att-del').click();
  await toastSays('已删除附件');
  assert.equal(asked[0], '删除附件「说明书.pdf」？删除后无法恢复');
  assert.equal(await card.count(), 0);
  assert.equal((await stored(ids.doc)).content, before);
});

test('a large photo is made smaller before it goes up; GIFs and small pictures are left alone', async () => {
  await openArticle(page, ids.older);
  answers = [true];
  const gif = 'R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
  await page.locator('.snippet-head [data-act=edit]').click();
  await drop('#ed-content', [['大图.png', 'png', [4000, 3000]], ['小图.png', 'png', [1000, 800]], ['动图.gif', 'base64', gif]]);
  await toastSays('已插入 3 个附件到正文');
  assert.match((await toasts()).find((t) => t.startsWith('已上传')), /^已上传 3 个附件 · 压缩 1 张 · 省 [\d.]+ KB$/);
  const items = (await callAction(fx.shared.browser, fx.shared.server, 'att_list')).items.filter((a) => a.snippetId === ids.older);
  const sizes = await page.evaluate(async (list) => Promise.all(list.map(async (a) => {
    const b = await createImageBitmap(await (await fetch(a.url)).blob());
    return [a.filename, a.mime, b.width, b.height];
  })), items);
  assert.deepEqual(sizes.sort(), [
    ['动图.gif', 'image/gif', 1, 1],
    ['大图.webp', 'image/webp', 1920, 1440],
    ['小图.png', 'image/png', 1000, 800],
  ]);
  await page.locator('#btn-cancel').click();
});

test('Word, Excel and Markdown files become Markdown in the editor, never sent', async () => {
  await openArticle(page, ids.older);
  await page.locator('.snippet-head [data-act=edit]').click();
  await page.locator('#ed-content').fill('起点');
  let sent = 0;
  page.on('request', (r) => { if (r.method() === 'POST') sent++; });
  const workers = [];
  page.on('worker', (w) => workers.push(new URL(w.url()).pathname));

  // A drop of Markdown, a picture and Word asks in that order; the picture is refused.
  const docx = (await fixtureFile('minutes.docx')).toString('base64');
  const md = (await fixtureFile('checklist.md')).toString('base64');
  answers = [true, false, true];
  await drop('#ed-content', [['纪要.docx', 'base64', docx], ['图.png', 'png', [10, 10]], ['清单.md', 'base64', md]]);
  await toastSays('已导入 纪要.docx');
  assert.deepEqual(asked, [
    '把 1 个 Markdown 文件（清单.md）的正文导入到当前片段？\n\n确定 = 插入正文（纯本地读取，不上传）\n取消 = 作为附件上传',
    '把 1 个文件（图.png）上传为附件，并插入到正文？',
    '「纪要.docx」转成 Markdown 插入正文？\n\n确定 = 转 Markdown（纯本地转换，不上传）\n取消 = 作为附件上传',
  ]);

  // The spreadsheet from the editor's button: one heading per sheet with rows, the empty one left out.
  const [doc] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#btn-import-doc').click()]);
  await doc.setFiles({ name: '计划.xlsx', mimeType: 'application/octet-stream', buffer: await fixtureFile('plan.xlsx') });
  await toastSays('已导入 计划.xlsx');
  const [mdPick] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#btn-import-md').click()]);
  await mdPick.setFiles([
    { name: '空.md', mimeType: 'text/markdown', buffer: Buffer.from('\n\n') },
    { name: '再一份.md', mimeType: 'text/markdown', buffer: Buffer.from('# 再一份\r\n') },
  ]);
  await toastSays('已导入 1 个 Markdown 文件');
  assert.equal(sent, 0, 'nothing was sent to the server');
  assert.deepEqual(workers, ['/assets/office-convert.js'], 'one worker read both files');

  assert.equal(await content(), [
    '起点',
    '<!-- 来自 清单.md -->\n# 发布清单\n\n- 备份数据库\n- 重建索引\n\n```sql\nVACUUM;\n```',
    '<!-- 来自 纪要.docx -->\n' + MINUTES_MD,
    '<!-- 来自 计划.xlsx -->\n' + PLAN_MD,
    '<!-- 来自 再一份.md -->\n# 再一份\n',
  ].join('\n'));

  // A file that is not a Word document fails with its reason and inserts nothing.
  const [bad] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#btn-import-doc').click()]);
  await bad.setFiles({ name: '坏.docx', mimeType: 'application/octet-stream', buffer: Buffer.from('not a zip') });
  await toastSays(/^转换失败：.+/);
  assert.ok((await content()).endsWith('# 再一份\n'));
  await page.locator('#btn-cancel').click();
});

// Picks one file through the editor's Word/Excel button.
async function importDoc(on, name, buffer) {
  const [chooser] = await Promise.all([on.waitForEvent('filechooser'), on.locator('#btn-import-doc').click()]);
  await chooser.setFiles({ name, mimeType: 'application/octet-stream', buffer });
}

test('the worker reads Word and Excel files into the same text as the page itself', async () => {
  const specs = [
    ['docx', (await fixtureFile('minutes.docx')).toString('base64')],
    ['sheet', (await fixtureFile('plan.xlsx')).toString('base64')],
    ['docx', Buffer.from('not a zip').toString('base64')],
  ];
  const answers = await page.evaluate(async (specs) => {
    const worker = new Worker(document.querySelector('script[src*="assets/office-convert.js"]').src);
    const inWorker = (id, kind, file) => new Promise((resolve) => {
      worker.addEventListener('message', function answer(ev) {
        if (ev.data.id !== id) return;
        worker.removeEventListener('message', answer);
        const { value, error } = ev.data;
        resolve(error === undefined ? { value } : { error });
      });
      worker.postMessage({ id, kind, file });
    });
    const inPage = async (kind, bytes) => {
      try {
        return { value: kind === 'docx' ? await OfficeConvert.docxHtml(window.mammoth, bytes) : OfficeConvert.workbookMarkdown(window.XLSX, bytes) };
      } catch (err) {
        return { error: err.message };
      }
    };
    const out = [];
    for (const [i, [kind, b64]] of specs.entries()) {
      const file = new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], 'f.' + kind);
      out.push([await inWorker(i, kind, file), await inPage(kind, await file.arrayBuffer())]);
    }
    worker.terminate();
    return out;
  }, specs);
  answers.forEach(([fromWorker, fromPage], i) => assert.deepEqual(fromWorker, fromPage, specs[i][0] + ' ' + i));
  assert.match(answers[0][0].value, /<table>/);
  assert.ok(answers[1][0].value.startsWith('### 进度'));
  assert.match(answers[2][0].error, /.+/);
});

// A page opened from a file cannot start a worker; a worker script, or the libraries
// it loads, may not be there.
const NO_WORKER = () => {
  const how = new URLSearchParams(location.search).get('worker');
  const Real = window.Worker;
  if (how === 'throws') window.Worker = function () { throw new DOMException('no worker here', 'SecurityError'); };
  if (how === 'unloadable') window.Worker = function () { return new Real('assets/no-such-worker.js'); };
};

test('without a worker the page converts the files itself, to the same Markdown', async () => {
  const own = await fx.shared.browser.context.newPage();
  const pageErrors = [];
  own.on('pageerror', (err) => pageErrors.push(err.message));
  await own.addInitScript(NO_WORKER);
  try {
    for (const how of ['throws', 'unloadable', 'no libraries']) {
      await own.unrouteAll();
      await gotoWorkspace({ page: own, server: fx.shared.server }, '/app.html?worker=' + how);
      if (how === 'no libraries') await own.route(/\/assets\/vendor\/(mammoth|xlsx)\//, (r) => r.fulfill({ status: 404 }));
      await openArticle(own, ids.older);
      await own.locator('.snippet-head [data-act=edit]').click();
      await own.locator('#ed-content').fill('起点');
      await importDoc(own, '纪要.docx', await fixtureFile('minutes.docx'));
      await toastShows(own, '已导入 纪要.docx');
      await importDoc(own, '计划.xlsx', await fixtureFile('plan.xlsx'));
      await toastShows(own, '已导入 计划.xlsx');
      await importDoc(own, '坏.docx', Buffer.from('not a zip'));
      await toastShows(own, /^转换失败：.+/);
      assert.equal(await own.locator('#ed-content').inputValue(),
        '起点\n<!-- 来自 纪要.docx -->\n' + MINUTES_MD + '\n<!-- 来自 计划.xlsx -->\n' + PLAN_MD + '\n', how);
      await own.locator('#btn-cancel').click();
    }
  } finally {
    await own.close();
  }
  assert.deepEqual(pageErrors, []);
});

test('a web page becomes Markdown without its scripts and styles', async () => {
  const html = (await fixtureFile('page.html')).toString('base64');
  await page.locator('#btn-new').click();
  await drop('#np-content', [['缓存说明.html', 'base64', html]]);
  await toastSays('已把 1 个文件放进正文');
  assert.equal(await page.locator('#np-content').inputValue(), [
    '<!-- 来自 缓存说明.html -->',
    '# 缓存说明',
    '',
    '先**更新**数据库，再删除缓存。',
    '',
    '-   读多写少',
    '-   允许短暂不一致',
    '',
    '| 策略 | 说明 |',
    '| --- | --- |',
    '| 旁路 | 简单 \\| 常用 |',
    '',
    '```',
    'cache.del(key);',
    '```',
  ].join('\n'));
  await page.locator('#np-cancel').click();
});

test('the maintenance calls report what they found', async () => {
  const { dataDir } = fx.shared.server;
  await page.evaluate(() => window.checkAttachments());
  await toastSays(/^✔ 5 个附件的文件都在：.+uploads$/);

  // A file gone from the upload folder shows on its card after the check.
  const gone = (await callAction(fx.shared.browser, fx.shared.server, 'att_list')).items.find((a) => a.filename === '附录.pdf');
  await rm(path.join(dataDir, 'uploads', gone.id + '.pdf'));
  await openArticle(page, ids.doc);
  await page.evaluate(() => window.checkAttachments());
  await toastSays(/^⚠ 1 \/ 5 个附件的文件不在 uploads\/ —— 把 data\/uploads\/ 拷到 .+ 即可，不用重新导入$/);
  await page.locator('#snippet .att.miss .att-miss', { hasText: '⚠ 文件缺失' }).waitFor();

  // Repair asks first; its answers, one toast each.
  answers = [false];
  let calls = 0;
  page.on('request', (r) => { if (r.url().includes('att_repair')) calls++; });
  await page.evaluate(() => window.repairAttachments());
  assert.equal(calls, 0);
  assert.match(asked[0], /^扫描所有正文里的附件引用/);
  answers = [true];
  await page.evaluate(() => window.repairAttachments());
  await toastSays(/^引用 \d+ 个附件，但 uploads\/ 里一个都没找到 —— 把文件拷到 .+uploads$/);
  const replies = [
    [{ checked: 0, repaired: 0, missing: [] }, '正文里没有引用任何附件'],
    [{ checked: 3, repaired: 2, missing: ['x'] }, '✔ 修好了 2 个附件（共引用 3 个），还有 1 个文件找不到'],
    [{ checked: 3, repaired: 0, missing: [] }, '附件记录都是齐的，不用修'],
  ];
  for (const [reply, said] of replies) {
    await page.route('**/api.php?action=att_repair', (r) => r.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, dir: '/d', searched: [], ...reply }) }));
    answers = [true];
    await page.evaluate(() => window.repairAttachments());
    await toastSays(said);
    await page.unroute('**/api.php?action=att_repair');
  }
  await page.route('**/api.php?action=att_check', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"坏了"}' }));
  await page.evaluate(() => window.checkAttachments());
  await toastSays('检查失败：坏了');
});
