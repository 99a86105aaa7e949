// The dialog that appends a link to another article to the card's article.
/* global api, closeDialogs, el, escapeHtml, NODES, pathText, reloadSoon, state, toast */

// The source's full record (with its content), from one list request kept for the page;
// a failed one is asked again next time.
function fullRecord(id) {
  if (!state.fullItems) {
    state.fullItems = api('list').then((d) => d.items || []);
    state.fullItems.catch(() => {
      state.fullItems = null;
    });
  }
  return state.fullItems.then((items) => items.find((x) => x.id === id));
}

function openLinkDialog(src) {
  state.linkSource = src;
  el('lk-title').textContent = '在「' + src.title + '」里插入指向另一篇的内链';
  el('lk-q').value = '';
  fillLinkList();
  el('ov-link').hidden = false;
  el('lk-q').focus();
}

function fillLinkList() {
  const src = state.linkSource;
  const q = el('lk-q').value.trim().toLowerCase();
  const rows = [];
  for (const it of NODES) {
    if (it.id === src.id) continue;
    const s = [it.title, it.parent, it.child || '', (it.tags || []).join(' ')].join(' ').toLowerCase();
    if (q && !s.includes(q)) continue;
    rows.push('<button type="button" class="lk-row" data-id="' + escapeHtml(it.id) + '">' + escapeHtml(it.title) +
      '<span class="p">' + escapeHtml((pathText(it, ' › ') || '未分组') + (it.pub ? ' · 已发布' : ' · 未发布')) +
      '</span></button>');
    if (rows.length >= 60) break;
  }
  el('lk-list').innerHTML = rows.length ? rows.join('') : '<div class="lk-none">没有匹配的文章</div>';
}

async function insertLink(target) {
  const src = state.linkSource;
  try {
    const full = await fullRecord(src.id);
    if (!full) throw new Error('源卡片不存在');
    const url = target.pub && target.slug
      ? '/post.php?slug=' + target.slug
      : '/index.php#' + encodeURIComponent(target.id);
    const content = full.content || '';
    if (content.includes('(' + url + ')')) {
      toast('已经链过了，不用重复');
      return;
    }
    const line = '相关：[' + target.title.replace(/[[\]]/g, ' ') + '](' + url + ')';
    const next = content + (content.trim() ? '\n\n' : '') + line;
    await api('save', {
      id: full.id, title: full.title, group: full.group, lang: full.lang, tags: full.tags,
      starred: full.starred, starColor: full.starColor, content: next,
    });
    toast('已把「' + target.title + '」链进「' + src.title + '」的正文');
    closeDialogs();
    reloadSoon(600);
  } catch (e) {
    toast('链接失败：' + e.message);
  }
}
