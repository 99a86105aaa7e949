// Page values, the board's tables, its one state object and the small helpers of
// every part.
/* global flasher, langLabel */

// The token of every state-changing request; empty until a reply carries one.
let CSRF = '';
// The logged-in user's id, from the list; typed notes are kept per user.
let userId = null;

const GROUP_SEP = ' / ';
const UNGROUPED = '未分组';
const SORTS = ['updated', 'created', 'title', 'star'];
const DENSITIES = ['cosy', 'compact'];
const NOTE_MAX = 2000;
const EXCERPT_MAX = 260;

// The board's own extensions: xml keeps .xml, and aliases of the workspace get .txt.
const LANG_EXT = {
  php: '.php', sql: '.sql', sqlite: '.sql', html: '.html', xml: '.xml', css: '.css', js: '.js',
  ts: '.ts', json: '.json', bash: '.sh', python: '.py', go: '.go', rust: '.rs', markdown: '.md',
  diff: '.diff', plaintext: '.txt',
};

const TODO_BADGES = { todo: '◐ 待办', doing: '◑ 在做', done: '✓ 完成' };
const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];
const COLLATOR = new Intl.Collator('zh-CN');

function own(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key);
}

// The workspace's labels, and the board also names sqlite.
function cardLangLabel(code) {
  return code === 'sqlite' ? 'SQLite' : langLabel(code);
}

// Cuts by code points, so a character outside the BMP is never split.
function cutChars(text, max) {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join('');
}

const state = {
  items: [],
  search: '',
  activeLang: null,
  activeTags: new Set(),
  activeGroups: new Set(),
  noteOnly: false,
  sortBy: 'updated',
  density: 'cosy',
  collapsedParents: new Set(),
  panelCollapsed: false,
  focusId: '',
};

// Looked up on every draw: the cards by identifier and the forks of each card.
let byId = new Map();
let forksOf = new Map();

function reindex() {
  byId = new Map();
  forksOf = new Map();
  for (const it of state.items) byId.set(it.id, it);
  for (const it of state.items) {
    if (!it.forkOf) continue;
    if (!forksOf.has(it.forkOf)) forksOf.set(it.forkOf, []);
    forksOf.get(it.forkOf).push(it);
  }
}

function setItems(items) {
  state.items = Array.isArray(items) ? items : [];
  reindex();
}

function el(id) {
  return document.getElementById(id);
}

const toast = flasher('toast', 1600);
