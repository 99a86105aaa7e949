// Comment moderation: visitors' comments on the user's public snippets by review
// state, with approve, reject, delete and the public reply.
/* global api, closeAccount, closeModal, el, errText, escapeHtml, fillModal, fmtFull, openModal, publicUrl,
  renderPendingHint, renderUserChip, state, toast */

const CMT_TABS = [['pending', '待审'], ['approved', '已通过'], ['rejected', '已拒绝']];
const CMT_DONE = { approve: '已通过，留言已公开', reject: '已拒绝', delete: '已删除' };

const moderation = { tab: 'pending', items: [] };

function moderationMarkup() {
  return '<h3>留言审核 · COMMENTS</h3><div class="cmt-tabs">' + CMT_TABS.map(function (t) {
    return '<button type="button" class="tb-btn cmt-tab" data-st="' + t[0] + '">' + t[1] + '</button>';
  }).join('') + '</div><div class="cmt-list" id="cmt-list"></div>' +
    '<div class="modal-foot"><button type="button" class="tb-btn" id="cmt-close">关闭</button></div>';
}

function setPendingCount(n) {
  state.pendingComments = Number(n) || 0;
  renderUserChip();
  renderPendingHint();
}

function openComments() {
  closeAccount();
  openModal('modal-comments');
  loadComments();
}

async function loadComments() {
  const list = el('cmt-list');
  document.querySelectorAll('#modal-comments .cmt-tab').forEach(function (b) {
    b.classList.toggle('active', b.getAttribute('data-st') === moderation.tab);
  });
  list.innerHTML = '<div class="cmt-empty">加载中…</div>';
  const tab = moderation.tab;
  let reply;
  try {
    reply = await api('comment_list&status=' + encodeURIComponent(tab));
  } catch (err) {
    if (tab === moderation.tab) list.innerHTML = '<div class="cmt-empty err">加载失败：' + escapeHtml(errText(err)) + '</div>';
    return;
  }
  if (tab !== moderation.tab) return;
  moderation.items = Array.isArray(reply.items) ? reply.items : [];
  setPendingCount(reply.pending);
  renderComments();
}

function commentHtml(c) {
  const id = escapeHtml(c.id);
  const button = function (act, label, cls) {
    return '<button type="button" class="tb-btn' + (cls ? ' ' + cls : '') + '" data-cmt="' + act + '">' + label + '</button>';
  };
  const title = c.snippetTitle ? String(c.snippetTitle) : '';
  let html = '<div class="cmt-item" data-id="' + id + '"><div class="cmt-head"><b>' + escapeHtml(c.authorName) + '</b>' +
    '<span class="cmt-time">' + escapeHtml(fmtFull(c.createdAt)) + '</span>' +
    '<span class="cmt-on" title="' + escapeHtml(title) + '">' + escapeHtml(title || '（片段已删除）') + '</span></div>' +
    '<div class="cmt-content">' + escapeHtml(c.content) + '</div>';
  if (c.reply) html += '<div class="cmt-reply"><span>我的回复</span>' + escapeHtml(c.reply) + '</div>';
  html += '<div class="cmt-acts">' +
    (c.status !== 'approved' ? button('approve', '通过', 'tb-primary') : '') +
    (c.status !== 'rejected' ? button('reject', '拒绝') : '') +
    button('reply', c.reply ? '改回复' : '回复') +
    (c.snippetSlug ? button('view', '查看帖子') : '') +
    button('delete', '删除', 'tb-danger') + '</div>' +
    '<div class="cmt-reply-box" hidden><textarea rows="3" placeholder="写给 ' + escapeHtml(c.authorName) +
      ' 的公开回复（保存后自动通过并显示在文章下）…">' + escapeHtml(c.reply || '') + '</textarea>' +
    '<div class="cmt-acts">' + button('save', '保存回复', 'tb-primary') + button('cancel', '取消') + '</div></div></div>';
  return html;
}

function renderComments() {
  const list = el('cmt-list');
  if (!moderation.items.length) {
    list.innerHTML = '<div class="cmt-empty">' + (moderation.tab === 'pending' ? '没有待审留言' : '暂无记录') + '</div>';
    return;
  }
  list.innerHTML = moderation.items.map(commentHtml).join('');
}

function dropComment(id) {
  moderation.items = moderation.items.filter(function (c) { return c.id !== id; });
  renderComments();
}

async function reviewComment(c, act) {
  if (act === 'delete' && !confirm('删除这条留言？删除后无法恢复')) return;
  let reply;
  try {
    reply = await api('comment_review', { id: c.id, act: act });
  } catch (err) {
    toast('操作失败：' + errText(err));
    return;
  }
  setPendingCount(reply.pending);
  toast(CMT_DONE[act]);
  if (act === 'delete' || moderation.tab !== 'pending') dropComment(c.id);
  else loadComments();
}

async function saveReply(c, text) {
  let reply;
  try {
    reply = await api('comment_reply', { id: c.id, text: text });
  } catch (err) {
    toast('操作失败：' + errText(err));
    return;
  }
  setPendingCount(reply.pending);
  toast(text.trim() ? '回复已保存，留言已公开' : '回复已清除');
  const item = reply.item || {};
  if (moderation.tab === 'pending' && item.status === 'approved') {
    loadComments();
    return;
  }
  c.reply = item.reply || '';
  if (item.status) c.status = item.status;
  renderComments();
}

function cmtAct(id, act, button) {
  const c = moderation.items.find(function (x) { return x.id === id; });
  if (!c) return;
  const box = button.closest('.cmt-item').querySelector('.cmt-reply-box');
  if (act === 'view') {
    window.open(publicUrl(c.snippetSlug), '_blank', 'noopener');
  } else if (act === 'reply') {
    box.hidden = !box.hidden;
    if (!box.hidden) box.querySelector('textarea').focus();
  } else if (act === 'cancel') {
    box.hidden = true;
  } else if (act === 'save') {
    saveReply(c, box.querySelector('textarea').value);
  } else {
    reviewComment(c, act);
  }
}

function bindModeration() {
  fillModal('modal-comments', moderationMarkup());
  el('acc-comments').addEventListener('click', openComments);
  el('cmt-close').addEventListener('click', function () { closeModal('modal-comments'); });
  document.querySelectorAll('#modal-comments .cmt-tab').forEach(function (b) {
    b.addEventListener('click', function () {
      moderation.tab = b.getAttribute('data-st');
      loadComments();
    });
  });
  el('cmt-list').addEventListener('click', function (ev) {
    const btn = ev.target.closest('[data-cmt]');
    const item = btn && btn.closest('.cmt-item');
    if (item) cmtAct(item.getAttribute('data-id'), btn.getAttribute('data-cmt'), btn);
  });
}
