// Today page: theme switch and the todo buttons. BASE and CSRF come from the page.
/* global ACTION_PRESETS, actionClient, BASE, bindThemeButton, CSRF, flasher, localStore */
(function () {
  // @kit toast api storage theme

  const toast = flasher('toast', 1600);

  // A reply's token is kept even when the reply fails; success needs ok to be true.
  const todoSet = actionClient(ACTION_PRESETS.today({ token: () => CSRF, keepToken: (token) => { CSRF = token; } }, BASE));

  // The theme is the dictionary's and the mind map's.
  bindThemeButton(localStore(''), 'tarnwick.dict.theme');

  const URGENCY = ['u-over', 'u-today', 'u-soon', 'u-doing', 'u-todo', 'u-done'];

  // The open count follows each row's own status, so a row counts once however often it is clicked.
  function moveOpenCount(row, to) {
    const wasOpen = row.dataset.status !== 'done';
    const isOpen = to !== 'done';
    row.dataset.status = to;
    if (wasOpen === isOpen) return;
    const n = document.querySelector('.sec-h .n');
    if (!n) return;
    const count = Math.max(0, (parseInt(n.textContent, 10) || 0) + (isOpen ? 1 : -1));
    n.textContent = count + ' 件未完成';
  }

  function markRow(row, to) {
    row.classList.remove(...URGENCY);
    row.classList.add('u-' + to);
    const badge = row.querySelector('.urg');
    if (badge) {
      badge.className = 'urg u-' + to;
      badge.textContent = to === 'done' ? '已完成' : '进行中';
    }
    moveOpenCount(row, to);
  }

  async function setStatus(btn) {
    const row = btn.closest('.td');
    btn.disabled = true;
    try {
      await todoSet('todo_set', { id: btn.dataset.id, status: btn.dataset.to, due: row ? row.dataset.due || '' : '' });
      if (btn.dataset.to === 'done') {
        toast('已完成，已从清单撤下');
        if (row) {
          markRow(row, 'done');
          row.querySelectorAll('.tbtn[data-to]').forEach((b) => b.remove());
        }
      } else {
        toast('已标记为进行中');
        if (row) markRow(row, 'doing');
        btn.remove();
      }
    } catch (err) {
      toast('操作失败：' + (err && err.message ? err.message : err));
      btn.disabled = false;
    }
  }
  document.querySelectorAll('.tbtn[data-to]').forEach((btn) => {
    btn.addEventListener('click', () => setStatus(btn));
  });
})();
