// Writes: a new article in the focused group, a fork of the card's article.
/* global api, reloadSoon, state, toast */

async function addArticle() {
  if (!state.FOCUS) {
    toast('先选一个分组（点分组卡片或用顶部下拉）');
    return;
  }
  const title = prompt('新文章的标题：');
  if (!title || !title.trim()) return;
  try {
    await api('save', { title, group: state.FOCUS, lang: 'markdown', tags: [], content: '' });
    toast('已创建「' + title + '」');
    reloadSoon(500);
  } catch (e) {
    toast('创建失败：' + e.message);
  }
}

async function forkCard() {
  const src = state.CARD_IT;
  if (!src) return;
  const title = prompt('派生文章的标题：', src.title + ' · 变体');
  if (!title || !title.trim()) return;
  try {
    await api('fork', { id: src.id, title });
    toast('已从「' + src.title + '」派生出「' + title + '」');
    reloadSoon(500);
  } catch (e) {
    toast('派生失败：' + e.message);
  }
}
