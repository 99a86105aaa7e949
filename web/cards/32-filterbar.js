// The filter bar: the group tree, the language and tag chips and the summary.
/* global cardLangLabel, COLLATOR, el, escapeHtml, GROUP_SEP, itemLang, itemTags, langColor, splitGroup,
  state */

function renderTree() {
  const parents = new Map();
  for (const it of state.items) {
    const g = splitGroup(it.group);
    let p = parents.get(g.parent);
    if (!p) {
      p = { count: 0, children: new Map() };
      parents.set(g.parent, p);
    }
    p.count++;
    if (g.child) p.children.set(g.child, (p.children.get(g.child) || 0) + 1);
  }
  if (!parents.size) {
    el('tree').innerHTML = '<div class="fb-none">暂无目录</div>';
    return;
  }
  const names = Array.from(parents.keys()).sort(COLLATOR.compare);
  el('tree').innerHTML = names.map(function (name) {
    const p = parents.get(name);
    const kids = Array.from(p.children.keys()).sort(COLLATOR.compare);
    const collapsed = state.collapsedParents.has(name);
    const caret = kids.length
      ? '<button type="button" class="tp-caret" data-caret="' + escapeHtml(name) + '" title="展开 / 收起">▼</button>'
      : '<span class="tp-caret-gap"></span>';
    const children = kids.length && !collapsed
      ? '<div class="tp-children">' + kids.map(function (kid) {
        const path = name + GROUP_SEP + kid;
        return '<button type="button" class="tc-name' + (state.activeGroups.has(path) ? ' on' : '') +
          '" data-group="' + escapeHtml(path) + '">' + escapeHtml(kid) +
          ' <span class="fb-n">' + p.children.get(kid) + '</span></button>';
      }).join('') + '</div>'
      : '';
    return '<div class="tree-parent' + (collapsed ? ' collapsed' : '') + '"><div class="tp-line">' + caret +
      '<button type="button" class="tp-name' + (state.activeGroups.has(name) ? ' on' : '') +
      '" data-group="' + escapeHtml(name) + '" title="选中整个目录">' + escapeHtml(name) + '</button>' +
      '<span class="fb-n">' + p.count + '</span></div>' + children + '</div>';
  }).join('');
}

function renderLangs() {
  const counts = new Map();
  for (const it of state.items) {
    const lang = itemLang(it);
    counts.set(lang, (counts.get(lang) || 0) + 1);
  }
  // A stable sort keeps equal counts in the order of first appearance.
  const langs = Array.from(counts.entries()).sort(function (a, b) { return b[1] - a[1]; });
  el('langs').innerHTML = '<button type="button" class="chip' + (state.activeLang ? '' : ' on') +
    '" data-lang="">全部</button>' + langs.map(function (l) {
    return '<button type="button" class="chip' + (state.activeLang === l[0] ? ' on' : '') + '" data-lang="' +
      escapeHtml(l[0]) + '"><span class="dot" style="background:' + langColor(l[0]) + '"></span>' +
      escapeHtml(cardLangLabel(l[0])) + ' <span class="fb-n">' + l[1] + '</span></button>';
  }).join('');
}

function renderTags() {
  const counts = new Map();
  for (const it of state.items) {
    for (const t of itemTags(it)) counts.set(t, (counts.get(t) || 0) + 1);
  }
  if (!counts.size) {
    el('tags').innerHTML = '<div class="fb-none">暂无标签</div>';
    return;
  }
  const tags = Array.from(counts.entries()).sort(function (a, b) {
    return b[1] - a[1] || COLLATOR.compare(a[0], b[0]);
  });
  el('tags').innerHTML = tags.map(function (t) {
    return '<button type="button" class="chip tag' + (state.activeTags.has(t[0]) ? ' on' : '') + '" data-tag="' +
      escapeHtml(t[0]) + '">#' + escapeHtml(t[0]) + ' <span class="fb-n">' + t[1] + '</span></button>';
  }).join('');
}

function renderSummary() {
  const parts = [];
  parts.push(state.activeGroups.size ? '<b>' + state.activeGroups.size + '</b> 个目录' : '全部目录');
  parts.push(state.activeLang ? '<b>' + escapeHtml(cardLangLabel(state.activeLang)) + '</b>' : '全部语言');
  parts.push(state.activeTags.size
    ? '<b>#' + Array.from(state.activeTags).map(escapeHtml).join(' #') + '</b>'
    : '全部标签');
  if (state.noteOnly) parts.push('<b>只看有备注</b>');
  el('fb-summary').innerHTML = parts.join(' · ');
}

function renderFilters() {
  renderTree();
  renderLangs();
  renderTags();
  renderSummary();
  el('note-only-check').checked = state.noteOnly;
}
