// A card's copy and download buttons.
/* global copyPlain, cutChars, downloadText, LANG_EXT, own, toast */

async function copyCard(it) {
  const how = await copyPlain(it.content || '');
  toast(how ? '已复制：' + it.title : '复制失败，请手动选择');
}

function downloadName(it) {
  const base = cutChars(String(it.title || 'snippet').replace(/[\\/:*?"<>|\s]+/g, '_'), 60) || 'snippet';
  return base + (own(LANG_EXT, it.lang) ? LANG_EXT[it.lang] : '.txt');
}

function downloadCard(it) {
  const name = downloadName(it);
  downloadText(name, it.content || '', 'text/plain;charset=utf-8', { revokeAfter: 1500 });
  toast('已下载：' + name);
}
