// Small helpers every part of the page uses: elements, escaping, storage, the toast,
// file names, editors and copying.
/* global copyPlain, downloadText, escapeHtml, flasher, localStore, LS_PREFIX */

function $(id) {
  return document.getElementById(id);
}

const esc = escapeHtml;

// The page's preferences; a storage that refuses keeps none.
const prefs = localStore(LS_PREFIX);

const toast = flasher('toast', 1500);

function groupPath(group) {
  return String(group || '').split(' / ').join(' › ');
}

function safeName(title, fallback) {
  return (String(title || '').trim() ? String(title) : fallback).replace(/[\\/:*?"<>|]+/g, '_');
}

// A file of the page's own making; the link stays unstyled and the address two seconds.
function saveFile(name, text, type) {
  downloadText(name, text, type, { bare: true, revokeAfter: 2000 });
}

// Fills the box with an editor's markup; its text area holds the text, with the focus
// and the caret at the end.
function openEditor(box, html, text) {
  box.innerHTML = html;
  const area = box.querySelector('textarea');
  area.value = text;
  area.focus();
  area.setSelectionRange(area.value.length, area.value.length);
  return area;
}

// Outside a secure context the clipboard interface is not tried at all.
function copyText(text) {
  copyPlain(text, { secureOnly: true, bare: true }).then(function (how) {
    toast(how ? '已复制到剪贴板' : '复制失败');
  });
}
