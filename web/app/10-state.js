// Page-level values and the one state object of the workspace.

// The token of every state-changing request; empty until a reply carries one.
let CSRF = '';
let SERVER_TZ = '';
let SERVER_NOW = '';
let currentUser = null;
let siteSettings = {};

const state = {
  items: [],
  activeId: null,
  tags: [],
  activeTags: new Set(),
  langs: [],
  activeLang: null,
  search: '',
  collapsed: new Set(),
  collapsedParents: new Set(),
  groupMeta: {},
  sortBy: 'group',
  sortDir: 'desc',
  sortGroup: '',
  groupSort: 'star',
  todoFilter: '',
  editingId: null,
  annotations: [],
  pendingComments: 0,
  // Working values of the article view: the view last shown ("<id>:view" or
  // "<id>:edit"), the article whose reading position is tracked, the saved
  // position being resumed, and the source line the editor is to open at.
  _viewKey: null,
  _posId: null,
  _resume: null,
  _editLine: null,
};

// Language code -> the name under which the highlighter knows it.
const LANGS = {
  php: 'php', sql: 'sql', html: 'xml', css: 'css', js: 'javascript', ts: 'typescript',
  json: 'json', bash: 'bash', python: 'python', go: 'go', rust: 'rust',
  markdown: 'markdown', diff: 'diff', plaintext: 'plaintext',
};

const LANG_LABEL = {
  php: 'PHP', sql: 'SQL', html: 'HTML', xml: 'XML', css: 'CSS', js: 'JS', ts: 'TS',
  json: 'JSON', bash: 'Bash', python: 'Python', go: 'Go', rust: 'Rust',
  markdown: 'MD', diff: 'Diff', plaintext: 'Text',
};

const LANG_COLOR = {
  php: '#8892bf', sql: 'var(--accent)', sqlite: 'var(--accent)',
  html: 'var(--danger)', xml: 'var(--danger)', css: '#b794f4', js: 'var(--warn)', ts: '#4fc1ff',
  json: 'var(--text-2)', bash: 'var(--text-3)', python: '#58a6ff', go: '#00ADD8', rust: '#dea584',
  markdown: 'var(--text-0)', diff: 'var(--text-2)', plaintext: 'var(--text-2)',
};

function langLabel(code) {
  if (!code) return '?';
  return Object.prototype.hasOwnProperty.call(LANG_LABEL, code) ? LANG_LABEL[code] : String(code).toUpperCase();
}

function langColor(code) {
  return Object.prototype.hasOwnProperty.call(LANG_COLOR, code) ? LANG_COLOR[code] : 'var(--text-2)';
}
