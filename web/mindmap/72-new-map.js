// The new-map dialog: focuses a group, also one that does not exist yet.
/* global el, escapeHtml, MM, NODES, SEP, setFocus, splitGroup, state, toast */

function openNewMap() {
  const names = MM.groupNames(NODES);
  const fill = (id, list) => {
    el(id).innerHTML = Array.from(new Set(list)).map((v) => '<option value="' + escapeHtml(v) + '"></option>').join('');
  };
  fill('nm-l1-list', names.filter((g) => g.child === null).map((g) => g.parent));
  fill('nm-l2-list', names.filter((g) => g.child !== null).map((g) => g.child));
  const [p, c] = splitGroup(state.FOCUS);
  el('nm-l1').value = p;
  el('nm-l2').value = c;
  el('ov-new').hidden = false;
  el('nm-l1').focus();
}

function startNewMap() {
  const first = el('nm-l1').value.trim();
  const second = el('nm-l2').value.trim();
  if (!first) {
    toast('至少要有一级分组');
    return;
  }
  closeDialogs();
  setFocus(second ? first + SEP + second : first);
}

function closeDialogs() {
  el('ov-new').hidden = true;
  el('ov-link').hidden = true;
}
