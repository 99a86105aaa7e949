// The statistics line and the empty panel.
/* global BASE, el, escapeHtml, state */

const LEVEL1_WORD = { tag: '标签', lang: '语言' };

function writeStats(map) {
  let shown = 0;
  let cards = 0;
  let level1 = 0;
  for (const n of map.nodes) {
    if (n.kind === 'leaf') shown++;
    else if (n.kind !== 'root' && n.it) {
      shown++;
      cards++;
    }
    if (n.kind === 'level1') level1++;
  }
  let text = state.MODE === 'fork'
    ? shown + ' 片段参与派生 · ' + cards + ' 个家族'
    : shown + ' 片段 · ' + level1 + ' 个' + (LEVEL1_WORD[state.MODE] || '分组');
  if (state.FOCUS) text += ' · 「' + state.FOCUS + '」';
  el('lg-stat').textContent = text;
  el('lg-fork').hidden = state.MODE !== 'fork';

  const empty = shown === 0;
  el('empty').hidden = !empty;
  el('empty-add').hidden = !(empty && state.FOCUS);
  if (!empty) return;
  const f = escapeHtml(state.FOCUS);
  let msg;
  if (state.MODE === 'fork') {
    msg = state.FOCUS
      ? '「' + f + '」里还没有派生关系<br>点节点上的详情卡用 <b>⑂ 派生</b> 造一个变体，或者换个分组看看'
      : '还没有任何派生关系<br>去 <a href="' + escapeHtml(BASE) + '/index.php?p=cards">卡片页</a> 点一张卡上的 <b>⑂</b>，复制出变体就有了';
  } else {
    msg = state.FOCUS
      ? '「' + f + '」里还没有文章<br>直接在这里加第一篇，分组就诞生了'
      : '这里还没有片段<br>去主应用敲一段代码，导图就会自己长出来';
  }
  el('empty-txt').innerHTML = msg;
}
