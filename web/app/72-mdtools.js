// The editor's Markdown tools. Each tool reads the content and its selection and
// returns one edit: the range [from, to) to replace, the text that replaces it,
// and the selection afterwards.
/* global el */

const FOLD_PLACEHOLDER = '这里写折叠内容，支持 **Markdown**、列表、代码块。';
const EMBED_SAMPLE_ID = 'BV1GJ411x7h7';

const MD_BLOCKS = {
  table: '| 列一 | 列二 | 列三 |\n| --- | --- | --- |\n|  |  |  |',
  task: '- [ ] 待办事项',
  hr: '---',
  callout: '> [!NOTE]\n> 这里是注意内容，支持 **粗体**、列表、`代码`。\n> 其它类型：TIP 提示 / IMPORTANT 重要 / WARNING 警告 / CAUTION 危险',
};

const MD_MEDIA = {
  audio: { html: '<audio controls src="音频地址"></audio>', placeholder: '音频地址' },
  video: { html: '<video controls src="视频地址"></video>', placeholder: '视频地址' },
  embed: {
    html: '<iframe src="//player.bilibili.com/player.html?bvid=' + EMBED_SAMPLE_ID + '" scrolling="no" width="800" height="600" ' +
      'border="0" frameborder="no" framespacing="0" allowfullscreen="true"></iframe>',
    placeholder: EMBED_SAMPLE_ID,
  },
};

function replaceEdit(from, to, text, selStart, selEnd) {
  return { from: from, to: to, text: text, selStart: selStart, selEnd: selEnd === undefined ? selStart : selEnd };
}

// Not a toggle: wrapping a wrapped text wraps it again.
function mdWrap(marker, placeholder) {
  return function (value, s, e) {
    const sel = value.slice(s, e);
    if (sel) {
      const text = marker + sel + marker;
      return replaceEdit(s, e, text, s, s + text.length);
    }
    return replaceEdit(s, e, marker + placeholder + marker, s + marker.length, s + marker.length + placeholder.length);
  };
}

// Level 1 → 2 → 3 → 4, and 4 to 6 back to the bare text; any other line becomes level 1.
function mdCycleHeading(value, s) {
  const start = s === 0 ? 0 : value.lastIndexOf('\n', s - 1) + 1;
  let end = value.indexOf('\n', s);
  if (end < 0) end = value.length;
  const line = value.slice(start, end);
  const m = /^(#{1,6})[ \t]+(.*)$/.exec(line);
  let out;
  if (!m) out = '# ' + line.replace(/^[#\s]+/, '');
  else if (m[1].length < 4) out = '#'.repeat(m[1].length + 1) + ' ' + m[2];
  else out = m[2];
  return replaceEdit(start, end, out, start + out.length);
}

function mdLink(value, s, e) {
  const sel = value.slice(s, e);
  const address = sel.trim();
  if (address && /^(https?:\/\/|www\.|\/|#|\.\/)/i.test(address)) return replaceEdit(s, e, '[](' + address + ')', s + 3);
  return replaceEdit(s, e, '[' + sel + ']()', s + sel.length + 3);
}

function mdComment(value, s, e) {
  const sel = value.slice(s, e);
  const m = /^<!--\s*([\s\S]*?)\s*-->$/.exec(sel);
  if (m) return replaceEdit(s, e, m[1], s, s + m[1].length);
  const inner = sel || '注释内容';
  return replaceEdit(s, e, '<!-- ' + inner + ' -->', s + 5, s + 5 + inner.length);
}

function mdImage(value, s, e) {
  const alt = value.slice(s, e).trim() || '图片说明';
  const at = s + alt.length + 4;
  return replaceEdit(s, e, '![' + alt + '](图片地址)', at, at + 4);
}

function mdFold(value, s, e) {
  const body = value.slice(s, e).trim() || FOLD_PLACEHOLDER;
  const lead = s > 0 && value[s - 1] !== '\n' ? '\n' : '';
  const text = lead + '<details>\n<summary>点击展开</summary>\n\n' + body + '\n\n</details>\n';
  const at = s + lead.length + '<details>\n<summary>'.length;
  return replaceEdit(s, e, text, at, at + 4);
}

// A block stands on its own line: a newline before it when the text before does
// not end in one, and one after it; the caret goes behind it.
function blockEdit(value, s, e, block) {
  const lead = s > 0 && value[s - 1] !== '\n' ? '\n' : '';
  const text = lead + block + '\n';
  return replaceEdit(s, e, text, s + text.length);
}

function mdBlock(block) {
  return function (value, s, e) { return blockEdit(value, s, e, block); };
}

// The template as a block, with its last placeholder in the content selected.
function mdMedia(media) {
  return function (value, s, e) {
    const edit = blockEdit(value, s, e, media.html);
    const after = value.slice(0, s) + edit.text + value.slice(e);
    const at = after.lastIndexOf(media.placeholder);
    edit.selStart = at;
    edit.selEnd = at + media.placeholder.length;
    return edit;
  };
}

const MD_OPS = {
  bold: mdWrap('**', '粗体'),
  italic: mdWrap('*', '斜体'),
  under: mdWrap('++', '下划线'),
  del: mdWrap('~~', '删除线'),
  sup: mdWrap('^', '上标'),
  sub: mdWrap('~', '下标'),
  h: mdCycleHeading,
  link: mdLink,
  comment: mdComment,
  table: mdBlock(MD_BLOCKS.table),
  task: mdBlock(MD_BLOCKS.task),
  hr: mdBlock(MD_BLOCKS.hr),
  img: mdImage,
  audio: mdMedia(MD_MEDIA.audio),
  video: mdMedia(MD_MEDIA.video),
  fold: mdFold,
  embed: mdMedia(MD_MEDIA.embed),
  callout: mdBlock(MD_BLOCKS.callout),
};

// The textarea's selection; the end of the content when it reports none.
function editorSelection(area) {
  const len = area.value.length;
  const s = typeof area.selectionStart === 'number' ? area.selectionStart : len;
  const e = typeof area.selectionEnd === 'number' ? area.selectionEnd : s;
  return { s: s, e: e };
}

// Typing a converted document this way takes the browser seconds per few
// thousand lines; longer texts are set directly.
const UNDOABLE_EDIT_MAX = 4000;

// Applied as typing would, so the browser's undo takes it back; where the textarea
// cannot take the focus (it is hidden), or the text is long, it is set directly.
function applyEdit(area, edit) {
  const old = area.value;
  const want = old.slice(0, edit.from) + edit.text + old.slice(edit.to);
  area.focus();
  let typed = false;
  if (document.activeElement === area && edit.text.length <= UNDOABLE_EDIT_MAX) {
    area.setSelectionRange(edit.from, edit.to);
    try {
      typed = document.execCommand('insertText', false, edit.text) && area.value === want;
    } catch (e) {
      typed = false;
    }
  }
  if (!typed) {
    area.value = want;
    area.dispatchEvent(new Event('input', { bubbles: true }));
  }
  area.setSelectionRange(edit.selStart, edit.selEnd);
}

function runMdOp(name) {
  const op = MD_OPS[name];
  const area = el('ed-content');
  if (!op || !area) return;
  const sel = editorSelection(area);
  applyEdit(area, op(area.value, sel.s, sel.e));
}

function insertIntoEditor(text) {
  const area = el('ed-content');
  if (!area) return;
  const sel = editorSelection(area);
  applyEdit(area, blockEdit(area.value, sel.s, sel.e, text));
}
