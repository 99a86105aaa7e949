// Writes of annotations: saved, deleted, answered; the page follows each.
/* global AnnoAnchor, annoById, ANNOS, apiPost, BUBBLES, clearLine, currentBody, detailId, draftSaved,
  placeBubbles, rebuildAnnos, refreshDrawn, renderDetailAnnos, renderFeed, toast, view, writeCounts */

function replaceAnno(item) {
  const i = ANNOS.findIndex(function (x) { return x.id === item.id; });
  if (i >= 0) ANNOS[i] = item;
  else ANNOS.push(item);
}

// Whatever the write, the cards, counts, feed and the drawn text follow it.
function afterAnnoWrite() {
  rebuildAnnos();
  writeCounts();
  if (detailId) renderDetailAnnos(detailId);
  if (view === 'anno') renderFeed();
}

function anchorBody(a) {
  return {
    id: a.id, snippetId: a.snippetId, kind: a.kind, blockIndex: a.blockIndex, lineNo: a.lineNo,
    offsetStart: a.offsetStart, offsetEnd: a.offsetEnd, quoteText: a.quoteText, color: a.color || '', note: a.note || '',
  };
}

async function saveAnno(a, change, done) {
  const data = await apiPost('anno_save', Object.assign(anchorBody(a), change), '批注保存');
  if (!data || !data.item) return false;
  replaceAnno(data.item);
  afterAnnoWrite();
  refreshDrawn(data.item);
  toast(done);
  return true;
}

// Removes an annotation or reply and everything that answers it.
function dropAnnoTree(id) {
  const gone = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    ANNOS.forEach(function (a) {
      if (a.parentId && gone.has(a.parentId) && !gone.has(a.id)) {
        gone.add(a.id);
        grew = true;
      }
    });
  }
  for (let i = ANNOS.length - 1; i >= 0; i--) if (gone.has(ANNOS[i].id)) ANNOS.splice(i, 1);
}

// The server deletes only the caller's own annotations and replies; what it did not
// delete stays, and the toast says so.
async function deleteById(id, question, done) {
  if (!window.confirm(question)) return false;
  const data = await apiPost('anno_del', { id: id }, '删除');
  if (!data) return false;
  if (!(data.deleted > 0)) {
    toast('删除失败：只能删除自己写的批注和回复');
    return false;
  }
  dropAnnoTree(id);
  afterAnnoWrite();
  toast(done);
  return true;
}

async function deleteAnno(a) {
  if (!(await deleteById(a.id, '删除这条批注？其下的回复也会一起删除。', '批注已删除'))) return;
  const body = currentBody();
  if (!body) return;
  AnnoAnchor.unwrapAnno(body, a.id);
  body.querySelectorAll('.ln[data-anno-id="' + CSS.escape(a.id) + '"]').forEach(clearLine);
  const bubble = BUBBLES.get(a.id);
  if (bubble) bubble.el.remove();
  BUBBLES.delete(a.id);
  placeBubbles();
}

async function deleteReply(id) {
  const reply = annoById(id);
  if (!reply || !(await deleteById(id, '删除这条回复？', '回复已删除'))) return;
  refreshDrawn(annoById(reply.parentId));
}

async function answerAnno(a, input) {
  const note = input.value.trim();
  if (!note) return;
  const data = await apiPost('anno_save', { kind: 'reply', parentId: a.id, note: note }, '回复');
  if (!data || !data.item) return;
  ANNOS.push(data.item);
  afterAnnoWrite();
  draftSaved(input);
  input.value = '';
  refreshDrawn(a);
  toast('已回复');
}
