// The card board: every snippet of the user as a card, on a timeline by day or in a
// grid, with filters, stars, notes, forks and the compare of a fork with its source.
//
// The compare's functions come first and touch no page; without a document (under
// node) they are all this file hands out.
(function () {
  'use strict';

  function escapeHtml(text) {
    if (text === null || text === undefined) return '';
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  // Cuts by code points, so a character outside the BMP is never split.
  function cutChars(text, max) {
    if (text.length <= max) return text;
    return Array.from(text).slice(0, max).join('');
  }

  // ---- Compare ---------------------------------------------------------------

  // Beyond these sizes a table would cost too much memory or time: lines are then
  // paired by position, and a long changed line is marked whole.
  const LINE_TABLE_CELLS = 16000000;
  const LINE_TABLE_LINES = 12000;
  const CHAR_TABLE_CELLS = 60000;

  const DIFF_DEFAULTS = { ignoreIndent: true, ignoreEol: true, ignoreCase: false };

  function normOpts(opts) {
    const out = {};
    for (const key of Object.keys(DIFF_DEFAULTS)) {
      out[key] = opts && typeof opts[key] === 'boolean' ? opts[key] : DIFF_DEFAULTS[key];
    }
    return out;
  }

  // An empty text has no lines at all; a final line break leaves an empty last line.
  function splitLines(text) {
    if (!text) return [];
    return String(text).split(/\r\n|\r|\n/);
  }

  function diffNorm(line, opts) {
    let s = line;
    if (opts.ignoreIndent) s = s.trimStart();
    if (opts.ignoreEol) s = s.trimEnd();
    if (opts.ignoreCase) s = s.toLowerCase();
    return s;
  }

  // Fenced blocks: the fence's info text stays out, an unclosed fence runs to the end.
  function extractCodeBlocks(text) {
    const blocks = [];
    const fence = /```[^\n`]*\n([\s\S]*?)(?:\n?```|$)/g;
    let m;
    while ((m = fence.exec(String(text || ''))) !== null) {
      blocks.push(m[1].replace(/\r\n?/g, '\n').replace(/\n+$/, ''));
      if (m[0].length === 0) fence.lastIndex++;
    }
    return blocks;
  }

  function blockSeparator(n) {
    return '──────── 代码块 #' + n + ' ────────';
  }

  function diffTextOf(content, mode, blocks, forceSeparators) {
    if (mode === 'all') return String(content || '');
    if (!blocks.length) return '';
    if (blocks.length === 1 && !forceSeparators) return blocks[0];
    return blocks.map(function (b, i) { return blockSeparator(i + 1) + '\n' + b; }).join('\n\n');
  }

  const OP_SAME = 0;
  const OP_DEL = 1;
  const OP_INS = 2;

  // Longest common subsequence of two arrays of comparable values, walked from the
  // start: a deletion wins over an insertion when both keep the same length.
  function lcsOps(a, b) {
    const n = a.length;
    const m = b.length;
    const w = m + 1;
    const table = new Uint32Array((n + 1) * w);
    for (let i = n - 1; i >= 0; i--) {
      const row = i * w;
      const below = row + w;
      const ai = a[i];
      for (let j = m - 1; j >= 0; j--) {
        if (ai === b[j]) {
          table[row + j] = table[below + j + 1] + 1;
        } else {
          const down = table[below + j];
          const right = table[row + j + 1];
          table[row + j] = down >= right ? down : right;
        }
      }
    }
    const ops = [];
    let i = 0;
    let j = 0;
    while (i < n && j < m) {
      if (a[i] === b[j]) {
        ops.push(OP_SAME);
        i++;
        j++;
      } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) {
        ops.push(OP_DEL);
        i++;
      } else {
        ops.push(OP_INS);
        j++;
      }
    }
    for (; i < n; i++) ops.push(OP_DEL);
    for (; j < m; j++) ops.push(OP_INS);
    return ops;
  }

  function lineOf(lines, k) {
    return { n: k + 1, t: lines[k] };
  }

  // Lines equal after normalising become one number each, so the table compares
  // numbers, not strings.
  function internLines(na, nb, from, toA, toB) {
    const ids = new Map();
    const idOf = function (s) {
      let id = ids.get(s);
      if (id === undefined) {
        id = ids.size;
        ids.set(s, id);
      }
      return id;
    };
    const a = new Int32Array(toA - from);
    const b = new Int32Array(toB - from);
    for (let k = from; k < toA; k++) a[k - from] = idOf(na[k]);
    for (let k = from; k < toB; k++) b[k - from] = idOf(nb[k]);
    return { a: a, b: b };
  }

  // Rows: { l, r, lc, rc }: each side a line { n, t } or null, its class "" (unchanged),
  // "del" / "add", or "blank".
  function diffLines(oldText, newText, opts) {
    const o = normOpts(opts);
    const A = splitLines(oldText);
    const B = splitLines(newText);
    const na = A.map(function (l) { return diffNorm(l, o); });
    const nb = B.map(function (l) { return diffNorm(l, o); });
    const rows = [];
    const same = function (i, j) { rows.push({ l: lineOf(A, i), r: lineOf(B, j), lc: '', rc: '' }); };
    // A stretch of changes: the k-th deleted line beside the k-th inserted one.
    const pairUp = function (dels, ins) {
      const len = Math.max(dels.length, ins.length);
      for (let k = 0; k < len; k++) {
        const l = k < dels.length ? lineOf(A, dels[k]) : null;
        const r = k < ins.length ? lineOf(B, ins[k]) : null;
        rows.push({ l: l, r: r, lc: l ? 'del' : 'blank', rc: r ? 'add' : 'blank' });
      }
    };

    let pre = 0;
    while (pre < A.length && pre < B.length && na[pre] === nb[pre]) pre++;
    let suf = 0;
    while (suf < A.length - pre && suf < B.length - pre && na[A.length - 1 - suf] === nb[B.length - 1 - suf]) suf++;
    for (let k = 0; k < pre; k++) same(k, k);

    const endA = A.length - suf;
    const endB = B.length - suf;
    const n = endA - pre;
    const m = endB - pre;
    if (n > 0 && m > 0 && n * m <= LINE_TABLE_CELLS && n + m <= LINE_TABLE_LINES) {
      const ids = internLines(na, nb, pre, endA, endB);
      const ops = lcsOps(ids.a, ids.b);
      let i = pre;
      let j = pre;
      let dels = [];
      let ins = [];
      for (const op of ops) {
        if (op === OP_SAME) {
          pairUp(dels, ins);
          dels = [];
          ins = [];
          same(i++, j++);
        } else if (op === OP_DEL) {
          dels.push(i++);
        } else {
          ins.push(j++);
        }
      }
      pairUp(dels, ins);
    } else {
      const dels = [];
      const ins = [];
      for (let k = pre; k < endA; k++) dels.push(k);
      for (let k = pre; k < endB; k++) ins.push(k);
      pairUp(dels, ins);
    }

    for (let k = 0; k < suf; k++) same(endA + k, endB + k);
    let added = 0;
    let deleted = 0;
    for (const row of rows) {
      if (row.lc === 'del') deleted++;
      if (row.rc === 'add') added++;
    }
    return { rows: rows, added: added, deleted: deleted };
  }

  // Every maximal run of marked characters goes into one span.
  function charMaskHtml(chars, mask) {
    let out = '';
    let k = 0;
    while (k < chars.length) {
      let end = k;
      while (end < chars.length && !!mask[end] === !!mask[k]) end++;
      const text = escapeHtml(chars.slice(k, end).join(''));
      out += mask[k] ? '<span class="dch">' + text + '</span>' : text;
      k = end;
    }
    return out;
  }

  // The indentation and the line end that the options ignore are shown, never marked.
  function splitEdges(line, o) {
    const lead = o.ignoreIndent ? line.match(/^\s*/)[0] : '';
    let rest = line.slice(lead.length);
    const tail = o.ignoreEol ? rest.match(/\s*$/)[0] : '';
    rest = rest.slice(0, rest.length - tail.length);
    return { lead: lead, mid: Array.from(rest), tail: tail };
  }

  // The changed characters of a paired line, as the two cells' HTML.
  function intraDiff(oldLine, newLine, opts) {
    const o = normOpts(opts);
    const a = splitEdges(oldLine, o);
    const b = splitEdges(newLine, o);
    const maskA = new Uint8Array(a.mid.length);
    const maskB = new Uint8Array(b.mid.length);
    if (!a.mid.length || !b.mid.length || a.mid.length * b.mid.length > CHAR_TABLE_CELLS) {
      maskA.fill(1);
      maskB.fill(1);
    } else {
      const key = function (c) { return o.ignoreCase ? c.toLowerCase() : c; };
      const ops = lcsOps(a.mid.map(key), b.mid.map(key));
      let i = 0;
      let j = 0;
      for (const op of ops) {
        if (op === OP_SAME) {
          i++;
          j++;
        } else if (op === OP_DEL) {
          maskA[i++] = 1;
        } else {
          maskB[j++] = 1;
        }
      }
    }
    return {
      left: escapeHtml(a.lead) + charMaskHtml(a.mid, maskA) + escapeHtml(a.tail),
      right: escapeHtml(b.lead) + charMaskHtml(b.mid, maskB) + escapeHtml(b.tail),
    };
  }

  // One side of a row: its line number and text, or a blank cell.
  function diffCell(line, cls, html) {
    if (!line) return '<div class="dc blank"><span class="dn"></span><span class="dt"> </span></div>';
    const text = html !== undefined ? html : escapeHtml(line.t);
    return '<div class="dc' + (cls ? ' ' + cls : '') + '"><span class="dn">' + line.n + '</span>' +
      '<span class="dt">' + (text || ' ') + '</span></div>';
  }

  // One entry of the compare: a row of two cells, or an unchanged run folded into one.
  function diffEntryHtml(entry, o) {
    if (entry.fold !== undefined) {
      return '<div class="diff-fold" data-fold="' + entry.fold + '">⋯ 未改动 ' + entry.len + ' 行 · 点击展开 ⋯</div>';
    }
    const row = entry.row;
    if (row.lc === 'del' && row.rc === 'add') {
      const marked = intraDiff(row.l.t, row.r.t, o);
      return '<div class="dr">' + diffCell(row.l, 'del', marked.left) + diffCell(row.r, 'add', marked.right) + '</div>';
    }
    return '<div class="dr">' + diffCell(row.l, row.lc) + diffCell(row.r, row.rc) + '</div>';
  }

  // The compare as a message (note), or as a head and entries that are turned into
  // HTML one by one, so that a page can draw only those in view. opts: the three
  // switches plus onlyDiff (fold unchanged runs) and expanded (the start indices of
  // the runs the user unfolded).
  function diffLayout(source, card, mode, oldBlocks, newBlocks, opts) {
    const o = normOpts(opts);
    const onlyDiff = !!(opts && opts.onlyDiff);
    const expanded = (opts && opts.expanded) || new Set();
    if (mode === 'code' && (!oldBlocks.length || !newBlocks.length)) {
      const who = !oldBlocks.length && !newBlocks.length ? '两张卡片都' : !oldBlocks.length ? '旧卡片' : '新卡片';
      return {
        note: '<div class="diff-note">' + who + '没有可对比的代码块<br>切到「全文」可对比整篇内容</div>',
        added: 0, deleted: 0, empty: true,
      };
    }
    const force = oldBlocks.length > 1 || newBlocks.length > 1;
    const d = diffLines(diffTextOf(source.content, mode, oldBlocks, force),
      diffTextOf(card.content, mode, newBlocks, force), o);
    if (!d.added && !d.deleted) {
      const text = mode === 'code' ? '两边的代码完全一致' : '两张卡片内容完全一致';
      return { note: '<div class="diff-note">' + text + '</div>', added: 0, deleted: 0, empty: false };
    }
    const entries = [];
    const rows = d.rows;
    let k = 0;
    while (k < rows.length) {
      if (rows[k].lc || rows[k].rc) {
        entries.push({ row: rows[k++] });
        continue;
      }
      let end = k;
      while (end < rows.length && !rows[end].lc && !rows[end].rc) end++;
      if (onlyDiff && !expanded.has(k)) entries.push({ fold: k, len: end - k });
      else for (let r = k; r < end; r++) entries.push({ row: rows[r] });
      k = end;
    }
    return {
      head: '<div class="dr dhead"><div class="dh">旧 · ' + escapeHtml(source.title) + '</div>' +
        '<div class="dh">新 · ' + escapeHtml(card.title) + '</div></div>',
      entries: entries, opts: o, added: d.added, deleted: d.deleted, empty: false,
    };
  }

  function buildDiff(source, card, mode, oldBlocks, newBlocks, opts) {
    const v = diffLayout(source, card, mode, oldBlocks, newBlocks, opts);
    const html = v.note || '<div class="diff-grid">' + v.head +
      v.entries.map(function (e) { return diffEntryHtml(e, v.opts); }).join('') + '</div>';
    return { html: html, added: v.added, deleted: v.deleted, empty: v.empty };
  }

  const compare = {
    extractCodeBlocks, diffTextOf, diffLines, intraDiff, buildDiff, diffCell, charMaskHtml,
    normOpts, diffNorm, splitLines,
  };
  if (typeof document === 'undefined') {
    if (typeof module === 'object' && module.exports) module.exports = compare;
    return;
  }

  // ---- Page values and tables --------------------------------------------------

  let CSRF = '';

  const GROUP_SEP = ' / ';
  const UNGROUPED = '未分组';
  const SORTS = ['updated', 'created', 'title', 'star'];
  const THEMES = ['terminal', 'ocean', 'paper', 'contrast'];
  const DENSITIES = ['cosy', 'compact'];
  const NOTE_MAX = 2000;
  const EXCERPT_MAX = 260;
  // Cards drawn at once; more follow while the view nears the end of what is drawn.
  const CHUNK = 80;
  const FILL_MARGIN = 1600;

  const LANG_LABEL = {
    php: 'PHP', sql: 'SQL', sqlite: 'SQLite', html: 'HTML', xml: 'XML', css: 'CSS', js: 'JS', ts: 'TS',
    json: 'JSON', bash: 'Bash', python: 'Python', go: 'Go', rust: 'Rust',
    markdown: 'MD', diff: 'Diff', plaintext: 'Text',
  };

  const LANG_COLOR = {
    php: '#8892bf', sql: 'var(--accent)', sqlite: 'var(--accent)',
    html: 'var(--danger)', xml: 'var(--danger)', css: '#b794f4', js: 'var(--warn)', ts: '#4fc1ff',
    json: 'var(--text-2)', bash: 'var(--text-3)', python: '#58a6ff', go: '#00ADD8', rust: '#dea584',
    markdown: 'var(--text-0)', diff: 'var(--text-2)', plaintext: 'var(--text-2)',
  };

  const LANG_EXT = {
    php: '.php', sql: '.sql', sqlite: '.sql', html: '.html', xml: '.xml', css: '.css', js: '.js',
    ts: '.ts', json: '.json', bash: '.sh', python: '.py', go: '.go', rust: '.rs', markdown: '.md',
    diff: '.diff', plaintext: '.txt',
  };

  const STAR_COLORS = [
    ['gold', '#ffd700'], ['red', '#ff7070'], ['green', '#00ff88'],
    ['blue', '#8fc7ff'], ['purple', '#b794f4'], ['cyan', '#4fc1ff'],
  ];

  const TODO_BADGES = { todo: '◐ 待办', doing: '◑ 在做', done: '✓ 完成' };
  const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];
  const COLLATOR = new Intl.Collator('zh-CN');

  function own(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key);
  }

  function langLabel(code) {
    if (!code) return '?';
    return own(LANG_LABEL, code) ? LANG_LABEL[code] : String(code).toUpperCase();
  }

  function langColor(code) {
    return own(LANG_COLOR, code) ? LANG_COLOR[code] : 'var(--text-2)';
  }

  function starColorOf(key) {
    const hit = STAR_COLORS.find(function (c) { return c[0] === key; });
    return hit ? hit[1] : STAR_COLORS[0][1];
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

  function el(id) {
    return document.getElementById(id);
  }

  // ---- Browser storage ---------------------------------------------------------------

  const LS_PREFIX = 'tarnwick.local.';

  function lsGet(key) {
    try {
      return localStorage.getItem(LS_PREFIX + key);
    } catch (e) {
      return null;
    }
  }

  function lsSet(key, value) {
    try {
      localStorage.setItem(LS_PREFIX + key, String(value));
    } catch (e) {
      // ignored: the preference just is not kept
    }
  }

  function lsJSON(key) {
    try {
      return JSON.parse(lsGet(key));
    } catch (e) {
      return null;
    }
  }

  // ---- Action client -----------------------------------------------------------------

  async function api(action, body) {
    const init = { credentials: 'same-origin' };
    if (body !== undefined && body !== null) {
      init.method = 'POST';
      init.headers = { 'Content-Type': 'application/json', 'X-CSRF-Token': CSRF };
      init.body = JSON.stringify(body);
    }
    const res = await fetch('api.php?action=' + action, init);
    let data;
    try {
      data = await res.json();
    } catch (e) {
      // An HTML error page from something in between, whatever its status.
      throw new Error('服务器响应异常');
    }
    if (res.status === 401) {
      location.href = 'index.php';
      throw new Error('未登录');
    }
    if (res.status === 419) {
      // The token was refused: a reload shows the login page or brings a fresh token.
      location.reload();
      throw new Error('会话已过期');
    }
    if (!res.ok || !data || typeof data !== 'object' || data.ok === false) {
      throw new Error((data && data.error) || 'HTTP ' + res.status);
    }
    if (typeof data.csrf === 'string' && data.csrf) CSRF = data.csrf;
    return data;
  }

  // Writes of one card go out one after another, so a star saved after a note never
  // reads the card before that note has landed.
  const writeQueue = new Map();

  function queueWrite(id, job) {
    const prev = writeQueue.get(id) || Promise.resolve();
    const next = prev.then(job, job);
    writeQueue.set(id, next);
    const done = function () { if (writeQueue.get(id) === next) writeQueue.delete(id); };
    next.then(done, done);
    return next;
  }

  // ---- Times (the browser's own zone) --------------------------------------------------

  function parseItemTime(value) {
    if (value === null || value === undefined || value === '') return null;
    if (typeof value === 'number') {
      if (!isFinite(value)) return null;
      return value < 1e12 ? value * 1000 : value;
    }
    const text = String(value);
    if (/^\d+$/.test(text)) return text.length <= 10 ? Number(text) * 1000 : Number(text);
    let ms = Date.parse(text);
    if (isNaN(ms)) ms = Date.parse(text.replace(/-/g, '/'));
    return isNaN(ms) ? null : ms;
  }

  function pad2(n) {
    return String(n).padStart(2, '0');
  }

  function ymd(d) {
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  function hm(d) {
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  function fmtFull(value) {
    const ms = parseItemTime(value);
    if (ms === null) return '--';
    const d = new Date(ms);
    return ymd(d) + ' ' + hm(d);
  }

  function fmtMonthDay(ms) {
    const d = new Date(ms);
    return pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  // Built once: a formatter per call costs more than the rest of a card.
  const DATE_ZH = new Intl.DateTimeFormat('zh-CN');

  function fmtRelative(ms) {
    const diff = (Date.now() - ms) / 1000;
    if (diff < 60) return '刚刚';
    if (diff < 3600) return Math.floor(diff / 60) + ' 分钟前';
    if (diff < 86400) return Math.floor(diff / 3600) + ' 小时前';
    if (diff < 7 * 86400) return Math.floor(diff / 86400) + ' 天前';
    return DATE_ZH.format(new Date(ms));
  }

  function sortField() {
    return state.sortBy === 'created' ? 'createdAt' : 'updatedAt';
  }

  // The card's time under the current sort, or null when neither it nor the
  // creation time can be read.
  function sortTime(it) {
    const t = parseItemTime(it[sortField()]);
    return t !== null ? t : parseItemTime(it.createdAt);
  }

  // ---- Filtering and sorting -------------------------------------------------------------

  function splitGroup(group) {
    const g = group || '';
    const at = g.indexOf(GROUP_SEP);
    if (at < 0) return { parent: g || UNGROUPED, child: '' };
    return { parent: g.slice(0, at) || UNGROUPED, child: g.slice(at + GROUP_SEP.length) };
  }

  function itemLang(it) {
    return it.lang || 'plaintext';
  }

  function itemTags(it) {
    return Array.isArray(it.tags) ? it.tags : [];
  }

  function hasNote(it) {
    return !!(it.note && String(it.note).trim());
  }

  // The lower-cased text a search looks in, kept per card until the card changes.
  const haystacks = new WeakMap();

  function haystackOf(it) {
    let h = haystacks.get(it);
    if (h === undefined) {
      h = [it.title, it.group, it.lang, itemTags(it).join(' '), it.note, it.content]
        .map(function (v) { return v || ''; }).join(' ').toLowerCase();
      haystacks.set(it, h);
    }
    return h;
  }

  // Builds the search texts while the page is idle, so that the first search over
  // thousands of cards does not stop to lower-case all of them.
  function warmSearch(from) {
    const until = Math.min(state.items.length, from + 400);
    for (let k = from; k < until; k++) haystackOf(state.items[k]);
    if (until < state.items.length) whenIdle(function () { warmSearch(until); });
  }

  function whenIdle(job) {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(job, { timeout: 1000 });
    else setTimeout(job, 50);
  }

  function cardChanged(it) {
    haystacks.delete(it);
    excerpts.delete(it);
  }

  function inGroups(group) {
    const g = group || '';
    for (const sel of state.activeGroups) {
      if (g === sel || g.startsWith(sel + GROUP_SEP)) return true;
    }
    return false;
  }

  function filterItems() {
    const q = state.search.trim().toLowerCase();
    return state.items.filter(function (it) {
      if (state.activeLang && itemLang(it) !== state.activeLang) return false;
      if (state.activeGroups.size && !inGroups(it.group)) return false;
      if (state.activeTags.size && !itemTags(it).some(function (t) { return state.activeTags.has(t); })) return false;
      if (state.noteOnly && !hasNote(it)) return false;
      if (q && !haystackOf(it).includes(q)) return false;
      return true;
    });
  }

  function isGridSort(by) {
    return by === 'title' || by === 'star';
  }

  function sortItems(list) {
    if (state.sortBy === 'title') {
      return list.slice().sort(function (a, b) { return COLLATOR.compare(a.title || '', b.title || ''); });
    }
    const keyed = list.map(function (it) {
      const t = sortTime(it);
      return { it: it, t: t === null ? 0 : t };
    });
    keyed.sort(function (a, b) { return b.t - a.t; });
    const sorted = keyed.map(function (k) { return k.it; });
    if (state.sortBy !== 'star') return sorted;
    return sorted.filter(function (it) { return it.starred; })
      .concat(sorted.filter(function (it) { return !it.starred; }));
  }

  // ---- Filter bar ------------------------------------------------------------------------

  function renderTree() {
    const parents = new Map();
    for (const it of state.items) {
      const g = splitGroup(it.group);
      let p = parents.get(g.parent);
      if (!p) {
        p = { count: 0, children: new Map() };
        parents.set(g.parent, p);
      }
      p.count++;
      if (g.child) p.children.set(g.child, (p.children.get(g.child) || 0) + 1);
    }
    if (!parents.size) {
      el('tree').innerHTML = '<div class="fb-none">暂无目录</div>';
      return;
    }
    const names = Array.from(parents.keys()).sort(COLLATOR.compare);
    el('tree').innerHTML = names.map(function (name) {
      const p = parents.get(name);
      const kids = Array.from(p.children.keys()).sort(COLLATOR.compare);
      const collapsed = state.collapsedParents.has(name);
      const caret = kids.length
        ? '<button type="button" class="tp-caret" data-caret="' + escapeHtml(name) + '" title="展开 / 收起">▼</button>'
        : '<span class="tp-caret-gap"></span>';
      const children = kids.length && !collapsed
        ? '<div class="tp-children">' + kids.map(function (kid) {
          const path = name + GROUP_SEP + kid;
          return '<button type="button" class="tc-name' + (state.activeGroups.has(path) ? ' on' : '') +
            '" data-group="' + escapeHtml(path) + '">' + escapeHtml(kid) +
            ' <span class="fb-n">' + p.children.get(kid) + '</span></button>';
        }).join('') + '</div>'
        : '';
      return '<div class="tree-parent' + (collapsed ? ' collapsed' : '') + '"><div class="tp-line">' + caret +
        '<button type="button" class="tp-name' + (state.activeGroups.has(name) ? ' on' : '') +
        '" data-group="' + escapeHtml(name) + '" title="选中整个目录">' + escapeHtml(name) + '</button>' +
        '<span class="fb-n">' + p.count + '</span></div>' + children + '</div>';
    }).join('');
  }

  function renderLangs() {
    const counts = new Map();
    for (const it of state.items) {
      const lang = itemLang(it);
      counts.set(lang, (counts.get(lang) || 0) + 1);
    }
    // A stable sort keeps equal counts in the order of first appearance.
    const langs = Array.from(counts.entries()).sort(function (a, b) { return b[1] - a[1]; });
    el('langs').innerHTML = '<button type="button" class="chip' + (state.activeLang ? '' : ' on') +
      '" data-lang="">全部</button>' + langs.map(function (l) {
      return '<button type="button" class="chip' + (state.activeLang === l[0] ? ' on' : '') + '" data-lang="' +
        escapeHtml(l[0]) + '"><span class="dot" style="background:' + langColor(l[0]) + '"></span>' +
        escapeHtml(langLabel(l[0])) + ' <span class="fb-n">' + l[1] + '</span></button>';
    }).join('');
  }

  function renderTags() {
    const counts = new Map();
    for (const it of state.items) {
      for (const t of itemTags(it)) counts.set(t, (counts.get(t) || 0) + 1);
    }
    if (!counts.size) {
      el('tags').innerHTML = '<div class="fb-none">暂无标签</div>';
      return;
    }
    const tags = Array.from(counts.entries()).sort(function (a, b) {
      return b[1] - a[1] || COLLATOR.compare(a[0], b[0]);
    });
    el('tags').innerHTML = tags.map(function (t) {
      return '<button type="button" class="chip tag' + (state.activeTags.has(t[0]) ? ' on' : '') + '" data-tag="' +
        escapeHtml(t[0]) + '">#' + escapeHtml(t[0]) + ' <span class="fb-n">' + t[1] + '</span></button>';
    }).join('');
  }

  function renderSummary() {
    const parts = [];
    parts.push(state.activeGroups.size ? '<b>' + state.activeGroups.size + '</b> 个目录' : '全部目录');
    parts.push(state.activeLang ? '<b>' + escapeHtml(langLabel(state.activeLang)) + '</b>' : '全部语言');
    parts.push(state.activeTags.size
      ? '<b>#' + Array.from(state.activeTags).map(escapeHtml).join(' #') + '</b>'
      : '全部标签');
    if (state.noteOnly) parts.push('<b>只看有备注</b>');
    el('fb-summary').innerHTML = parts.join(' · ');
  }

  function renderFilters() {
    renderTree();
    renderLangs();
    renderTags();
    renderSummary();
    el('note-only-check').checked = state.noteOnly;
  }

  // ---- Cards -------------------------------------------------------------------------------

  const excerpts = new WeakMap();

  function cleanExcerpt(text) {
    return text.replace(/```\w*\n?/g, '').replace(/[#>*`-]{1,3} ?/g, '');
  }

  // Cleans a growing head of the content until it yields enough text: a card of
  // megabytes costs no more than one of a few lines.
  function excerptOf(it) {
    let ex = excerpts.get(it);
    if (ex !== undefined) return ex;
    const content = String(it.content || '');
    let size = 2048;
    for (;;) {
      const whole = size >= content.length;
      const text = cleanExcerpt(whole ? content : content.slice(0, size)).trim();
      // The last few characters of a cut head may clean differently from the whole.
      if (whole || text.length > EXCERPT_MAX * 2 + 16) {
        ex = cutChars(text, EXCERPT_MAX);
        break;
      }
      size *= 4;
    }
    excerpts.set(it, ex);
    return ex;
  }

  function todoBadge(it) {
    const status = it.todoStatus || '';
    const due = it.dueAt || '';
    if (status !== 'done' && due && due < ymd(new Date())) {
      return '<span class="todo overdue" title="待办状态 · 截止 ' + escapeHtml(due) + '">已逾期 ' + escapeHtml(due) + '</span>';
    }
    if (!own(TODO_BADGES, status)) return '';
    return '<span class="todo t-' + status + '" title="待办状态' + (due ? ' · 截止 ' + escapeHtml(due) : '') + '">' +
      TODO_BADGES[status] + '</span>';
  }

  function cardLink(it) {
    return 'index.php#' + encodeURIComponent(it.id);
  }

  function forkLines(it) {
    let html = '';
    if (it.forkOf) {
      const src = byId.get(it.forkOf);
      html += '<div class="card-fork">⑂ 来自 ' + (src
        ? '<a href="' + cardLink(src) + '">' + escapeHtml(src.title) + '</a> ' +
          '<button type="button" class="fork-diff" data-act="diff" title="对比两张卡片的内容">⇄ 对比</button>'
        : '<span class="fork-gone">源卡片已删除</span>') + '</div>';
    }
    const kids = forksOf.get(it.id);
    if (kids && kids.length) {
      html += '<div class="card-fork">⑂ 派生 ' + kids.length + kids.slice(0, 3).map(function (k) {
        const ms = parseItemTime(k.createdAt);
        return ' <span class="fork-kid"><span class="fork-date" title="派生于 ' + escapeHtml(fmtFull(k.createdAt)) + '">' +
          (ms === null ? '----' : fmtMonthDay(ms)) + '</span> <a href="' + cardLink(k) + '">' + escapeHtml(k.title) + '</a></span>';
      }).join('') + (kids.length > 3 ? ' <span class="fork-more">+' + (kids.length - 3) + '</span>' : '') + '</div>';
    }
    return html;
  }

  function starButton(it) {
    return '<button type="button" class="card-act star' + (it.starred ? ' on' : '') + '" data-act="star"' +
      (it.starred ? ' style="color:' + starColorOf(it.starColor) + '"' : '') +
      ' title="星标（右键或 Shift+点击换颜色）">★</button>';
  }

  function cardHtml(it) {
    const g = splitGroup(it.group);
    const lang = itemLang(it);
    const excerpt = excerptOf(it);
    const tags = itemTags(it);
    const cls = 'card' + (hasNote(it) ? ' has-note' : '') + (it.forkOf ? ' is-fork' : '') +
      (it.id === state.focusId ? ' is-focus' : '');
    const updated = it.updatedAt && String(it.updatedAt) !== String(it.createdAt || '')
      ? '<span title="修改于 ' + fmtFull(it.updatedAt) + '">改 ' + fmtFull(it.updatedAt) + '</span>'
      : '';
    return '<article class="' + cls + '" data-id="' + escapeHtml(it.id) + '">' +
      '<div class="card-top"><h3 class="card-title">' + escapeHtml(it.title) + '</h3><div class="card-acts">' +
      '<button type="button" class="card-act" data-act="fork" title="复制卡片（派生出内容相同的新卡片）">⑂</button>' +
      '<button type="button" class="card-act" data-act="copy" title="复制代码到剪贴板">⧉</button>' +
      '<button type="button" class="card-act" data-act="download" title="下载为文件">⤓</button>' +
      starButton(it) + '</div></div>' +
      '<div class="card-path"><span class="dot" style="background:' + langColor(lang) + '"></span>' +
      '<span class="card-lang">' + escapeHtml(langLabel(lang)) + '</span> <span class="sep">·</span> ' +
      '<span class="card-group">' + escapeHtml(g.parent) + (g.child ? ' / ' + escapeHtml(g.child) : '') + '</span> ' +
      todoBadge(it) + '</div>' +
      (excerpt ? '<div class="card-excerpt">' + escapeHtml(excerpt) + '</div>' : '') +
      (tags.length ? '<div class="card-tags">' + tags.map(function (t) { return '<span>#' + escapeHtml(t) + '</span>'; }).join('') + '</div>' : '') +
      forkLines(it) +
      (hasNote(it)
        ? '<div class="card-note" data-act="note" title="点击写点评 / 备忘">' + escapeHtml(it.note) + '</div>'
        : '<div class="card-note empty" data-act="note" title="点击写点评 / 备忘">点击添加点评 / 备忘…</div>') +
      '<div class="card-foot"><span title="创建于 ' + fmtFull(it.createdAt) + '">建 ' + fmtFull(it.createdAt) + '</span> ' +
      updated + '</div></article>';
  }

  function cardElement(id) {
    return el('board-inner').querySelector('.card[data-id="' + CSS.escape(id) + '"]');
  }

  // Draws one card again in place (a card that is not drawn stays so).
  function redrawCard(it) {
    const node = cardElement(it.id);
    if (node) node.outerHTML = cardHtml(it);
  }

  // ---- Board: timeline and grid, drawn in chunks ----------------------------------------------

  function dayLabel(ms) {
    const d = new Date(ms);
    return d.getFullYear() + '年' + (d.getMonth() + 1) + '月' + d.getDate() + '日 ' + WEEKDAYS[d.getDay()];
  }

  // The rows of the timeline: a day row before the cards of each day.
  function timelineEntries(cards) {
    const days = new Map();
    const unknown = [];
    for (const it of cards) {
      const t = sortTime(it);
      if (t === null) {
        unknown.push({ it: it, t: null });
        continue;
      }
      const key = ymd(new Date(t));
      let day = days.get(key);
      if (!day) {
        day = { t: t, cards: [] };
        days.set(key, day);
      }
      if (t > day.t) day.t = t;
      day.cards.push({ it: it, t: t });
    }
    const ordered = Array.from(days.values()).sort(function (a, b) { return b.t - a.t; });
    if (unknown.length) ordered.push({ t: null, cards: unknown });
    const entries = [];
    for (const day of ordered) {
      entries.push({ day: day });
      for (const c of day.cards) entries.push({ card: c.it, t: c.t });
    }
    entries[entries.length - 1].last = true;
    return entries;
  }

  function dayRowHtml(day) {
    return '<div class="tl-day"><div class="tl-time">' + (day.t === null ? '—' : fmtMonthDay(day.t)) + '</div>' +
      '<div class="tl-rail"><span class="tl-node hollow"></span></div>' +
      '<div class="tl-label">' + (day.t === null ? '未知时间' : dayLabel(day.t)) +
      ' <span class="tl-count">' + day.cards.length + ' 条</span></div></div>';
  }

  function cardRowHtml(entry) {
    const t = entry.t;
    const time = t === null
      ? '<span class="tl-hm">--:--</span>'
      : '<span class="tl-hm" title="' + fmtFull(entry.card[sortField()] || entry.card.createdAt) + '">' + hm(new Date(t)) +
        '</span><span class="tl-rel">' + escapeHtml(fmtRelative(t)) + '</span>';
    return '<div class="tl-row' + (entry.last ? ' tl-end' : '') + '"><div class="tl-time">' + time + '</div>' +
      '<div class="tl-rail"><span class="tl-node"></span></div><div class="tl-card">' + cardHtml(entry.card) + '</div></div>';
  }

  function timelineEntryHtml(entry) {
    return entry.day ? dayRowHtml(entry.day) : cardRowHtml(entry);
  }

  function gridEntryHtml(entry) {
    return cardHtml(entry.card);
  }

  // Entries drawn into a box a chunk at a time while its scroller nears the end of
  // what is drawn: a list of thousands opens as fast as one of a few.
  function startFeed(scroller, box, entries, html, atLeast) {
    const feed = { scroller: scroller, box: box, entries: entries, html: html, next: 0, pending: false };
    do feedMore(feed); while (feed.next < (atLeast || 0));
    scheduleFill(feed);
    return feed;
  }

  function feedMore(feed) {
    const end = Math.min(feed.entries.length, feed.next + CHUNK);
    let html = '';
    for (let k = feed.next; k < end; k++) html += feed.html(feed.entries[k]);
    feed.next = end;
    feed.box.insertAdjacentHTML('beforeend', html);
  }

  function fillFeed(feed) {
    feed.pending = false;
    // A feed whose box was drawn over is done.
    if (feed.next >= feed.entries.length || !feed.box.isConnected) return;
    const s = feed.scroller;
    if (s.scrollTop + s.clientHeight + FILL_MARGIN < s.scrollHeight) return;
    feedMore(feed);
    scheduleFill(feed);
  }

  function scheduleFill(feed) {
    if (!feed || feed.pending) return;
    feed.pending = true;
    requestAnimationFrame(function () { fillFeed(feed); });
  }

  // What the board shows (a feed of timeline rows or grid cards), or null.
  let view = null;

  // keep: draw as many entries as before and keep the scroll position (a change of
  // density); otherwise start at the top.
  function renderBoard(keep) {
    const shown = sortItems(filterItems());
    const inner = el('board-inner');
    const drawn = keep && view ? view.next : 0;
    el('stat').textContent = shown.length + ' / ' + state.items.length + ' 条';
    if (!keep) el('board').scrollTop = 0;
    if (!shown.length) {
      view = null;
      inner.innerHTML = '<div class="board-empty">无匹配条目' +
        (state.items.length ? '（试试清空搜索或筛选）' : '，先在详情页新建片段') + '</div>';
      return;
    }
    const grid = isGridSort(state.sortBy);
    inner.innerHTML = grid ? '<div class="grid"></div>' : '<div class="timeline"></div>';
    view = grid
      ? startFeed(el('board'), inner.firstChild, shown.map(function (it) { return { card: it }; }), gridEntryHtml, drawn)
      : startFeed(el('board'), inner.firstChild, timelineEntries(shown), timelineEntryHtml, drawn);
  }

  function renderAll() {
    renderFilters();
    renderBoard();
  }

  function entryIndexOf(id) {
    if (!view) return -1;
    return view.entries.findIndex(function (e) { return e.card && e.card.id === id; });
  }

  function nextFrame() {
    return new Promise(function (resolve) { requestAnimationFrame(resolve); });
  }

  // Draws chunks, one a frame, until the card is drawn.
  async function drawUpTo(id) {
    const at = entryIndexOf(id);
    if (at < 0) return false;
    while (view && view.next <= at) {
      feedMore(view);
      await nextFrame();
    }
    return !!cardElement(id);
  }

  // ---- Focus from the address -------------------------------------------------------------------

  function updateTopLinks() {
    const it = state.focusId ? byId.get(state.focusId) : null;
    const map = el('btn-map');
    const dict = el('btn-dict');
    if (it) {
      map.href = 'mindmap.php?id=' + encodeURIComponent(it.id);
      map.title = '思维导图：在图上定位《' + it.title + '》';
      dict.href = 'dictionary.php?id=' + encodeURIComponent(it.id);
      dict.title = '字典：打开《' + it.title + '》的目录 / 备注 / 留言 / 批注';
    } else {
      map.href = 'mindmap.php';
      map.title = '思维导图：以分组 / 标签衍生的知识图谱';
      dict.href = 'dictionary.php';
      dict.title = '字典总览：目录 / 备注 / 留言 / 批注一次看全';
    }
  }

  function hashId() {
    try {
      return decodeURIComponent(location.hash.replace(/^#/, ''));
    } catch (e) {
      return '';
    }
  }

  function clearFilters() {
    state.activeLang = null;
    state.activeTags.clear();
    state.activeGroups.clear();
    state.noteOnly = false;
    state.search = '';
    el('search').value = '';
  }

  function markFocus(node) {
    el('board-inner').querySelectorAll('.card.is-focus').forEach(function (c) { c.classList.remove('is-focus'); });
    node.classList.add('is-focus');
    node.scrollIntoView({ behavior: 'smooth', block: 'center' });
  }

  async function applyFocusFromHash() {
    const id = hashId();
    state.focusId = id && byId.has(id) ? id : '';
    updateTopLinks();
    if (!state.focusId) return;
    if (entryIndexOf(id) < 0) {
      clearFilters();
      renderAll();
    }
    if (!(await drawUpTo(id))) {
      state.focusId = '';
      updateTopLinks();
      return;
    }
    markFocus(cardElement(id));
    toast('已定位到《' + byId.get(id).title + '》');
  }

  // ---- Small page helpers -------------------------------------------------------------------------

  let toastTimer = null;

  function toast(message) {
    const box = el('toast');
    box.textContent = message;
    box.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { box.classList.remove('show'); }, 1600);
  }

  function copyByCommand(text) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.cssText = 'position:fixed;top:0;left:0;opacity:0;pointer-events:none';
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
    area.remove();
    return ok;
  }

  async function copyCard(it) {
    const text = it.content || '';
    let ok = false;
    try {
      await navigator.clipboard.writeText(text);
      ok = true;
    } catch (e) {
      ok = copyByCommand(text);
    }
    toast(ok ? '已复制：' + it.title : '复制失败，请手动选择');
  }

  function downloadName(it) {
    const base = cutChars(String(it.title || 'snippet').replace(/[\\/:*?"<>|\s]+/g, '_'), 60) || 'snippet';
    return base + (own(LANG_EXT, it.lang) ? LANG_EXT[it.lang] : '.txt');
  }

  function downloadCard(it) {
    const name = downloadName(it);
    const url = URL.createObjectURL(new Blob([it.content || ''], { type: 'text/plain;charset=utf-8' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 1500);
    toast('已下载：' + name);
  }

  // ---- Stars -----------------------------------------------------------------------------------

  let starPop = null;

  function closeStarPop() {
    if (!starPop) return;
    starPop.remove();
    document.removeEventListener('mousedown', starPop.outside, true);
    document.removeEventListener('keydown', starPop.onKey, true);
    starPop = null;
  }

  // Drawn with inline styles: the picker needs nothing of the style sheet.
  function openStarPop(anchor, it) {
    closeStarPop();
    const r = anchor.getBoundingClientRect();
    const pop = document.createElement('div');
    pop.className = 'star-pop';
    pop.style.cssText = 'position:fixed;z-index:300;display:flex;align-items:center;gap:7px;padding:7px 9px;' +
      'background:var(--bg-1);border:1px solid var(--line-2);border-radius:8px;box-shadow:0 8px 24px rgba(0,0,0,.45);' +
      'top:' + Math.min(r.bottom + 5, window.innerHeight - 44) + 'px;left:' + Math.max(8, r.left - 30) + 'px';
    const current = it.starred ? it.starColor || 'gold' : null;
    for (const [key, color] of STAR_COLORS) {
      const dot = document.createElement('button');
      dot.type = 'button';
      dot.className = 'star-dot';
      dot.title = key;
      dot.dataset.color = key;
      dot.style.cssText = 'width:14px;height:14px;padding:0;border-radius:50%;cursor:pointer;background:' + color +
        ';border:2px solid ' + (key === current ? 'var(--text-0)' : 'transparent');
      pop.appendChild(dot);
    }
    const off = document.createElement('button');
    off.type = 'button';
    off.className = 'star-off';
    off.title = '取消星标';
    off.textContent = '×';
    off.style.cssText = 'padding:0 2px;color:var(--text-2);background:transparent;border:0;cursor:pointer;font-size:15px;line-height:1';
    pop.appendChild(off);
    pop.addEventListener('click', function (ev) {
      const dot = ev.target.closest('.star-dot');
      if (!dot && !ev.target.closest('.star-off')) return;
      closeStarPop();
      setStar(it, !!dot, dot ? dot.dataset.color : null);
    });
    pop.outside = function (ev) {
      if (!pop.contains(ev.target) && !ev.target.closest('[data-act="star"]')) closeStarPop();
    };
    pop.onKey = function (ev) { if (ev.key === 'Escape') closeStarPop(); };
    document.body.appendChild(pop);
    // Stars sit at the right edge of their cards: keep the picker inside the window.
    const room = window.innerWidth - pop.offsetWidth - 8;
    if (pop.offsetLeft > room) pop.style.left = Math.max(8, room) + 'px';
    starPop = pop;
    setTimeout(function () {
      if (starPop !== pop) return;
      document.addEventListener('mousedown', pop.outside, true);
      document.addEventListener('keydown', pop.onKey, true);
    }, 0);
  }

  function toggleStar(it) {
    if (it.starred) setStar(it, false, it.starColor || null);
    else setStar(it, true, it.starColor || 'gold');
  }

  // Star clicks waiting per card: only the last one queued needs to reach the server.
  const starsQueued = new Map();

  function setStar(it, starred, color) {
    it.starred = starred;
    it.starColor = color;
    const node = cardElement(it.id);
    if (node) node.querySelector('[data-act="star"]').outerHTML = starButton(it);
    starsQueued.set(it.id, (starsQueued.get(it.id) || 0) + 1);
    queueWrite(it.id, function () {
      const left = starsQueued.get(it.id) - 1;
      starsQueued.set(it.id, left);
      if (left > 0) return null;
      return saveStar(it);
    }).catch(function (err) { toast('星标保存失败：' + err.message); });
  }

  // The star goes onto the snippet as it is stored now: title, content and note
  // changed elsewhere since the board loaded are never written back.
  async function saveStar(it) {
    const noteBefore = it.note;
    const snap = await api('list');
    const stored = (snap.items || []).find(function (s) { return s.id === it.id; });
    if (!stored) throw new Error('片段不存在');
    const reply = await api('save', {
      id: stored.id,
      title: stored.title,
      group: stored.group,
      lang: stored.lang,
      tags: itemTags(stored),
      content: stored.content || '',
      starred: !!it.starred,
      starColor: it.starColor || null,
      note: stored.note || '',
    });
    // The board's own star stays, and so does a note written while this was saved:
    // they are what the user chose last.
    const mine = { starred: it.starred, starColor: it.starColor };
    if (it.note !== noteBefore) mine.note = it.note;
    Object.assign(it, reply.item, mine);
    cardChanged(it);
    const node = cardElement(it.id);
    if (node && !node.querySelector('.note-editor')) redrawCard(it);
  }

  // ---- Notes -------------------------------------------------------------------------------------

  function openNoteEditor(it, strip) {
    const node = strip.closest('.card');
    const open = node.querySelector('.note-editor textarea');
    if (open) {
      open.focus();
      return;
    }
    const editor = document.createElement('div');
    editor.className = 'note-editor';
    editor.innerHTML = '<textarea placeholder="写点评、提醒、备忘…（Ctrl+Enter 保存）"></textarea>' +
      '<div class="ne-bar"><button type="button" class="ne-save">保存</button>' +
      '<button type="button" class="ne-cancel">取消</button><span class="ne-hint">Esc 取消</span></div>';
    strip.replaceWith(editor);
    const area = editor.querySelector('textarea');
    area.value = it.note || '';
    area.focus();
    area.setSelectionRange(area.value.length, area.value.length);
    const cancel = function () { redrawCard(it); };
    const save = function () { saveNote(it, area.value); };
    editor.querySelector('.ne-save').addEventListener('click', save);
    editor.querySelector('.ne-cancel').addEventListener('click', cancel);
    area.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
        ev.preventDefault();
        save();
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        cancel();
      }
    });
  }

  function saveNote(it, text) {
    const note = cutChars(text, NOTE_MAX);
    it.note = note;
    cardChanged(it);
    redrawCard(it);
    queueWrite(it.id, function () { return api('note', { id: it.id, note: note }); }).then(
      function () { toast(note.trim() ? '备注已保存' : '备注已清除'); },
      function (err) { toast('备注保存失败：' + err.message); });
  }

  // ---- Dialogs -------------------------------------------------------------------------------------

  // An overlay with one dialog; a click on its background, or Esc, closes it.
  function openOverlay(className, html, onClose) {
    const overlay = document.createElement('div');
    overlay.className = 'overlay';
    overlay.innerHTML = '<div class="dialog ' + className + '" role="dialog">' + html + '</div>';
    const close = function () {
      overlay.remove();
      document.removeEventListener('keydown', onKey);
      if (onClose) onClose();
    };
    const onKey = function (ev) {
      if (ev.key === 'Escape' && !starPop) {
        ev.preventDefault();
        close();
      }
    };
    overlay.addEventListener('click', function (ev) {
      if (ev.target === overlay || ev.target.closest('[data-close]')) close();
    });
    document.addEventListener('keydown', onKey);
    document.body.appendChild(overlay);
    return { overlay: overlay, box: overlay.firstChild, close: close };
  }

  function openForkModal(it) {
    const dlg = openOverlay('fork-dialog',
      '<div class="dlg-head"><h3>复制卡片 · 派生变体</h3><button type="button" class="dlg-x" data-close title="关闭">×</button></div>' +
      '<p class="dlg-text">将在 <b>' + escapeHtml(it.group || UNGROUPED) + '</b> 中创建一张内容相同的新卡片，标记为派生自《' +
      escapeHtml(it.title) + '》：派生关系会被记录，两张卡片互相链接，随时可以对比差异。</p>' +
      '<label class="dlg-label" for="fork-title">新卡片标题</label>' +
      '<input type="text" id="fork-title" autocomplete="off" spellcheck="false">' +
      '<div class="dlg-foot"><button type="button" class="btn primary" data-fork-ok>确定创建</button>' +
      '<button type="button" class="btn" data-close>取消</button></div>');
    const field = dlg.box.querySelector('#fork-title');
    field.value = it.title || '';
    field.focus();
    field.select();
    const create = function () {
      const title = field.value.trim() || it.title;
      dlg.close();
      forkCard(it, title);
    };
    dlg.box.querySelector('[data-fork-ok]').addEventListener('click', create);
    field.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' && !ev.isComposing) {
        ev.preventDefault();
        create();
      }
    });
  }

  async function forkCard(it, title) {
    try {
      const reply = await api('fork', { id: it.id, title: title });
      const snap = await api('list');
      setItems(snap.items);
      renderAll();
      toast('已派生：' + reply.item.title);
    } catch (err) {
      toast('派生失败：' + err.message);
    }
  }

  function readDiffOpts() {
    const stored = lsJSON('diff.opts');
    const picked = {};
    if (stored && typeof stored === 'object') {
      for (const key of Object.keys(DIFF_DEFAULTS)) {
        if (typeof stored[key] === 'boolean') picked[key] = stored[key];
      }
    }
    return normOpts(picked);
  }

  const DIFF_OPTION_BUTTONS = [
    ['ignoreIndent', '忽略缩进', '忽略行首缩进差异：同代码不同缩进不算改动'],
    ['ignoreEol', '忽略行尾空白', '忽略行尾空白差异'],
    ['ignoreCase', '忽略大小写', '忽略大小写差异'],
  ];

  function openDiffModal(id) {
    const card = byId.get(id);
    if (!card) return;
    if (!card.forkOf) {
      toast('这张卡片没有可对比的来源');
      return;
    }
    const source = byId.get(card.forkOf);
    if (!source) {
      toast('源卡片已删除，无法对比');
      return;
    }
    const oldBlocks = extractCodeBlocks(source.content);
    const newBlocks = extractCodeBlocks(card.content);
    const d = {
      mode: oldBlocks.length || newBlocks.length ? 'code' : 'all',
      onlyDiff: lsGet('diff.only') === '1',
      opts: readDiffOpts(),
      expanded: new Set(),
    };
    const dlg = openOverlay('diff-dialog',
      '<div class="diff-head"><h3>内容对比</h3><div class="diff-tools">' +
      '<span class="seg"><button type="button" class="tool" data-mode="code">仅代码</button>' +
      '<button type="button" class="tool" data-mode="all">全文</button></span>' +
      '<button type="button" class="tool" data-only>只看差异</button>' +
      DIFF_OPTION_BUTTONS.map(function (b) {
        return '<button type="button" class="tool" data-opt="' + b[0] + '" title="' + b[2] + '">' + b[1] + '</button>';
      }).join('') +
      '</div><span class="diff-sum"></span><button type="button" class="dlg-x" data-close title="关闭">×</button></div>' +
      '<div class="diff-body"></div>' +
      '<div class="diff-foot"><button type="button" class="btn" data-open="' + escapeHtml(source.id) + '">打开旧卡片</button>' +
      '<button type="button" class="btn" data-open="' + escapeHtml(card.id) + '">打开新卡片</button>' +
      '<span class="legend"><i class="lg-same"></i>未改动<i class="lg-del"></i>删除<i class="lg-add"></i>新增</span>' +
      '<button type="button" class="btn" data-close>关闭</button></div>');
    const box = dlg.box;
    const body = box.querySelector('.diff-body');
    let feed = null;
    body.addEventListener('scroll', function () { scheduleFill(feed); }, { passive: true });
    // keep: an unfolded run opens where the user is; anything else starts at the top.
    const draw = function (keep) {
      box.querySelectorAll('[data-mode]').forEach(function (b) { b.classList.toggle('on', b.dataset.mode === d.mode); });
      box.querySelector('[data-only]').classList.toggle('on', d.onlyDiff);
      box.querySelectorAll('[data-opt]').forEach(function (b) { b.classList.toggle('on', d.opts[b.dataset.opt]); });
      const v = diffLayout(source, card, d.mode, oldBlocks, newBlocks,
        Object.assign({ onlyDiff: d.onlyDiff, expanded: d.expanded }, d.opts));
      const drawn = keep && feed ? feed.next : 0;
      if (!keep) body.scrollTop = 0;
      body.innerHTML = v.note || '<div class="diff-grid">' + v.head + '</div>';
      feed = v.note ? null : startFeed(body, body.firstChild, v.entries,
        function (e) { return diffEntryHtml(e, v.opts); }, drawn);
      box.querySelector('.diff-sum').innerHTML = v.empty ? ''
        : '<span class="sum-add">+' + v.added + ' 行</span> · <span class="sum-del">-' + v.deleted + ' 行</span>';
    };
    box.addEventListener('click', function (ev) {
      const t = ev.target;
      const open = t.closest('[data-open]');
      const mode = t.closest('[data-mode]');
      const opt = t.closest('[data-opt]');
      const fold = t.closest('[data-fold]');
      if (open) {
        dlg.close();
        location.href = 'index.php#' + encodeURIComponent(open.dataset.open);
        return;
      }
      if (fold) {
        d.expanded.add(Number(fold.dataset.fold));
        draw(true);
        return;
      } else if (mode) {
        d.mode = mode.dataset.mode;
        d.expanded.clear();
      } else if (t.closest('[data-only]')) {
        d.onlyDiff = !d.onlyDiff;
        d.expanded.clear();
        lsSet('diff.only', d.onlyDiff ? '1' : '0');
      } else if (opt) {
        d.opts[opt.dataset.opt] = !d.opts[opt.dataset.opt];
        d.expanded.clear();
        lsSet('diff.opts', JSON.stringify(d.opts));
      } else {
        return;
      }
      draw();
    });
    draw();
  }

  // ---- Card events -----------------------------------------------------------------------------------

  function onBoardClick(ev) {
    const node = ev.target.closest('.card');
    if (!node) return;
    const it = byId.get(node.dataset.id);
    if (!it) return;
    const act = ev.target.closest('[data-act]');
    if (act) {
      const what = act.dataset.act;
      if (what === 'star') {
        if (ev.shiftKey) openStarPop(act, it);
        else toggleStar(it);
      } else if (what === 'copy') {
        copyCard(it);
      } else if (what === 'download') {
        downloadCard(it);
      } else if (what === 'fork') {
        openForkModal(it);
      } else if (what === 'note') {
        openNoteEditor(it, act);
      } else if (what === 'diff') {
        openDiffModal(it.id);
      }
      return;
    }
    // Links, the note editor and the fork lines do their own thing.
    if (ev.target.closest('a, .note-editor, .card-fork, .card-acts')) return;
    location.href = cardLink(it);
  }

  function onBoardContextMenu(ev) {
    const star = ev.target.closest('[data-act="star"]');
    const node = star && star.closest('.card');
    const it = node && byId.get(node.dataset.id);
    if (!it) return;
    ev.preventDefault();
    openStarPop(star, it);
  }

  // ---- Preferences ---------------------------------------------------------------------------------

  function applyTheme(name) {
    if (!THEMES.includes(name)) name = 'terminal';
    document.documentElement.setAttribute('data-theme', name);
    el('theme-select').value = name;
    lsSet('theme', name);
  }

  function applyDensity(name) {
    if (!DENSITIES.includes(name)) name = 'cosy';
    state.density = name;
    document.body.setAttribute('data-density', name);
    el('density-select').value = name;
    lsSet('board.density', name);
  }

  function applyPanel(collapsed) {
    state.panelCollapsed = collapsed;
    el('filterbar').classList.toggle('collapsed', collapsed);
    el('fb-body').hidden = collapsed;
    el('fb-toggle-text').textContent = collapsed ? '筛选' : '收起筛选';
    lsSet('board.panel', collapsed ? '1' : '0');
  }

  function restorePreferences() {
    applyTheme(lsGet('theme'));
    applyDensity(lsGet('board.density'));
    applyPanel(lsGet('board.panel') === '1');
    const sort = lsJSON('board');
    if (sort && typeof sort === 'object' && SORTS.includes(sort.by)) state.sortBy = sort.by;
    el('sort-select').value = state.sortBy;
    const tree = lsJSON('board.tree');
    if (Array.isArray(tree)) {
      state.collapsedParents = new Set(tree.filter(function (n) { return typeof n === 'string'; }));
    }
  }

  // ---- Controls ------------------------------------------------------------------------------------

  function toggleIn(set, value) {
    if (set.has(value)) set.delete(value);
    else set.add(value);
  }

  function onFilterClick(ev) {
    const t = ev.target;
    const caret = t.closest('[data-caret]');
    const group = t.closest('[data-group]');
    const lang = t.closest('[data-lang]');
    const tag = t.closest('[data-tag]');
    if (caret) {
      toggleIn(state.collapsedParents, caret.dataset.caret);
      lsSet('board.tree', JSON.stringify(Array.from(state.collapsedParents)));
      renderTree();
      return;
    }
    if (group) {
      toggleIn(state.activeGroups, group.dataset.group);
      renderTree();
    } else if (lang) {
      const name = lang.dataset.lang;
      state.activeLang = !name || state.activeLang === name ? null : name;
      renderLangs();
    } else if (tag) {
      toggleIn(state.activeTags, tag.dataset.tag);
      renderTags();
    } else {
      return;
    }
    renderSummary();
    renderBoard();
  }

  let searchTimer = null;

  function bindSearch() {
    const box = el('search');
    const apply = function () {
      state.search = box.value;
      renderBoard();
    };
    box.addEventListener('input', function () {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(apply, 120);
    });
    box.addEventListener('keydown', function (ev) {
      if (ev.key !== 'Escape' || !box.value) return;
      clearTimeout(searchTimer);
      box.value = '';
      apply();
    });
  }

  function onKey(ev) {
    if (ev.key !== '/' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const tag = (document.activeElement && document.activeElement.tagName) || '';
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || document.querySelector('.overlay')) return;
    ev.preventDefault();
    el('search').focus();
  }

  function bindControls() {
    el('theme-select').addEventListener('change', function (ev) { applyTheme(ev.target.value); });
    el('density-select').addEventListener('change', function (ev) {
      applyDensity(ev.target.value);
      renderBoard(true);
    });
    el('sort-select').addEventListener('change', function (ev) {
      state.sortBy = SORTS.includes(ev.target.value) ? ev.target.value : 'updated';
      lsSet('board', JSON.stringify({ by: state.sortBy }));
      renderBoard();
    });
    el('fb-toggle').addEventListener('click', function () { applyPanel(!state.panelCollapsed); });
    el('fb-body').addEventListener('click', onFilterClick);
    el('note-only-check').addEventListener('change', function (ev) {
      state.noteOnly = ev.target.checked;
      renderSummary();
      renderBoard();
    });
    el('btn-clear').addEventListener('click', function () {
      clearFilters();
      renderAll();
    });
    const board = el('board');
    board.addEventListener('click', onBoardClick);
    board.addEventListener('contextmenu', onBoardContextMenu);
    const fill = function () { scheduleFill(view); };
    board.addEventListener('scroll', fill, { passive: true });
    window.addEventListener('resize', fill);
    document.addEventListener('keydown', onKey);
    bindSearch();
  }

  function setItems(items) {
    state.items = Array.isArray(items) ? items : [];
    reindex();
  }

  async function init() {
    restorePreferences();
    bindControls();
    updateTopLinks();
    let snap;
    try {
      snap = await api('list');
    } catch (err) {
      // A 401 has already left for the login page; otherwise the board stays empty.
      toast('加载失败：' + err.message);
      return;
    }
    setItems(snap.items);
    renderAll();
    await applyFocusFromHash();
    whenIdle(function () { warmSearch(0); });
  }

  // Names that tests and scripts drive the page by.
  Object.assign(window, { state: state, api: api, openDiffModal: openDiffModal, cardCompare: compare });

  init();
})();
