// Dialogs over the board, and the fork dialog: a new card with the same content,
// derived from its source.
/* global api, escapeHtml, openOverlay, renderAll, setItems, starPickerOpen, toast, UNGROUPED */

// An overlay (the kit's): Escape goes to the star picker first while it is open.
function openDialog(className, html) {
  return openOverlay(className, html, { holdEscape: starPickerOpen });
}

function openForkModal(it) {
  const dlg = openDialog('fork-dialog',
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
