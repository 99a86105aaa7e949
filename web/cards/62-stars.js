// Stars: a click toggles, Shift+click or a right click opens the colour picker; the
// change shows at once and is saved after.
/* global api, cardChanged, cardElement, itemTags, openStarPicker, queueWrite, redrawCard, replaceKeepingFocus,
  STAR_COLORS, starButton, toast */

// Drawn with inline styles: the picker needs nothing of the style sheet.
function openStarPop(anchor, it) {
  openStarPicker(anchor, {
    colors: STAR_COLORS,
    current: it.starred ? it.starColor || 'gold' : null,
    onPick: function (key) { setStar(it, key !== null, key); },
    isTrigger: function (node) { return !!node.closest('[data-act="star"]'); },
    inline: true,
    escapeLater: true,
  });
}

function toggleStar(it) {
  if (it.starred) setStar(it, false, it.starColor || null);
  else setStar(it, true, it.starColor || 'gold');
}

// Star clicks waiting per card: only the last one queued needs to reach the server.
const starsQueued = new Map();

function setStar(it, starred, color) {
  it.starred = starred;
  it.starColor = color;
  const node = cardElement(it.id);
  if (node) replaceKeepingFocus(node.querySelector('[data-act="star"]'), starButton(it));
  starsQueued.set(it.id, (starsQueued.get(it.id) || 0) + 1);
  queueWrite(it.id, function () {
    const left = starsQueued.get(it.id) - 1;
    starsQueued.set(it.id, left);
    if (left > 0) return null;
    return saveStar(it);
  }).catch(function (err) { toast('星标保存失败：' + err.message); });
}

// The star goes onto the snippet as it is stored now: title, content and note
// changed elsewhere since the board loaded are never written back.
async function saveStar(it) {
  const noteBefore = it.note;
  const snap = await api('list');
  const stored = (snap.items || []).find(function (s) { return s.id === it.id; });
  if (!stored) throw new Error('片段不存在');
  const reply = await api('save', {
    id: stored.id,
    title: stored.title,
    group: stored.group,
    lang: stored.lang,
    tags: itemTags(stored),
    content: stored.content || '',
    starred: !!it.starred,
    starColor: it.starColor || null,
    note: stored.note || '',
  });
  // The board's own star stays, and so does a note written while this was saved:
  // they are what the user chose last.
  const mine = { starred: it.starred, starColor: it.starColor };
  if (it.note !== noteBefore) mine.note = it.note;
  Object.assign(it, reply.item, mine);
  cardChanged(it);
  const node = cardElement(it.id);
  if (node && !node.querySelector('.note-editor')) redrawCard(it);
}
