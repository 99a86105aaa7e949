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
