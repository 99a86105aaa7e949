// The star colour picker: one dot per colour and "×" for no star, under its anchor.
// It closes on a pick, on Escape, and on a press outside it that is not on a star
// trigger (a trigger's own click opens the picker again).
//
// opts:
//  colors       [key, colour] pairs
//  current      the key drawn as chosen, or null
//  onPick(key)  the picked key, null for "×"
//  isTrigger(node)  whether a press on node leaves the picker to its own click
//  inline       the board's form: drawn with inline styles (it needs nothing of the
//               style sheet), dots named by data-color, the chosen one ringed, kept
//               inside the window; else dots named by data-key, the chosen one of
//               class "sel", styled by the sheet
//  escapeLater  listen for Escape from the next tick on, as for presses (the board)

// The colours a star may have, [key, colour] in the picker's order; the first is the
// one a new star gets and the one of a key of none.
const STAR_COLORS = [
  ['gold', '#ffd700'], ['red', '#ff7070'], ['green', '#00ff88'],
  ['blue', '#8fc7ff'], ['purple', '#b794f4'], ['cyan', '#4fc1ff'],
];
const STAR_COLOR_MAP = new Map(STAR_COLORS);

function starColorOf(key) {
  return STAR_COLOR_MAP.get(key) || STAR_COLORS[0][1];
}

let starPicker = null;

function closeStarPicker() {
  if (!starPicker) return;
  starPicker.node.remove();
  document.removeEventListener('mousedown', starPicker.outside, true);
  document.removeEventListener('keydown', starPicker.escape, true);
  starPicker = null;
}

function starPickerOpen() {
  return !!starPicker;
}

function starDot(key, color, chosen, inline) {
  const dot = document.createElement('button');
  dot.type = 'button';
  if (inline) {
    dot.className = 'star-dot';
    dot.title = key;
    dot.dataset.color = key;
    dot.style.cssText = 'width:14px;height:14px;padding:0;border-radius:50%;cursor:pointer;background:' + color +
      ';border:2px solid ' + (chosen ? 'var(--text-0)' : 'transparent');
  } else {
    dot.className = 'star-dot' + (chosen ? ' sel' : '');
    dot.setAttribute('data-key', key);
    dot.title = key;
    dot.style.background = color;
  }
  return dot;
}

function openStarPicker(anchor, opts) {
  closeStarPicker();
  const r = anchor.getBoundingClientRect();
  const pop = document.createElement('div');
  pop.className = 'star-pop';
  const top = Math.min(r.bottom + 5, window.innerHeight - 44) + 'px';
  const left = Math.max(8, r.left - 30) + 'px';
  if (opts.inline) {
    pop.style.cssText = 'position:fixed;z-index:300;display:flex;align-items:center;gap:7px;padding:7px 9px;' +
      'background:var(--bg-1);border:1px solid var(--line-2);border-radius:8px;box-shadow:0 8px 24px rgba(0,0,0,.45);' +
      'top:' + top + ';left:' + left;
  }
  for (const [key, color] of opts.colors) pop.appendChild(starDot(key, color, key === opts.current, opts.inline));
  const off = document.createElement('button');
  off.type = 'button';
  off.className = 'star-off';
  off.title = '取消星标';
  off.textContent = '×';
  if (opts.inline) off.style.cssText = 'padding:0 2px;color:var(--text-2);background:transparent;border:0;cursor:pointer;font-size:15px;line-height:1';
  pop.appendChild(off);
  if (!opts.inline) {
    pop.style.top = top;
    pop.style.left = left;
  }
  pop.addEventListener('click', function (ev) {
    const dot = ev.target.closest('.star-dot');
    if (!dot && !ev.target.closest('.star-off')) return;
    closeStarPicker();
    opts.onPick(dot ? dot.getAttribute(opts.inline ? 'data-color' : 'data-key') : null);
  });
  document.body.appendChild(pop);
  if (opts.inline) {
    // Stars sit at the right edge of their cards: keep the picker inside the window.
    const room = window.innerWidth - pop.offsetWidth - 8;
    if (pop.offsetLeft > room) pop.style.left = Math.max(8, room) + 'px';
  }
  const entry = {
    node: pop,
    outside: function (ev) {
      if (!pop.contains(ev.target) && !opts.isTrigger(ev.target)) closeStarPicker();
    },
    escape: function (ev) {
      if (ev.key === 'Escape') closeStarPicker();
    },
  };
  starPicker = entry;
  if (!opts.escapeLater) document.addEventListener('keydown', entry.escape, true);
  // From the next tick: the click that opened the picker does not close it.
  setTimeout(function () {
    if (starPicker !== entry) return;
    document.addEventListener('mousedown', entry.outside, true);
    if (opts.escapeLater) document.addEventListener('keydown', entry.escape, true);
  }, 0);
}

if (typeof module === 'object' && module && module.exports) {
  module.exports = { STAR_COLORS, starColorOf, openStarPicker, closeStarPicker, starPickerOpen };
}
