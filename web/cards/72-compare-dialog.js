// The compare dialog of a fork and its source: modes, switches and folded runs.
/* global byId, DIFF_DEFAULTS, diffEntryHtml, diffLayout, escapeHtml, extractCodeBlocks, lsGet, lsJSON, lsSet,
  normOpts, openDialog, scheduleFill, startFeed, toast */

function readDiffOpts() {
  const stored = lsJSON('diff.opts');
  const picked = {};
  if (stored && typeof stored === 'object') {
    for (const key of Object.keys(DIFF_DEFAULTS)) {
      if (typeof stored[key] === 'boolean') picked[key] = stored[key];
    }
  }
  return normOpts(picked);
}

const DIFF_OPTION_BUTTONS = [
  ['ignoreIndent', '忽略缩进', '忽略行首缩进差异：同代码不同缩进不算改动'],
  ['ignoreEol', '忽略行尾空白', '忽略行尾空白差异'],
  ['ignoreCase', '忽略大小写', '忽略大小写差异'],
];

function openDiffModal(id) {
  const card = byId.get(id);
  if (!card) return;
  if (!card.forkOf) {
    toast('这张卡片没有可对比的来源');
    return;
  }
  const source = byId.get(card.forkOf);
  if (!source) {
    toast('源卡片已删除，无法对比');
    return;
  }
  const oldBlocks = extractCodeBlocks(source.content);
  const newBlocks = extractCodeBlocks(card.content);
  const d = {
    mode: oldBlocks.length || newBlocks.length ? 'code' : 'all',
    onlyDiff: lsGet('diff.only') === '1',
    opts: readDiffOpts(),
    expanded: new Set(),
  };
  const dlg = openDialog('diff-dialog',
    '<div class="diff-head"><h3>内容对比</h3><div class="diff-tools">' +
    '<span class="seg"><button type="button" class="tool" data-mode="code">仅代码</button>' +
    '<button type="button" class="tool" data-mode="all">全文</button></span>' +
    '<button type="button" class="tool" data-only>只看差异</button>' +
    DIFF_OPTION_BUTTONS.map(function (b) {
      return '<button type="button" class="tool" data-opt="' + b[0] + '" title="' + b[2] + '">' + b[1] + '</button>';
    }).join('') +
    '</div><span class="diff-sum"></span><button type="button" class="dlg-x" data-close title="关闭">×</button></div>' +
    '<div class="diff-body"></div>' +
    '<div class="diff-foot"><button type="button" class="btn" data-open="' + escapeHtml(source.id) + '">打开旧卡片</button>' +
    '<button type="button" class="btn" data-open="' + escapeHtml(card.id) + '">打开新卡片</button>' +
    '<span class="legend"><i class="lg-same"></i>未改动<i class="lg-del"></i>删除<i class="lg-add"></i>新增</span>' +
    '<button type="button" class="btn" data-close>关闭</button></div>');
  const box = dlg.box;
  const body = box.querySelector('.diff-body');
  let feed = null;
  body.addEventListener('scroll', function () { scheduleFill(feed); }, { passive: true });
  // keep: an unfolded run opens where the user is; anything else starts at the top.
  const draw = function (keep) {
    box.querySelectorAll('[data-mode]').forEach(function (b) { b.classList.toggle('on', b.dataset.mode === d.mode); });
    box.querySelector('[data-only]').classList.toggle('on', d.onlyDiff);
    box.querySelectorAll('[data-opt]').forEach(function (b) { b.classList.toggle('on', d.opts[b.dataset.opt]); });
    const v = diffLayout(source, card, d.mode, oldBlocks, newBlocks,
      Object.assign({ onlyDiff: d.onlyDiff, expanded: d.expanded }, d.opts));
    const drawn = keep && feed ? feed.next : 0;
    if (!keep) body.scrollTop = 0;
    body.innerHTML = v.note || '<div class="diff-grid">' + v.head + '</div>';
    feed = v.note ? null : startFeed(body, body.firstChild, v.entries,
      function (e) { return diffEntryHtml(e, v.opts); }, drawn);
    box.querySelector('.diff-sum').innerHTML = v.empty ? ''
      : '<span class="sum-add">+' + v.added + ' 行</span> · <span class="sum-del">-' + v.deleted + ' 行</span>';
  };
  box.addEventListener('click', function (ev) {
    const t = ev.target;
    const open = t.closest('[data-open]');
    const mode = t.closest('[data-mode]');
    const opt = t.closest('[data-opt]');
    const fold = t.closest('[data-fold]');
    if (open) {
      dlg.close();
      location.href = 'index.php#' + encodeURIComponent(open.dataset.open);
      return;
    }
    if (fold) {
      d.expanded.add(Number(fold.dataset.fold));
      draw(true);
      return;
    } else if (mode) {
      d.mode = mode.dataset.mode;
      d.expanded.clear();
    } else if (t.closest('[data-only]')) {
      d.onlyDiff = !d.onlyDiff;
      d.expanded.clear();
      lsSet('diff.only', d.onlyDiff ? '1' : '0');
    } else if (opt) {
      d.opts[opt.dataset.opt] = !d.opts[opt.dataset.opt];
      d.expanded.clear();
      lsSet('diff.opts', JSON.stringify(d.opts));
    } else {
      return;
    }
    draw();
  });
  draw();
}
