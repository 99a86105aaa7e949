// Which cards the filters and the search let through, and their order.
/* global COLLATOR, excerpts, GROUP_SEP, sortTime, state, UNGROUPED */

function splitGroup(group) {
  const g = group || '';
  const at = g.indexOf(GROUP_SEP);
  if (at < 0) return { parent: g || UNGROUPED, child: '' };
  return { parent: g.slice(0, at) || UNGROUPED, child: g.slice(at + GROUP_SEP.length) };
}

function itemLang(it) {
  return it.lang || 'plaintext';
}

function itemTags(it) {
  return Array.isArray(it.tags) ? it.tags : [];
}

function hasNote(it) {
  return !!(it.note && String(it.note).trim());
}

// The lower-cased text a search looks in, kept per card until the card changes.
const haystacks = new WeakMap();

function haystackOf(it) {
  let h = haystacks.get(it);
  if (h === undefined) {
    h = [it.title, it.group, it.lang, itemTags(it).join(' '), it.note, it.content]
      .map(function (v) { return v || ''; }).join(' ').toLowerCase();
    haystacks.set(it, h);
  }
  return h;
}

// Builds the search texts while the page is idle, so that the first search over
// thousands of cards does not stop to lower-case all of them.
function warmSearch(from) {
  const until = Math.min(state.items.length, from + 400);
  for (let k = from; k < until; k++) haystackOf(state.items[k]);
  if (until < state.items.length) whenIdle(function () { warmSearch(until); });
}

function whenIdle(job) {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(job, { timeout: 1000 });
  else setTimeout(job, 50);
}

function cardChanged(it) {
  haystacks.delete(it);
  excerpts.delete(it);
}

function inGroups(group) {
  const g = group || '';
  for (const sel of state.activeGroups) {
    if (g === sel || g.startsWith(sel + GROUP_SEP)) return true;
  }
  return false;
}

function filterItems() {
  const q = state.search.trim().toLowerCase();
  return state.items.filter(function (it) {
    if (state.activeLang && itemLang(it) !== state.activeLang) return false;
    if (state.activeGroups.size && !inGroups(it.group)) return false;
    if (state.activeTags.size && !itemTags(it).some(function (t) { return state.activeTags.has(t); })) return false;
    if (state.noteOnly && !hasNote(it)) return false;
    if (q && !haystackOf(it).includes(q)) return false;
    return true;
  });
}

function isGridSort(by) {
  return by === 'title' || by === 'star';
}

function sortItems(list) {
  if (state.sortBy === 'title') {
    return list.slice().sort(function (a, b) { return COLLATOR.compare(a.title || '', b.title || ''); });
  }
  const keyed = list.map(function (it) {
    const t = sortTime(it);
    return { it: it, t: t === null ? 0 : t };
  });
  keyed.sort(function (a, b) { return b.t - a.t; });
  const sorted = keyed.map(function (k) { return k.it; });
  if (state.sortBy !== 'star') return sorted;
  return sorted.filter(function (it) { return it.starred; })
    .concat(sorted.filter(function (it) { return !it.starred; }));
}
