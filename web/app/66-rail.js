// The article's action rail: fixed at the window's top right, or where the reader
// dragged it; hidden on request. Narrow windows show it as a row in the article.
/* global clamp, el, lsDel, lsGet, lsSet */

const NARROW_MAX_PX = 768;

function isWideWindow() {
  return window.innerWidth > NARROW_MAX_PX;
}

function railElement() {
  return el('snippet').querySelector('.snippet-head');
}

function applyRailState() {
  const hidden = lsGet('rail') === '1';
  el('snippet').classList.toggle('rail-collapsed', hidden);
  const btn = el('btn-rail');
  btn.classList.toggle('active', !hidden);
  btn.title = hidden ? '显示右侧操作栏' : '隐藏右侧操作栏';
}

function toggleRail() {
  lsSet('rail', lsGet('rail') === '1' ? '0' : '1');
  applyRailState();
}

function storedRailPos() {
  try {
    const p = JSON.parse(lsGet('railPos') || 'null');
    if (p && typeof p.left === 'number' && typeof p.top === 'number' && isFinite(p.left) && isFinite(p.top)) return p;
  } catch (e) {
    // a broken value counts as none
  }
  return null;
}

function placeRail(rail, left, top) {
  rail.style.left = left + 'px';
  rail.style.top = top + 'px';
  rail.style.right = 'auto';
}

function applyRailPos() {
  const rail = railElement();
  const pos = isWideWindow() ? storedRailPos() : null;
  el('snippet').classList.toggle('rail-floating', !!(rail && pos));
  if (!rail) return;
  if (!pos) {
    rail.style.left = '';
    rail.style.top = '';
    rail.style.right = '';
    return;
  }
  const width = rail.offsetWidth || 118;
  placeRail(rail, clamp(pos.left, 4, window.innerWidth - width - 4), clamp(pos.top, 4, window.innerHeight - 40));
}

function bindRailDrag(rail) {
  if (!rail) return;
  const grip = rail.querySelector('.rail-grip');
  grip.addEventListener('pointerdown', function (ev) {
    if (!isWideWindow() || ev.button !== 0) return;
    ev.preventDefault();
    const start = rail.getBoundingClientRect();
    const dx = ev.clientX - start.left;
    const dy = ev.clientY - start.top;
    let placed = null;
    const move = function (e) {
      const width = rail.offsetWidth || 118;
      const height = rail.offsetHeight || 200;
      placed = {
        left: Math.round(clamp(e.clientX - dx, 4, window.innerWidth - width - 4)),
        top: Math.round(clamp(e.clientY - dy, 4, window.innerHeight - height - 4)),
      };
      placeRail(rail, placed.left, placed.top);
      el('snippet').classList.add('rail-floating');
    };
    const end = function () {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', end);
      grip.removeEventListener('pointercancel', end);
      if (placed) lsSet('railPos', JSON.stringify(placed));
    };
    grip.setPointerCapture(ev.pointerId);
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', end);
    grip.addEventListener('pointercancel', end);
  });
  grip.addEventListener('dblclick', function () {
    lsDel('railPos');
    applyRailPos();
  });
}

function initRail() {
  el('btn-rail').addEventListener('click', toggleRail);
  applyRailState();
  window.addEventListener('resize', applyRailPos);
}
