// The dictionary page. The server writes the constants ITEMS, SEL, USER_ID, BASE, CSRF,
// BY, SEARCH_MODE, ANNOS and COMMENTS just above this text. Only the content of an item
// that the reader opens is read later (the page holds the opened item's alone);
// notes and annotations are written through the action API and the constants are
// kept current with the replies. This text goes into an inline script element, so
// no part (nor a kit module) ever spells out a closing script tag or a comment opener.
/* global AnnoAnchor, DICTIONARY_PREFIX */

// Fixed tables.
const VT_LABEL = { tree: '目录', note: '备注', anno: '批注', comment: '留言' };
const COMMENT_ST = {
  approved: { cls: 'ok', label: '已通过' },
  rejected: { cls: 'no', label: '已拒绝' },
  pending: { cls: 'pending', label: '待审' },
};
const EXT = {
  plaintext: 'txt', text: 'txt', php: 'php', sql: 'sql', js: 'js', javascript: 'js', ts: 'ts', typescript: 'ts',
  html: 'html', css: 'css', scss: 'scss', json: 'json', python: 'py', py: 'py', go: 'go', rust: 'rs', rs: 'rs',
  java: 'java', c: 'c', cpp: 'cpp', csharp: 'cs', shell: 'sh', bash: 'sh', sh: 'sh', yaml: 'yml', yml: 'yml',
  markdown: 'md', md: 'md', xml: 'xml', vue: 'vue', ini: 'ini', diff: 'diff',
};
const ANNO_PALETTE = AnnoAnchor.COLORS.map(function (c) { return c[0]; });
const ANNO_CSS = Object.fromEntries(AnnoAnchor.COLORS);
// The page's storage, where the workspace also finds what it kept of a snippet.
const LS_PREFIX = DICTIONARY_PREFIX;
const FEED_EMPTY = {
  note: '还没有任何备注<br>在详情页给片段写「备注 / 点评」后会汇总到这里',
  anno: '还没有任何批注<br>在详情页选中文字或某一行即可添加批注',
  comment: '还没有任何留言<br>把帖子发布到公域后，读者的留言会汇总到这里',
};

// The page's state.
let NOTES = [];
let ANNO_REPLIES = new Map();
let ANNO_TOP = [];
let BUBBLES = new Map();
let view = 'tree';
let sortBy = 'created';
let groupBy = 'file';
let detailId = null;
let feedBase = { label: '', total: 0, extra: '' };
let showBubbles = true;
let tocCollapsed = false;
let sandbox = null;
let tocHeads = [];
