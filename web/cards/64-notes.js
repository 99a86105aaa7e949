// A card's note: edited in place of its strip, saved at most 2000 characters long.
/* global api, cardChanged, cutChars, dropNoteDraft, NOTE_MAX, queueWrite, redrawCard, toast */

// The notes on their way to the server, by card: the last one sent of each.
const notesSending = new Map();

// `kept`: a kept note to edit instead of the card's, {text, key} with the key of its
// set; it is dropped once saved.
function openNoteEditor(it, strip, kept) {
  const node = strip.closest('.card');
  const open = node.querySelector('.note-editor textarea');
  if (open) {
    open.focus();
    return;
  }
  const editor = document.createElement('div');
  editor.className = 'note-editor';
  editor.innerHTML = '<textarea placeholder="写点评、提醒、备忘…（Ctrl+Enter 保存）"></textarea>' +
    '<div class="ne-bar"><button type="button" class="ne-save">保存</button>' +
    '<button type="button" class="ne-cancel">取消</button><span class="ne-hint">Esc 取消</span></div>';
  strip.replaceWith(editor);
  const area = editor.querySelector('textarea');
  const fromDraft = kept ? kept.key : null;
  area.value = kept ? kept.text : it.note || '';
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
  const cancel = function () { redrawCard(it); };
  const save = function () { saveNote(it, area.value, fromDraft); };
  editor.querySelector('.ne-save').addEventListener('click', save);
  editor.querySelector('.ne-cancel').addEventListener('click', cancel);
  area.addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      save();
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      cancel();
    }
  });
}

function saveNote(it, text, fromDraft) {
  const note = cutChars(text, NOTE_MAX);
  it.note = note;
  cardChanged(it);
  redrawCard(it);
  notesSending.set(it.id, note);
  const sent = function () { if (notesSending.get(it.id) === note) notesSending.delete(it.id); };
  queueWrite(it.id, function () { return api('note', { id: it.id, note: note }); }).then(
    function () {
      sent();
      if (fromDraft) dropNoteDraft(it.id, fromDraft);
      toast(note.trim() ? '备注已保存' : '备注已清除');
    },
    function (err) {
      sent();
      toast('备注保存失败：' + err.message);
    });
}
