// The editor's two pickers: a link to another snippet (group tree or flat search)
// and a reference to an uploaded attachment. Both read their lists afresh at every
// opening, so that what was made a moment ago can be picked.
/* global api, attIconOf, attKind, attMarkdown, attUrl, closeModal, el, escapeHtml, fmtSize, focusSoon,
  insertIntoEditor, isComposingKey, openModal, toast */

const linkPicker = { entries: [], collapsed: new Set(), hint: null };
let attPickerItems = [];

function refLabel(text) {
  return String(text).replace(/[[\]]/g, ' ');
}

function linkEntryOf(it) {
  const slug = it.pubSlug ? String(it.pubSlug) : '';
  return {
    id: it.id,
    title: it.title || '',
    group: it.group || '',
    lang: it.lang || '',
    tags: Array.isArray(it.tags) ? it.tags.filter(function (t) { return typeof t === 'string'; }) : [],
    pub: !!it.isPublic && !!slug,
    slug: slug,
  };
}

function linkTarget(entry) {
  return entry.pub ? '/post.php?slug=' + entry.slug : '/index.php#' + encodeURIComponent(entry.id);
}

// ---- Link picker ---------------------------------------------------------------------------

function linkQuery() {
  return el('link-q').value.trim().toLowerCase();
}

// Parents in order of first appearance, each with its own snippets and its child groups.
function linkTree(entries) {
  const parents = new Map();
  for (const e of entries) {
    const group = e.group.trim() || '未分组';
    const at = group.indexOf(' / ');
    const parent = at < 0 ? group : group.slice(0, at);
    const child = at < 0 ? '' : group.slice(at + 3);
    if (!parents.has(parent)) parents.set(parent, { name: parent, own: [], children: new Map(), count: 0 });
    const node = parents.get(parent);
    node.count++;
    if (!child) {
      node.own.push(e);
      continue;
    }
    if (!node.children.has(child)) node.children.set(child, { name: child, own: [] });
    node.children.get(child).own.push(e);
  }
  return Array.from(parents.values());
}

function linkNodeKeys(tree) {
  const keys = [];
  for (const p of tree) {
    keys.push('g:' + p.name);
    p.children.forEach(function (c) { keys.push('g:' + p.name + ' / ' + c.name); });
  }
  return keys;
}

function linkRowHtml(e, withGroup) {
  return '<div class="pk-row" data-id="' + escapeHtml(e.id) + '">' +
    '<span class="pk-title">' + escapeHtml(e.title || '(无标题)') + '</span>' +
    '<span class="pk-sub">' + escapeHtml(e.lang) + '</span>' +
    (withGroup ? '<span class="pk-sub">' + escapeHtml(e.group || '未分组') + '</span>' : '') +
    (e.tags.length ? '<span class="pk-tags">' + e.tags.map(function (t) { return '#' + escapeHtml(t); }).join(' ') + '</span>' : '') +
    (e.pub
      ? '<span class="pk-chip pub" title="已发布，链接直达公开页">已发布</span>'
      : '<span class="pk-chip priv" title="未发布，链接回到工作台（需登录）">未发布</span>') + '</div>';
}

function linkNodeHtml(key, name, count, inner) {
  return '<div class="pk-node' + (linkPicker.collapsed.has(key) ? ' collapsed' : '') + '">' +
    '<div class="pk-node-head" data-key="' + escapeHtml(key) + '"><span class="pk-caret">▼</span><span>' + escapeHtml(name) +
    '</span><span class="pk-node-n">' + count + '</span></div><div class="pk-node-body">' + inner + '</div></div>';
}

function linkTreeHtml(tree) {
  return tree.map(function (p) {
    let inner = p.own.map(function (e) { return linkRowHtml(e, false); }).join('');
    p.children.forEach(function (c) {
      inner += linkNodeHtml('g:' + p.name + ' / ' + c.name, c.name, c.own.length, c.own.map(function (e) { return linkRowHtml(e, false); }).join(''));
    });
    return linkNodeHtml('g:' + p.name, p.name, p.count, inner);
  }).join('');
}

function linkMatches(query) {
  return linkPicker.entries.filter(function (e) {
    return [e.title, e.group, e.tags.join(' '), e.slug].join(' ').toLowerCase().includes(query);
  });
}

// The rows shown, in order: the flat matches while searching, else the tree's.
function renderLinkList() {
  const list = el('link-list');
  const fold = el('link-fold');
  const count = el('link-count');
  const entries = linkPicker.entries;
  const query = linkQuery();
  fold.hidden = !!query;
  if (!entries.length) {
    count.textContent = '';
    fold.hidden = true;
    list.innerHTML = '<div class="pk-empty">还没有任何片段。<br>先去工作台「+ 新建」写一条。</div>';
    return;
  }
  if (query) {
    const hits = linkMatches(query);
    count.textContent = hits.length + ' / ' + entries.length;
    list.innerHTML = hits.length
      ? hits.map(function (e) { return linkRowHtml(e, true); }).join('')
      : '<div class="pk-empty">没有匹配「' + escapeHtml(query) + '」的片段</div>';
    return;
  }
  const tree = linkTree(entries);
  count.textContent = entries.length + ' 个片段 · ' + tree.length + ' 个分组';
  const keys = linkNodeKeys(tree);
  fold.textContent = keys.every(function (k) { return linkPicker.collapsed.has(k); }) ? '展开全部' : '折叠全部';
  list.innerHTML = linkTreeHtml(tree);
}

async function openLinkPicker() {
  openModal('modal-link');
  el('link-text').value = '';
  el('link-q').value = '';
  const hint = el('link-hint');
  if (linkPicker.hint === null) linkPicker.hint = hint.textContent;
  if (linkPicker.entries.length) renderLinkList();
  else el('link-list').innerHTML = '<div class="pk-empty">加载中…</div>';
  // Focus now, not once the list came: typing begun meanwhile stays where it began.
  focusSoon('link-q', 30);
  try {
    const snap = await api('list');
    linkPicker.entries = (Array.isArray(snap.items) ? snap.items : []).map(linkEntryOf);
    hint.textContent = linkPicker.hint;
  } catch (err) {
    hint.textContent = '读取失败：' + err.message;
  }
  renderLinkList();
}

function pickLink(row) {
  const entry = linkPicker.entries.find(function (e) { return e.id === row.getAttribute('data-id'); });
  if (!entry) return;
  const label = refLabel(el('link-text').value.trim() || entry.title || '片段');
  insertIntoEditor('[' + label + '](' + linkTarget(entry) + ')');
  closeModal('modal-link');
  toast(entry.pub ? '已插入内链（公开页）' : '已插入内链（工作台，需登录）');
}

function toggleAllLinkNodes() {
  const keys = linkNodeKeys(linkTree(linkPicker.entries));
  const allCollapsed = keys.every(function (k) { return linkPicker.collapsed.has(k); });
  keys.forEach(function (k) {
    if (allCollapsed) linkPicker.collapsed.delete(k);
    else linkPicker.collapsed.add(k);
  });
  renderLinkList();
}

function bindLinkPicker() {
  el('link-close').addEventListener('click', function () { closeModal('modal-link'); });
  el('link-q').addEventListener('input', renderLinkList);
  el('link-q').addEventListener('keydown', function (ev) {
    if (ev.key !== 'Enter' || isComposingKey(ev)) return;
    ev.preventDefault();
    // Rows of a collapsed group are not shown, so they are not the first.
    const first = Array.from(el('link-list').querySelectorAll('.pk-row')).find(function (r) { return r.offsetParent !== null; });
    if (first) pickLink(first);
  });
  el('link-fold').addEventListener('click', toggleAllLinkNodes);
  el('link-list').addEventListener('click', function (ev) {
    const head = ev.target.closest('.pk-node-head');
    if (head) {
      const key = head.getAttribute('data-key');
      if (linkPicker.collapsed.has(key)) linkPicker.collapsed.delete(key);
      else linkPicker.collapsed.add(key);
      return renderLinkList();
    }
    const row = ev.target.closest('.pk-row');
    if (row) pickLink(row);
  });
}

// ---- Attachment picker -------------------------------------------------------------------------

function attPickRowHtml(a) {
  const thumb = attKind(a) === 'image'
    ? '<img loading="lazy" src="' + escapeHtml(attUrl(a)) + '" alt="">'
    : escapeHtml(attIconOf(a));
  return '<div class="pk-row pk-att" data-id="' + escapeHtml(a.id) + '"><span class="pk-thumb">' + thumb + '</span>' +
    '<span class="pk-att-text"><span class="pk-title">' + escapeHtml(a.filename || '未命名') + '</span><br>' +
    '<span class="pk-sub">' + escapeHtml(attIconOf(a)) + ' · ' + fmtSize(Number(a.size) || 0) + ' · 来自「' +
    escapeHtml(a.snippetTitle || '未命名片段') + '」</span></span></div>';
}

function renderAttPicker() {
  const query = el('att-q').value.trim().toLowerCase();
  const hits = attPickerItems.filter(function (a) {
    return !query || ((a.filename || '') + ' ' + (a.snippetTitle || '')).toLowerCase().includes(query);
  });
  el('att-count').textContent = hits.length + ' / ' + attPickerItems.length;
  el('att-list').innerHTML = hits.length ? hits.map(attPickRowHtml).join('') : '<div class="pk-empty">没有匹配的附件</div>';
}

async function openAttPicker() {
  openModal('modal-att');
  el('att-q').value = '';
  el('att-count').textContent = '';
  el('att-list').innerHTML = '<div class="pk-empty">加载中…</div>';
  attPickerItems = [];
  focusSoon('att-q', 30);
  try {
    const reply = await api('att_list');
    attPickerItems = Array.isArray(reply.items) ? reply.items : [];
  } catch (err) {
    el('att-list').innerHTML = '<div class="pk-empty">读取失败：' + escapeHtml(err.message) + '</div>';
    return;
  }
  renderAttPicker();
}

function bindAttPicker() {
  el('att-close').addEventListener('click', function () { closeModal('modal-att'); });
  el('att-q').addEventListener('input', function () { if (attPickerItems.length) renderAttPicker(); });
  el('att-list').addEventListener('click', function (ev) {
    const row = ev.target.closest('.pk-row');
    const a = row ? attPickerItems.find(function (x) { return x.id === row.getAttribute('data-id'); }) : null;
    if (!a) return;
    insertIntoEditor(attMarkdown(a));
    closeModal('modal-att');
    toast('已插入附件');
  });
}

function bindPickers() {
  bindLinkPicker();
  bindAttPicker();
}
