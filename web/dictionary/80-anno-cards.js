// The annotation cards under the article's head.
/* global $, AnnoAnchor, annoById, ANNOS, deleteAnno, deleteReply, draftSaved, esc, fmtShort, gotoDictAnno,
  isMine, kindLabel, openEditor, repliesOf, saveAnno, toast */

function articleAnnos(snippetId) {
  return ANNOS.filter(function (a) { return !a.parentId && a.snippetId === snippetId; });
}

function replyHtml(r) {
  return '<div class="acard-r" data-reply="' + esc(r.id) + '">↳ ' + esc(r.author || '匿名') + '：' + esc(r.note) +
    (isMine(r) ? ' <button type="button" class="mini danger" data-act="del-reply">删除</button>' : '') + '</div>';
}

function renderDetailAnnos(snippetId) {
  const sec = $('dannos');
  if (!sec) return;
  const list = articleAnnos(snippetId);
  let html = '<div class="sec-h"><span>批注</span><span class="n">' + list.length + '</span></div>';
  if (!list.length) html += '<div class="empty-line">还没有批注 —— 在主应用详情页选中文字或某一行即可添加。</div>';
  html += list.map(function (a) {
    const quote = String(a.quoteText || '').trim();
    return '<div class="acard" data-anno="' + esc(a.id) + '" style="--ac:' + AnnoAnchor.colorOf(a.color) + '">' +
      '<div class="acard-h"><span class="adot"></span><span>' + esc(kindLabel(a)) + '</span><span>' + esc(a.author || '匿名') +
      '</span><span>' + esc(fmtShort(a.createdAt)) + '</span><span class="grow"></span>' +
      (isMine(a) ? '<button type="button" class="mini" data-act="edit">编辑</button><button type="button" class="mini danger" data-act="del">删除</button>' : '') +
      '</div>' + (quote ? '<div class="acard-q">' + esc(quote) + '</div>' : '') + '<div class="acard-n">' + esc(a.note) + '</div>' +
      repliesOf(a.id).map(replyHtml).join('') + '</div>';
  }).join('');
  sec.innerHTML = html;
  sec.querySelectorAll('.acard').forEach(function (card) {
    const a = annoById(card.getAttribute('data-anno'));
    card.addEventListener('click', function (ev) {
      const btn = ev.target.closest('button');
      if (btn) {
        const act = btn.getAttribute('data-act');
        if (act === 'edit') editCardNote(card, a);
        else if (act === 'del') deleteAnno(a);
        else if (act === 'del-reply') deleteReply(btn.closest('[data-reply]').getAttribute('data-reply'));
        return;
      }
      if (ev.target.closest('textarea, input')) return;
      gotoDictAnno(a.id);
    });
  });
}

function editCardNote(card, a) {
  const noteBox = card.querySelector('.acard-n');
  const area = openEditor(noteBox, '<textarea></textarea><div class="row-btns"><button type="button" class="btn primary" data-act="save-note">保存</button>' +
    '<button type="button" class="btn" data-act="cancel-note">取消</button></div>', a.note || '');
  // One handler however often the editor is opened: an older one would save its own textarea's text too.
  noteBox.onclick = function (ev) {
    const btn = ev.target.closest('button');
    ev.stopPropagation();
    if (!btn) return;
    if (btn.getAttribute('data-act') === 'cancel-note') return renderDetailAnnos(a.snippetId);
    const note = area.value.trim();
    if (!note) return toast('批注内容不能为空');
    saveAnno(a, { note: note }, '批注已保存').then(function (saved) { if (saved) draftSaved(area); });
  };
}
