// The page's constants and its one state object. NODES, BASE, SEP, CSRF, FOCUS0,
// FOCUSID, TODAY and DUE_LIMIT come from the page before this script.
/* global NODES */

const MM = window.MMCore;
const MODES = ['group', 'tag', 'lang', 'fork'];
const K_MODE = 'tarnwick.mindmap.mode';
const K_VIEW = 'tarnwick.mindmap.view';
// In a drilled-in group map, the branch of the snippets right in the focused group.
const DIRECT = '(直属)';

// The one state object of the page.
const state = {
  MODE: 'group',
  FOCUS: '',
  COLLAPSED: new Set(),
  LINKON: true,
  CUR: null,
  // the tree of the last layout (for its cross links) and the part of the map in the page
  TREE: null,
  WIN: null,
  // view transform
  SCALE: 1,
  TX: 0,
  TY: 0,
  // search, hover, selection, detail card
  HITS: [],
  hitIdx: -1,
  BFOCUS: null,
  SEL_ID: '',
  PIN_ID: '',
  CARD_IT: null,
  CARD_POS: null,
  // drawn node groups: by identifier, and by branch colour for hover fading
  drawnById: new Map(),
  drawnByC: new Map(),
  uncoloured: [],
  renders: 0,
  // the snippet objects with content, read once when a link is first inserted
  fullItems: null,
  linkSource: null,
};

const BY_ID = new Map();
for (const it of NODES) BY_ID.set(it.id, it);
