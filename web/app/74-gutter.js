// Line numbers beside the editor's textarea: an overlay column that scrolls with
// it, never text inside it. A long line that wraps takes as many rows in the
// column as it takes in the textarea, so every number stays beside its line.
/* global el, lsGet, lsSet, toast */

const GUTTER_LH = 21;
const GUTTER_PAD_DEFAULT = 9;

// The rows each line takes (null: one each), for the text they were measured on.
const gutter = { digits: 0, padTop: GUTTER_PAD_DEFAULT, count: null, rows: null, key: null, text: null };
let gutterTimer = null;

function countLines(text) {
  const s = String(text || '');
  let n = 1;
  for (let at = s.indexOf('\n'); at !== -1; at = s.indexOf('\n', at + 1)) n++;
  return n;
}

function gutterOn() {
  return lsGet('linenum') !== '0';
}

// An upper bound of a line's width in columns: wide characters may take two or more.
function maxColumns(line) {
  let w = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    w += c === 9 ? 8 : c < 0x80 ? 1 : c < 0x1100 ? 2 : 3;
  }
  return w;
}

// A box laid out like the textarea's text, in which long lines are measured.
function gutterMirror() {
  let mirror = el('ed-mirror');
  if (!mirror) {
    mirror = document.createElement('div');
    mirror.id = 'ed-mirror';
    mirror.className = 'ed-mirror';
    mirror.setAttribute('aria-hidden', 'true');
    el('ed-wrap').appendChild(mirror);
  }
  return mirror;
}

// The rows of every line, or null when none wraps. Only lines that may be too long
// for the width are laid out, so a file of short lines costs one scan of its text.
function measureRows(area, lines) {
  const style = getComputedStyle(area);
  const width = area.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  if (!(width > 0)) return null;
  const mirror = gutterMirror();
  mirror.style.width = width + 'px';
  const probe = document.createElement('span');
  probe.textContent = '0000000000';
  mirror.replaceChildren(probe);
  const ch = probe.getBoundingClientRect().width / 10;
  const columns = ch > 0 ? Math.floor(width / ch) : 0;
  const long = [];
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].length * 3 > columns && maxColumns(lines[i]) > columns) long.push(i);
  }
  mirror.textContent = '';
  if (!long.length) return null;
  const frag = document.createDocumentFragment();
  for (const i of long) {
    const d = document.createElement('div');
    d.textContent = lines[i];
    frag.appendChild(d);
  }
  mirror.appendChild(frag);
  const rows = new Array(lines.length).fill(1);
  let wraps = false;
  long.forEach(function (i, k) {
    const n = Math.max(1, Math.round(mirror.children[k].getBoundingClientRect().height / GUTTER_LH));
    rows[i] = n;
    if (n > 1) wraps = true;
  });
  mirror.textContent = '';
  return wraps ? rows : null;
}

function numbersText(count, rows) {
  const parts = new Array(count);
  for (let i = 0; i < count; i++) parts[i] = rows && rows[i] > 1 ? (i + 1) + '\n'.repeat(rows[i] - 1) : String(i + 1);
  return parts.join('\n');
}

function applyGutterNumbers(count, rows, force) {
  const key = rows ? count + ':' + rows.join(',') : String(count);
  gutter.count = count;
  gutter.rows = rows;
  if (!force && key === gutter.key) return;
  gutter.key = key;
  el('ed-gutter-in').textContent = numbersText(count, rows);
}

// Measures the wrapping of the textarea's present text and numbers the lines by it.
function relayoutGutter(force) {
  const area = el('ed-content');
  const text = area.value;
  const lines = text.split('\n');
  // A hidden editor has no layout to measure: the text counts as not measured.
  const hidden = el('editor').hidden;
  gutter.text = hidden ? null : text;
  applyGutterNumbers(lines.length, hidden ? null : measureRows(area, lines), force);
}

function rowsBefore(line) {
  if (!gutter.rows) return line - 1;
  let n = 0;
  for (let i = 0; i < line - 1 && i < gutter.rows.length; i++) n += gutter.rows[i];
  return n;
}

// The offset of a line's first row from the top of the textarea's text.
function editorLineTop(line) {
  const area = el('ed-content');
  if (gutter.text !== area.value) relayoutGutter(false);
  return gutter.padTop + rowsBefore(line) * GUTTER_LH;
}

function hideCurrentLine() {
  el('ed-gutter-cur').classList.remove('on');
}

function updateCurrentLine() {
  const area = el('ed-content');
  const bar = el('ed-gutter-cur');
  if (!gutterOn() || el('editor').hidden || document.activeElement !== area) {
    hideCurrentLine();
    return;
  }
  const line = countLines(area.value.slice(0, area.selectionStart));
  const rows = gutter.rows && gutter.rows[line - 1] ? gutter.rows[line - 1] : 1;
  bar.style.top = (gutter.padTop + rowsBefore(line) * GUTTER_LH) + 'px';
  bar.style.height = rows * GUTTER_LH + 'px';
  bar.classList.add('on');
}

function syncGutter(force) {
  const area = el('ed-content');
  const g = el('ed-gutter');
  if (!area || !g) return;
  const on = gutterOn();
  g.hidden = !on;
  if (!on) {
    area.style.paddingLeft = '';
    gutter.digits = 0;
    hideCurrentLine();
    return;
  }
  const count = countLines(area.value);
  const digits = Math.max(2, String(count).length);
  if (force || digits !== gutter.digits) {
    gutter.digits = digits;
    g.style.width = 'calc(' + digits + 'ch + 20px)';
    area.style.paddingLeft = 'calc(' + digits + 'ch + 30px)';
  }
  if (force) {
    const pad = parseFloat(getComputedStyle(g).paddingTop);
    gutter.padTop = isNaN(pad) ? GUTTER_PAD_DEFAULT : pad;
    relayoutGutter(true);
  } else if (count !== gutter.count && !gutter.rows) {
    // Without wrapped lines the numbers follow at once; with them, after the pause.
    applyGutterNumbers(count, null, false);
  }
  g.scrollTop = area.scrollTop;
  if (force) updateCurrentLine();
}

// One timer for the work that waits for a pause: wrapping and the current line.
function scheduleGutter(ms) {
  clearTimeout(gutterTimer);
  gutterTimer = setTimeout(function () {
    if (gutterOn()) relayoutGutter(false);
    el('ed-gutter').scrollTop = el('ed-content').scrollTop;
    updateCurrentLine();
  }, ms);
}

function applyLineNumberButton() {
  const on = gutterOn();
  const btn = el('btn-linenum');
  btn.classList.toggle('on', on);
  btn.title = on ? '行号：开（点一下关掉，设置会被记住）' : '行号：关（点一下打开）';
}

function toggleLineNumbers() {
  lsSet('linenum', gutterOn() ? '0' : '1');
  applyLineNumberButton();
  syncGutter(true);
  toast(gutterOn() ? '行号：开' : '行号：关');
}

function bindGutter() {
  const area = el('ed-content');
  area.addEventListener('input', function () {
    syncGutter(false);
    scheduleGutter(150);
  });
  area.addEventListener('scroll', function () {
    el('ed-gutter').scrollTop = area.scrollTop;
    updateCurrentLine();
  });
  area.addEventListener('click', function () { scheduleGutter(60); });
  area.addEventListener('keyup', function () { scheduleGutter(150); });
  area.addEventListener('focus', function () {
    syncGutter(true);
    scheduleGutter(80);
  });
  area.addEventListener('blur', hideCurrentLine);
  // A new width (window, sidebar, the textarea's own handle) wraps lines anew.
  let width = 0;
  new ResizeObserver(function () {
    if (area.clientWidth === width) return;
    width = area.clientWidth;
    if (!el('editor').hidden) syncGutter(true);
  }).observe(area);
  el('btn-linenum').addEventListener('click', toggleLineNumbers);
  applyLineNumberButton();
}
