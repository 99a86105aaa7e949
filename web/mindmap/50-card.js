// The detail card of a snippet, and the top-bar links that follow it.
/* global BASE, copyPlain, el, escapeHtml, forkCard, openLinkDialog, pathText, stageSize, state, toast */

const TODO_PILL = { todo: '◐ 待办', doing: '◑ 进行中', done: '● 已完成' };
const TOP_LINKS = {
  'btn-dict': ['/dictionary.php', '回到字典总览（列表视角）'],
  'btn-board': ['/index.php?p=cards', '卡片看板：按列表 / 时间线翻全部片段'],
  'btn-home': ['/index.php', '返回主应用'],
};

function pointTopLinks(it) {
  const enc = it ? encodeURIComponent(it.id) : '';
  const targets = it
    ? {
      'btn-dict': [BASE + '/dictionary.php?id=' + enc, '字典：打开《' + it.title + '》的目录 / 备注 / 留言 / 批注'],
      'btn-board': [BASE + '/index.php?p=cards#' + enc, '看板：滚到《' + it.title + '》这张卡并高亮'],
      'btn-home': [BASE + '/index.php#' + enc, '在工作台打开《' + it.title + '》'],
    }
    : TOP_LINKS;
  for (const [id, [href, title]] of Object.entries(targets)) {
    el(id).href = it ? href : BASE + href;
    el(id).title = title;
  }
}

function openCard(it) {
  state.CARD_IT = it;
  el('card-t').textContent = it.title;
  el('card-path').textContent = pathText(it, ' › ') || '（未分组）';
  const tags = el('card-tags');
  tags.innerHTML = it.tags && it.tags.length
    ? it.tags.map((t) => escapeHtml('#' + t)).join(' ')
    : '<span class="none">无标签</span>';
  const pills = [];
  if (it.lang && it.lang !== 'plaintext') pills.push(['', it.lang]);
  if (it.starred) pills.push(['', '★ 星标']);
  if (TODO_PILL[it.todo]) pills.push(['', TODO_PILL[it.todo]]);
  pills.push(it.pub ? ['pub', '已发布'] : ['', '未发布']);
  el('card-meta').innerHTML = pills.map(([c, t]) => '<span class="pill ' + c + '">' + escapeHtml(t) + '</span>').join('');
  const ex = el('card-ex');
  ex.textContent = it.excerpt || '';
  ex.hidden = !it.excerpt;
  const open = el('card-open');
  if (it.pub && it.slug) {
    open.href = BASE + '/post.php?slug=' + encodeURIComponent(it.slug);
    open.textContent = '打开文章';
  } else {
    open.href = BASE + '/index.php#' + encodeURIComponent(it.id);
    open.textContent = '在工作台打开';
  }
  el('card-hint').textContent = it.pub ? '' : '（未发布：需登录后在工作台查看）';
  el('card-fork').hidden = false;
  el('card-link').hidden = false;
  el('card').hidden = false;
  placeCard();
  pointTopLinks(it);
}

function hideCard() {
  el('card').hidden = true;
  state.CARD_IT = null;
}

function placeCard() {
  const card = el('card');
  if (card.hidden) return;
  const s = stageSize();
  const w = card.offsetWidth || 340;
  const h = card.offsetHeight || 320;
  const want = state.CARD_POS || { x: s.w - w - 14, y: 56 };
  const x = Math.max(8, Math.min(want.x, s.w - w - 8));
  const y = Math.max(8, Math.min(want.y, s.h - h - 8));
  card.style.left = x + 'px';
  card.style.top = y + 'px';
  return { x, y };
}

function bindCard() {
  const head = el('card-head');
  let drag = null;
  head.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || ev.target.closest('#card-x')) return;
    const card = el('card');
    drag = { dx: ev.clientX - card.offsetLeft, dy: ev.clientY - card.offsetTop };
    head.setPointerCapture(ev.pointerId);
    ev.preventDefault();
  });
  head.addEventListener('pointermove', (ev) => {
    if (!drag) return;
    state.CARD_POS = { x: ev.clientX - drag.dx, y: ev.clientY - drag.dy };
    state.CARD_POS = placeCard();
  });
  const end = () => {
    drag = null;
  };
  head.addEventListener('pointerup', end);
  head.addEventListener('pointercancel', end);
  head.addEventListener('dblclick', (ev) => {
    if (ev.target.closest('#card-x')) return;
    state.CARD_POS = null;
    placeCard();
  });
  el('card-x').addEventListener('click', hideCard);
  el('card-copy').addEventListener('click', copyTitle);
  el('card-fork').addEventListener('click', forkCard);
  el('card-link').addEventListener('click', () => state.CARD_IT && openLinkDialog(state.CARD_IT));
}

async function copyTitle() {
  const it = state.CARD_IT;
  if (!it) return;
  // Only the clipboard interface: without it the copy fails.
  toast((await copyPlain(it.title, { fallback: false })) ? '已复制标题' : '复制失败');
}
