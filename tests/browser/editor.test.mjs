// The editor against the real server: writing Markdown with the toolbar and its
// keys, the line numbers, saving with every answer, leaving edit mode, pasting a
// screenshot, and opening at the line the reader was on.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';

import { gotoWorkspace, openArticle, screenshot, storedSnippet, toastShows, workspaceFixture } from './helpers.mjs';

// Every snippet of this file, saved before the one page of the file loads.
const CODE = Array.from({ length: 120 }, (_, i) => `row_${i + 1} = ${i + 1}`).join('\n');
const LONG_READ = Array.from({ length: 6 }, (_, i) => `第 ${i + 1} 段：` + '很长的说明文字，'.repeat(40)).join('\n\n') +
  '\n\n```python\n' + CODE + '\n```\n';
const SNIPPETS = {
  tools: { title: '工具栏', content: '正文' },
  saved: { title: '原来的标题', group: '后端 / 缓存', lang: 'sql', tags: ['旧'], content: 'SELECT 1;', note: '留着的备忘' },
  taken: { title: '已占用', group: '前端' },
  leave: { title: '离开编辑', content: '原文' },
  other: { title: '另一篇', content: '别的' },
  ts: { title: 'TS 片段', lang: 'typescript', content: 'let a: number = 1;' },
  md: { title: 'MD 片段', content: '# x' },
  empty: { title: '空的', content: '' },
  numbers: { title: '行号', content: '一行' },
  paste: { title: '截图', content: '前面\n后面' },
  long: { title: '长文', content: LONG_READ },
  chinese: {
    title: '读书笔记：数据库索引', group: '数据库 / 索引', tags: ['索引', 'B+树'],
    content: '# 为什么需要索引\n\n没有索引时，查询要**逐行扫描**整张表；有了 B+ 树索引，只需几次磁盘读取。\n\n' +
      '```sql\nCREATE INDEX idx_user_name ON users(name);\n-- 按姓名查找\nSELECT * FROM users WHERE name = \'张三\';\n```\n\n' +
      '> [!TIP] 小技巧\n> 联合索引遵循最左前缀原则。\n\n- [ ] 补充覆盖索引的例子\n- [ ] 对比哈希索引\n',
  },
};
const fx = workspaceFixture({
  username: 'writer',
  password: 'secret-writer',
  snippets: Object.fromEntries(Object.entries(SNIPPETS).map(([k, s]) => [k, { group: '笔记', lang: 'markdown', ...s }])),
});
const { ids, errors } = fx;
let page;
beforeEach(() => { page = fx.page; });

// Each test leaves the page as it found it: no edit mode, no dialog, no stand-in replies.
afterEach(async () => {
  await page.unrouteAll();
  await page.evaluate(() => {
    document.querySelectorAll('.modal-backdrop.active').forEach((m) => m.classList.remove('active'));
    if (window.state.editingId) document.getElementById('btn-cancel').click();
  });
  assert.deepEqual(errors, []);
});

const stored = (id) => storedSnippet(fx.shared.browser, fx.shared.server, id);

// Opens the article and its editor.
async function edit(id) {
  await openArticle(page, id);
  await page.locator('.snippet-head [data-act=edit]').click();
  await page.locator('#editor:not([hidden])').waitFor();
}

const toastSays = (text) => toastShows(page, text);

// Content with the selection marked by « and »; read back the same way.
function parseMarked(marked) {
  const s = marked.indexOf('«');
  const e = marked.indexOf('»') - 1;
  return { value: marked.replace('«', '').replace('»', ''), s, e };
}

const readMarked = () => page.evaluate(() => {
  const a = document.getElementById('ed-content');
  return a.value.slice(0, a.selectionStart) + '«' + a.value.slice(a.selectionStart, a.selectionEnd) + '»' + a.value.slice(a.selectionEnd);
});

async function setMarked(marked) {
  const { value, s, e } = parseMarked(marked);
  await page.evaluate(([v, s, e]) => {
    const a = document.getElementById('ed-content');
    a.value = v;
    a.focus();
    a.setSelectionRange(s, e);
  }, [value, s, e]);
}

const FOLD = '<details>\n<summary>«点击展开»</summary>\n\n';
const TABLE = '| 列一 | 列二 | 列三 |\n| --- | --- | --- |\n|  |  |  |';
const CALLOUT = '> [!NOTE]\n> 这里是注意内容，支持 **粗体**、列表、`代码`。\n> 其它类型：TIP 提示 / IMPORTANT 重要 / WARNING 警告 / CAUTION 危险';

test('the toolbar and its keys write Markdown around the selection or at the caret', async () => {
  await edit(ids.tools);
  // `op` clicks the toolbar button, `key` presses the shortcut in the content.
  const cases = [
    { op: 'bold', before: '«»', after: '**«粗体»**' },
    { key: 'Control+b', before: '**«粗体»**', after: '**«**粗体**»**' },
    { key: 'Control+I', before: 'a «word» b', after: 'a «*word*» b' },
    { op: 'under', before: '«»', after: '++«下划线»++' },
    { op: 'del', before: 'x«y»', after: 'x«~~y~~»' },
    { op: 'sup', before: 'E=mc«»', after: 'E=mc^«上标»^' },
    { op: 'sub', before: 'H«»O', after: 'H~«下标»~O' },
    { op: 'h', before: '#### 四级«»', after: '四级«»' },
    { op: 'h', before: '###### 六级«»', after: '六级«»' },
    { op: 'h', before: '#标题«»', after: '# 标题«»' },
    { op: 'h', before: 'a\npl«»ain\nb', after: 'a\n# plain«»\nb' },
    { op: 'h', before: '«»## 二级', after: '### 二级«»' },
    { key: 'Control+k', before: 'see «/post.php?slug=x»', after: 'see [](«»/post.php?slug=x)' },
    { op: 'link', before: '«WWW.example.cn »', after: '[](«»WWW.example.cn)' },
    { op: 'link', before: 'a «词» b', after: 'a [词](«») b' },
    { op: 'link', before: '«»', after: '[](«»)' },
    { key: 'Control+/', before: '«<!--  旧注释 -->»', after: '«旧注释»' },
    { op: 'comment', before: 'x«文字»', after: 'x<!-- «文字» -->' },
    { op: 'comment', before: '«»', after: '<!-- «注释内容» -->' },
    { op: 'img', before: '«»', after: '![图片说明](«图片地址»)' },
    { op: 'img', before: '«  截图 »', after: '![截图](«图片地址»)' },
    { op: 'fold', before: '前文«»', after: '前文\n' + FOLD + '这里写折叠内容，支持 **Markdown**、列表、代码块。\n\n</details>\n' },
    { op: 'fold', before: '«正文»', after: FOLD + '正文\n\n</details>\n' },
    { op: 'table', before: 'a«»b', after: 'a\n' + TABLE + '\n«»b' },
    { op: 'task', before: 'x\n«»', after: 'x\n- [ ] 待办事项\n«»' },
    { op: 'hr', before: '«旧»', after: '---\n«»' },
    { op: 'callout', before: '«»', after: CALLOUT + '\n«»' },
    { op: 'audio', before: 'a«»', after: 'a\n<audio controls src="«音频地址»"></audio>\n' },
    { op: 'video', before: '«»', after: '<video controls src="«视频地址»"></video>\n' },
  ];
  for (const c of cases) {
    await setMarked(c.before);
    if (c.op) await page.locator(`#ed-bar [data-md="${c.op}"]`).click();
    else await page.keyboard.press(c.key);
    assert.equal(await readMarked(), c.after, `${c.op || c.key} on ${c.before}`);
  }
  // The editor's Ctrl+B is bold, not the sidebar switch.
  assert.equal(await page.evaluate(() => document.getElementById('main').classList.contains('no-side')), false);

  // The embed's sample identifier is selected, to be typed over.
  await setMarked('«»');
  await page.locator('#ed-bar [data-md="embed"]').click();
  assert.match(await readMarked(),
    /^<iframe src="\/\/[^"]+«[A-Za-z0-9]+»" scrolling="no" width="800" height="600" border="0" frameborder="no" framespacing="0" allowfullscreen="true"><\/iframe>\n$/);

  // An edit is typed, so the browser's undo takes it back.
  await setMarked('keep «me»');
  await page.keyboard.press('Control+b');
  await page.keyboard.press('Control+z');
  assert.equal(await page.locator('#ed-content').inputValue(), 'keep me');
});

test('saving shows the new text at once and reports what the server did', async () => {
  const id = ids.saved;
  await edit(id);
  const form = await page.evaluate(() => ['ed-title', 'ed-group', 'ed-lang', 'ed-tags', 'ed-content'].map((k) => document.getElementById(k).value));
  assert.deepEqual(form, ['原来的标题', '后端 / 缓存', 'sql', '旧', 'SELECT 1;']);

  await page.fill('#ed-title', '  缓存失效的三种做法 ');
  await page.fill('#ed-group', '后端 / 缓存策略');
  await page.selectOption('#ed-lang', 'markdown');
  await page.fill('#ed-tags', ' 缓存, ,数据库，一致性 ');
  await page.fill('#ed-content', '# 做法\n\n先更新数据库，再删除缓存。');
  const [reply] = await Promise.all([
    page.waitForResponse((r) => r.url().includes('action=save')),
    page.keyboard.press('Control+s'),
  ]);
  await page.locator('#snippet .snippet-title', { hasText: '缓存失效的三种做法' }).waitFor();
  await toastSays('已保存');
  assert.deepEqual(reply.request().postDataJSON(), {
    id, title: '缓存失效的三种做法', group: '后端 / 缓存策略', lang: 'markdown', tags: ['缓存', '数据库', '一致性'],
    content: '# 做法\n\n先更新数据库，再删除缓存。', starred: false, starColor: null,
  });
  const item = await stored(id);
  assert.deepEqual([item.title, item.group, item.lang, item.tags, item.note],
    ['缓存失效的三种做法', '后端 / 缓存策略', 'markdown', ['缓存', '数据库', '一致性'], '留着的备忘']);
  assert.equal(await page.locator('#snippet .md-body h1').textContent(), '做法');
  const suggested = await page.evaluate(() => Array.from(document.querySelectorAll('#group-list option')).map((o) => o.value));
  assert.ok(suggested.includes('后端 / 缓存策略') && !suggested.includes('后端 / 缓存'), suggested.join());

  const saveAgain = async (fields, message) => {
    await page.locator('.snippet-head [data-act=edit]').click();
    for (const [sel, value] of Object.entries(fields)) await page.fill(sel, value);
    await page.locator('#btn-save').click();
    await toastSays(message);
  };
  await saveAgain({}, '内容未变化');
  // A title taken in the group gets the time appended by the server.
  await saveAgain({ '#ed-title': '已占用', '#ed-group': '前端' }, /^同组已有同名，已自动改名为「已占用-\d{6}」$/);
  assert.match(await page.locator('#snippet .snippet-title').textContent(), /^已占用-\d{6}$/);
  assert.equal((await stored(ids.taken)).title, '已占用');
  // Blank title and group take the defaults.
  await saveAgain({ '#ed-title': '   ', '#ed-group': '' }, '已保存');
  assert.deepEqual(await stored(id).then((it) => [it.title, it.group]), ['未命名', '未分组']);

  // A refusal returns to the form, which still holds what was typed.
  await page.route(/action=save/, (route) => route.fulfill({ status: 500, json: { ok: false, error: '磁盘已满' } }));
  await saveAgain({ '#ed-content': '这段不能丢' }, '保存失败：磁盘已满');
  await page.locator('#editor:not([hidden])').waitFor();
  assert.equal(await page.locator('#ed-content').inputValue(), '这段不能丢');
  assert.equal(await page.evaluate(() => window.state.editingId), id);
  assert.equal(await page.locator('#btn-save').isDisabled(), false);
});

test('leaving edit mode drops what was typed; Escape spent elsewhere does not leave', async () => {
  const editing = () => page.evaluate(() => [window.state.editingId, document.getElementById('editor').hidden]);
  // Each way out: the typed text is gone the next time the editor opens.
  for (const leave of [() => page.locator('#btn-cancel').click(), () => page.keyboard.press('Escape')]) {
    await edit(ids.leave);
    await page.fill('#ed-content', '打了一半');
    await leave();
    assert.deepEqual(await editing(), [null, true]);
    assert.equal(await page.locator('#snippet .md-body').textContent(), '原文\n');
    await page.locator('.snippet-head [data-act=edit]').click();
    assert.equal(await page.locator('#ed-content').inputValue(), '原文');
    await page.locator('#btn-cancel').click();
  }

  await edit(ids.leave);
  await page.fill('#ed-content', '还没存');
  // Escape that belongs elsewhere: an input method's candidate, an open dialog, the search box.
  await page.locator('#ed-content').evaluate((a) => {
    a.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', isComposing: true, bubbles: true }));
    a.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 229, bubbles: true }));
  });
  assert.deepEqual(await editing(), [ids.leave, false]);
  for (const dialog of ['modal-del', 'modal-rename', 'modal-toc']) {
    await page.evaluate((d) => document.getElementById(d).classList.add('active'), dialog);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.modal-backdrop.active').count(), 0, dialog);
    assert.deepEqual(await editing(), [ids.leave, false], dialog);
  }
  await page.fill('#search', '离开');
  await page.locator('#search').press('Escape');
  assert.equal(await page.locator('#search').inputValue(), '');
  assert.deepEqual(await editing(), [ids.leave, false]);

  // Another article is only viewed; coming back shows the form as it was left.
  await page.locator(`.project[data-id="${ids.other}"]`).click();
  await page.locator('#snippet .snippet-title', { hasText: '另一篇' }).waitFor();
  assert.deepEqual(await editing(), [ids.leave, true]);
  await page.locator(`.project[data-id="${ids.leave}"]`).click();
  await page.locator('#editor:not([hidden])').waitFor();
  assert.equal(await page.locator('#ed-content').inputValue(), '还没存');
});

test('a language the list does not have is offered and kept', async () => {
  const select = () => page.evaluate(() => {
    const s = document.getElementById('ed-lang');
    return [s.value, s.options.length, s.options[s.options.length - 1].value];
  });
  await edit(ids.ts);
  assert.deepEqual(await select(), ['typescript', 15, 'typescript']);
  await page.fill('#ed-content', 'let b: number = 2;');
  await page.locator('#btn-save').click();
  await toastSays('已保存');
  assert.equal((await stored(ids.ts)).lang, 'typescript');

  await edit(ids.md);
  assert.deepEqual(await select(), ['markdown', 14, 'plaintext']);
  await page.locator('#btn-cancel').click();

  // Empty content opens with the starter text; the title has the focus.
  await edit(ids.empty);
  assert.equal(await page.locator('#ed-content').inputValue(),
    "# 说明\n# 代码名：\n# 代码描述：\n```js\n\n\n```\n\n```php\necho 'hi';\n```");
  await page.waitForFunction(() => document.activeElement.id === 'ed-title');
});

test('the title takes the focus as the editor opens only while the focus has not moved', async () => {
  // Typing into the content at once, before the title's turn: the content keeps the focus.
  await openArticle(page, ids.other);
  const focused = await page.evaluate(() => {
    document.querySelector('.snippet-head [data-act=edit]').click();
    document.getElementById('ed-content').focus();
    return new Promise((r) => setTimeout(() => r(document.activeElement.id), 50));
  });
  assert.equal(focused, 'ed-content');
  await page.locator('#btn-cancel').click();

  // Nothing else took it: the title has it.
  await edit(ids.other);
  await page.waitForFunction(() => document.activeElement.id === 'ed-title');
  await page.locator('#btn-cancel').click();
});

test('line numbers stand beside their lines, wrapped lines included, and can be switched off', async () => {
  const gutter = () => page.evaluate(() => ({
    text: document.getElementById('ed-gutter-in').textContent,
    width: document.getElementById('ed-gutter').style.width,
    pad: document.getElementById('ed-content').style.paddingLeft,
    hidden: document.getElementById('ed-gutter').hidden,
  }));
  const type = (value) => page.evaluate((v) => {
    const a = document.getElementById('ed-content');
    a.value = v;
    a.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
  const numbers = (n) => Array.from({ length: n }, (_, i) => i + 1).join('\n');
  const lines = (n) => Array.from({ length: n }, (_, i) => 'line ' + i).join('\n');
  await edit(ids.numbers);
  const cases = [
    { value: '', text: '1', digits: 2 },
    { value: lines(99), text: numbers(99), digits: 2 },
    { value: lines(100), text: numbers(100), digits: 3 },
  ];
  for (const c of cases) {
    await type(c.value);
    assert.deepEqual(await gutter(), { text: c.text, width: `calc(${c.digits}ch + 20px)`, pad: `calc(${c.digits}ch + 30px)`, hidden: false },
      `${c.text.split('\n').length} lines`);
  }

  // A long Chinese line wraps: its number keeps its rows, the next number sits on its line.
  await type('短行\n' + '这是一行很长很长的中文，'.repeat(30) + '\n第三行');
  await page.locator('#ed-content').focus();
  await page.waitForFunction(() => /^1\n2\n\n+3$/.test(document.getElementById('ed-gutter-in').textContent));
  const rows = await page.evaluate(() => document.getElementById('ed-gutter-in').textContent.split('\n').length);
  // The height of the textarea's text tells how many rows it drew.
  const drawn = await page.evaluate(() => {
    const a = document.getElementById('ed-content');
    const s = getComputedStyle(a);
    a.style.height = '0px';
    a.style.minHeight = '0px';
    const text = a.scrollHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom);
    a.style.height = '';
    a.style.minHeight = '';
    return Math.round(text / 21);
  });
  assert.equal(rows, drawn);
  // The current-line bar covers the caret's line, all its rows.
  await page.evaluate(() => {
    const a = document.getElementById('ed-content');
    a.setSelectionRange(5, 5);
    a.click();
  });
  await page.waitForFunction(() => {
    const bar = document.getElementById('ed-gutter-cur');
    return bar.classList.contains('on') && bar.style.top === '30px';
  });
  assert.equal(await page.evaluate(() => document.getElementById('ed-gutter-cur').style.height), (rows - 2) * 21 + 'px');

  // Off, kept across a reload, and on again.
  await page.locator('#btn-linenum').click();
  await toastSays('行号：关');
  assert.equal((await gutter()).hidden, true);
  assert.equal(await page.locator('#btn-linenum').getAttribute('title'), '行号：关（点一下打开）');
  await page.locator('#btn-cancel').click();
  await gotoWorkspace({ page, server: fx.shared.server }, '/app.html');
  await edit(ids.numbers);
  assert.deepEqual([(await gutter()).hidden, await page.evaluate(() => localStorage.getItem('tarnwick.local.linenum'))], [true, '0']);
  await page.locator('#btn-linenum').click();
  assert.deepEqual([(await gutter()).hidden, (await gutter()).text, await page.locator('#btn-linenum.on').count()], [false, '1', 1]);
});

test('a pasted screenshot becomes an attachment referenced at the caret', async () => {
  const paste = (kind) => page.evaluate(async (k) => {
    const dt = new DataTransfer();
    if (k === 'image') {
      const c = document.createElement('canvas');
      c.width = 40;
      c.height = 30;
      c.getContext('2d').fillRect(0, 0, 20, 20);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      dt.items.add(new File([blob], 'image.png', { type: 'image/png' }));
    } else {
      dt.setData('text/plain', '纯文字');
    }
    const a = document.getElementById('ed-content');
    a.focus();
    a.setSelectionRange(3, 3);
    const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
    a.dispatchEvent(ev);
    return ev.defaultPrevented;
  }, kind);
  await edit(ids.paste);
  // Text is the browser's own paste.
  assert.equal(await paste('text'), false);
  assert.equal(await paste('image'), true);
  await toastSays('已插入 1 张图片到光标处（存进 uploads/）');
  const value = await page.locator('#ed-content').inputValue();
  const m = /^前面\n!\[粘贴图片-(\d{8})-(\d{6})\.png\]\(api\.php\?action=file&id=([0-9a-f]+)\)\n后面$/.exec(value);
  assert.ok(m, value);
  const att = await page.evaluate((i) => window.state.items.find((it) => it.id === i).attachments, ids.paste);
  assert.deepEqual(att.map((a) => [a.id, a.filename, a.mime]), [[m[3], `粘贴图片-${m[1]}-${m[2]}.png`, 'image/png']]);
});

test('the editor opens at the line the reader was on, wrapped paragraphs above it counted', async () => {
  await openArticle(page, ids.long);
  // Put the 60th code line at the top of the view.
  await page.evaluate(() => {
    const ws = document.getElementById('workspace');
    const ln = document.querySelector('.code-gutter .ln[data-line="60"]');
    ws.scrollTop += ln.getBoundingClientRect().top - ws.getBoundingClientRect().top - 2;
  });
  await page.locator('.snippet-head [data-act=edit]').click();
  const want = LONG_READ.split('\n').indexOf('```python') + 1 + 60;
  await toastSays(`已定位到第 ${want} 行`);
  const at = await page.evaluate(() => {
    const a = document.getElementById('ed-content');
    const line = a.value.slice(0, a.selectionStart).split('\n').length;
    const row = document.getElementById('ed-gutter-in').textContent.split('\n').indexOf(String(line));
    return { line, offset: 9 + row * 21 - a.scrollTop, active: document.activeElement.id };
  });
  assert.deepEqual([at.line, at.active], [want, 'ed-content']);
  assert.ok(Math.abs(at.offset - 12) <= 1, `the line stands ${at.offset}px below the top`);
});

test('the editor with Chinese text', async () => {
  await edit(ids.chinese);
  await page.locator('#ed-content').click();
  await page.waitForFunction(() => document.getElementById('ed-gutter-cur').classList.contains('on'));
  await screenshot(page, 'editor-chinese.png');
});
