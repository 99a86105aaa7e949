// The note of the open item: shown, edited, saved and deleted.
/* global $, apiPost, detailId, draftSaved, esc, openEditor, rebuildNotes, renderFeed, toast, view, writeCounts */

function renderNote(it) {
  const sec = $('dnote');
  const note = String(it.note || '');
  const head = '<div class="sec-h"><span>备忘 / 点评</span><span class="grow"></span>' +
    (note.trim() ? '<button type="button" class="mini" data-act="edit">编辑</button><button type="button" class="mini danger" data-act="del">删除</button>' : '') + '</div>';
  sec.innerHTML = head + (note.trim()
    ? '<div class="note-text">' + esc(note) + '</div>'
    : '<button type="button" class="btn" data-act="add">＋ 添加备忘 / 点评</button>');
  sec.querySelectorAll('[data-act]').forEach(function (btn) {
    const act = btn.getAttribute('data-act');
    btn.addEventListener('click', function () {
      if (act === 'del') {
        if (window.confirm('删除这条备忘 / 点评？')) saveNote(it, '');
      } else {
        editNote(it);
      }
    });
  });
}

function editNote(it) {
  const sec = $('dnote');
  const area = openEditor(sec, '<div class="sec-h"><span>备忘 / 点评</span></div><textarea placeholder="写点什么…"></textarea>' +
    '<div class="row-btns"><button type="button" class="btn primary" data-act="save">保存</button><button type="button" class="btn" data-act="cancel">取消</button></div>',
    String(it.note || ''));
  sec.querySelector('[data-act="save"]').addEventListener('click', function () {
    saveNote(it, area.value.trim()).then(function (saved) { if (saved) draftSaved(area); });
  });
  sec.querySelector('[data-act="cancel"]').addEventListener('click', function () { renderNote(it); });
}

// Whether the note was saved.
async function saveNote(it, note) {
  const data = await apiPost('note', { id: it.id, note: note }, '保存');
  if (!data) return false;
  it.note = typeof data.note === 'string' ? data.note : note;
  rebuildNotes();
  writeCounts();
  if (detailId === it.id) renderNote(it);
  if (view === 'note') renderFeed();
  toast(it.note ? '备忘已保存' : '备忘已删除');
  return true;
}
