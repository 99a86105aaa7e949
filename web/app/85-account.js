// The account panel behind "⚙ 账号": user name and password, log out, the zone of
// displayed times, the site settings of administrators, the capture token with the
// bookmarklet, and the ways to the backup, moderation and clearing dialogs.
/* global ACTION_PRESETS, actionClient, api, bindBackup, bindModeration, checkAttachments, clearFmtCache,
  closeModal, copyText, currentUser, dictHref, doLogout, el, errText, escapeHtml, fmtCache, focusSoon, holdFocus,
  isComposingKey, localFull, lsSet, openModal, pad2, redrawAll, renderUserChip, repairAttachments, SERVER_NOW,
  SERVER_TZ, siteSettings, state, toast, TZ_LOCAL, tzLabel */

// The site settings: key sent, camel-case key of the snapshot, field, label, rows
// (0: one line, "check": a checkbox), placeholder and help.
const SITE_FIELDS = [
  ['pub_nav', 'pubNav', 'acc-nav', '导航菜单', 4, '博客|/blog.php\n合集|/collection.php?c=精选\n关于', '每行一项，写成 文字|链接；只写文字是普通项，链接留空或写 # 指当前页；整栏留空用内置的 博客 / 合集'],
  ['pub_footer', 'pubFooter', 'acc-footer', '页脚', 3, '<p>© 2026 我的小站</p>', '任意 HTML；留空用内置的一行'],
  ['manual_colls', 'manualColls', 'acc-colls', '精选合集', 4, '# 注释行\n入门|abc123def456,0a1b2c3d4e5f6a', '每行一个合集，写成 合集名|引用1,引用2；引用是公开 slug 或片段 id；# 开头是注释；页面是 /collection.php?c=合集名；空合集不显示'],
  ['ad_notice_on', 'adNoticeOn', 'acc-notice-on', '显示全站公告条', 'check', '', ''],
  ['ad_notice', 'adNotice', 'acc-notice', '公告内容', 3, '本站内容仅代表个人观点', '显示在博客首页、合集页和文章页的顶部'],
  ['head_html', 'headHtml', 'acc-head-html', 'head 代码', 4, '<script async src="https://example.com/stats.js"></script>', '追加到每个公开页的 head 里（统计或广告脚本）'],
  ['ad_top', 'adTop', 'acc-ad-top', '正文前广告位（可选，任意 HTML）', 3, '<div class="ad">…</div>', ''],
  ['ad_middle', 'adMiddle', 'acc-ad-middle', '正文中间广告位（可选；长文自动插在中间，短于 6 段的文章不插）', 3, '<div class="ad">…</div>', ''],
  ['ad_bottom', 'adBottom', 'acc-ad-bottom', '正文后广告位（可选，任意 HTML）', 3, '<div class="ad">…</div>', ''],
  ['og_image', 'ogImage', 'acc-og-image', '全站默认分享图', 0, '附件 id 或 https://example.com/cover.png', '文章没有封面时用它；留空则分享卡片不带图'],
  ['twikoo_env', 'twikooEnv', 'acc-twikoo-env', '留言外接', 0, '环境 id 或 https://comments.example.com', '静态导出的页面用的外部留言服务环境；留空则那里不显示留言区'],
  ['ads_txt', 'adsTxt', 'acc-ads-txt', '广告授权声明', 3, 'example.com, pub-0000000000000000, DIRECT', '每行一条授权声明；留空不导出该文件'],
  ['page_about', 'pageAbout', 'acc-page-about', '固定页 · 关于本站（Markdown）', 4, '# 关于本站\n\n写点什么…', '留空则不生成该页'],
  ['page_privacy', 'pagePrivacy', 'acc-page-privacy', '固定页 · 隐私政策（Markdown）', 5, '# 隐私政策\n\n本站不收集…', '留空则不生成该页'],
  ['page_contact', 'pageContact', 'acc-page-contact', '固定页 · 联系我（Markdown）', 3, '# 联系我\n\n邮箱：me@example.com', '留空则不生成该页'],
];

let captureToken = '';

// ---- Markup -------------------------------------------------------------------------

function siteFieldHtml(f) {
  if (f[4] === 'check') {
    return '<label class="acc-check"><input type="checkbox" id="' + f[2] + '"> ' + f[3] + '</label>';
  }
  const attrs = ' id="' + f[2] + '" spellcheck="false" autocomplete="off" placeholder="' + escapeHtml(f[5]) + '"';
  const field = f[4] ? '<textarea rows="' + f[4] + '"' + attrs + '></textarea>' : '<input type="text"' + attrs + '>';
  return '<label class="acc-field"><span>' + f[3] + '</span>' + field + (f[6] ? '<small>' + f[6] + '</small>' : '') + '</label>';
}

function accountMarkup() {
  return '<h3>账号与数据 · ACCOUNT</h3>' +
    '<section class="acc-sec"><h4>用户名</h4><div class="acc-row">' +
      '<input type="text" id="acc-name" maxlength="32" autocomplete="off" placeholder="2-32 位（字母、数字、下划线、点、减号）">' +
      '<button type="button" class="tb-btn tb-primary" id="acc-name-save">保存</button></div>' +
      '<div class="acc-msg" id="acc-name-msg"></div>' +
      '<label class="acc-check"><input type="checkbox" id="acc-tz-local"> 时间按我这台机器所在地区显示（而不是服务端时区）</label>' +
      '<div class="acc-help" id="acc-tz"></div></section>' +
    '<section class="acc-sec"><h4>安全</h4><div class="acc-row">' +
      '<button type="button" class="tb-btn" id="acc-pwd">修改密码</button>' +
      '<button type="button" class="tb-btn" id="acc-logout">退出登录</button></div></section>' +
    '<section class="acc-sec"><h4>数据备份</h4><div class="acc-row acc-wrap">' +
      '<button type="button" class="tb-btn" id="acc-export">导出全量备份</button>' +
      '<button type="button" class="tb-btn" id="acc-import">导入备份</button>' +
      '<button type="button" class="tb-btn" id="acc-att-check">🔍 检查附件文件</button>' +
      '<button type="button" class="tb-btn" id="acc-att-fix">🔧 修复附件</button></div>' +
      '<label class="acc-check"><input type="checkbox" id="acc-media-include"> 把附件文件一起打包进 JSON（体积会很大）</label>' +
      '<div class="acc-help">备份包含：片段（含待办、发布与搜索引擎字段）、批注与回复、附件记录、访客留言（含审核状态与回复）、历史版本、活动记录、分组星标，管理员还包含站点设置。导入时可选叠加或覆盖。' +
      '<br>附件文件留在服务端的 <code>data/uploads/</code> 目录，只有勾选上面的选项才会打进 JSON，所以完整备份 = JSON + 这个目录；不带文件的覆盖还原不会删除 uploads 目录。' +
      '<br>导入后图片显示成占位图时，点「检查附件文件」就知道缺了哪些文件、该放到哪里。</div></section>' +
    '<section class="acc-sec"><h4>公开内容</h4><div class="acc-row">' +
      '<button type="button" class="tb-btn" id="acc-comments">留言审核</button><span class="acc-pending" id="acc-pending"></span></div>' +
      '<div class="acc-help">在片段右上角点「⬆ 发布」即可生成公开链接，任何人可查看并留言。</div></section>' +
    '<section class="acc-sec" id="acc-site-sec" hidden><h4>站点 · 公告与广告</h4>' + SITE_FIELDS.map(siteFieldHtml).join('') +
      '<div class="acc-row"><button type="button" class="tb-btn tb-primary" id="acc-site-save">保存站点设置</button>' +
      '<span class="acc-msg" id="acc-site-msg"></span></div>' +
      '<div class="acc-help">内容会<b>原样输出</b>到公开页、不做转义，所以只填你自己信任的代码；只有管理员能改。留空即关闭。</div></section>' +
    '<section class="acc-sec"><h4>快速采集</h4><div class="acc-row acc-wrap">' +
      '<button type="button" class="tb-btn" id="acc-token">生成采集令牌</button>' +
      '<button type="button" class="tb-btn" id="acc-token-copy" disabled>复制令牌</button>' +
      '<a class="tb-btn acc-bm" id="acc-bm" href="#">📑 存到片段库（拖到书签栏）</a>' +
      '<button type="button" class="tb-btn" id="acc-bm-copy">复制书签代码</button></div>' +
      '<div class="acc-help" id="acc-token-hint"></div></section>' +
    '<section class="acc-sec"><h4>浏览</h4><div class="acc-row acc-wrap">' +
      '<button type="button" class="tb-btn" id="acc-dict">字典总览（目录 / 全文查找）</button>' +
      '<a class="tb-btn" href="summary.php" target="_blank" rel="noopener">活动时间线（按日期，可筛选）</a>' +
      '<a class="tb-btn" href="mindmap.php" target="_blank" rel="noopener">思维导图（分组 / 标签衍生）</a>' +
      '<a class="tb-btn" id="acc-static" href="admin.php" target="_blank" rel="noopener">发布成静态网站</a></div>' +
      '<div class="acc-help">字典总览把全部片段的目录、备注、留言和批注摆在一页里，可全文查找。' +
      '<br>活动时间线按日期列出改动、批注和留言；思维导图按分组和标签把片段连成图。</div></section>' +
    '<section class="acc-sec acc-danger" id="acc-danger" hidden><h4>危险操作</h4>' +
      '<button type="button" class="tb-btn tb-danger" id="acc-clear">清空全部数据</button></section>' +
    '<div class="modal-foot"><button type="button" class="tb-btn" id="acc-close">关闭</button></div>';
}

function pwdMarkup() {
  return '<h3>修改密码</h3>' +
    '<label class="np-field"><span>当前密码</span><input type="password" id="pwd-old" autocomplete="current-password"></label>' +
    '<label class="np-field"><span>新密码（至少 6 位）</span><input type="password" id="pwd-new" autocomplete="new-password"></label>' +
    '<label class="np-field"><span>再输一次新密码</span><input type="password" id="pwd-new2" autocomplete="new-password"></label>' +
    '<div class="acc-msg err" id="pwd-err"></div>' +
    '<div class="modal-foot"><button type="button" class="tb-btn" id="pwd-cancel">取消</button>' +
    '<button type="button" class="tb-btn tb-primary" id="pwd-save">保存</button></div>';
}

function fillModal(id, html) {
  el(id).querySelector('.modal').innerHTML = html;
}

// ---- Opening --------------------------------------------------------------------------

function setMsg(id, text, isError) {
  const line = el(id);
  line.textContent = text;
  line.classList.toggle('err', !!isError);
}

function openAccount() {
  if (!currentUser) return;
  const admin = !!currentUser.isAdmin;
  el('acc-name').value = currentUser.username || '';
  setMsg('acc-name-msg', '');
  el('acc-site-sec').hidden = !admin;
  el('acc-danger').hidden = !admin;
  for (const f of SITE_FIELDS) {
    const field = el(f[2]);
    if (f[4] === 'check') field.checked = siteSettings[f[1]] === true;
    else field.value = siteSettings[f[1]] === undefined || siteSettings[f[1]] === null ? '' : String(siteSettings[f[1]]);
  }
  setMsg('acc-site-msg', '');
  renderPendingHint();
  loadTokenState();
  el('acc-tz-local').checked = TZ_LOCAL;
  renderTzHint();
  openModal('modal-account');
  holdFocus(el('modal-account'), el('modal-account').querySelector('.modal'), function () {
    return !!document.querySelector('.modal-backdrop.active');
  });
}

function closeAccount() {
  closeModal('modal-account');
}

function renderPendingHint() {
  const n = Number(state.pendingComments) || 0;
  setMsg('acc-pending', n > 0 ? '有 ' + n + ' 条待审' : '暂无待审留言', n > 0);
}

// ---- User name and password ----------------------------------------------------------------

async function saveUsername() {
  const name = el('acc-name').value.trim();
  if (name === currentUser.username) {
    setMsg('acc-name-msg', '用户名没有变化');
    return;
  }
  const btn = el('acc-name-save');
  setMsg('acc-name-msg', '保存中…');
  btn.disabled = true;
  try {
    const reply = await api('change_name', { username: name });
    currentUser.username = reply.username;
    renderUserChip();
    setMsg('acc-name-msg', '已更新为 ' + reply.username);
    toast('用户名已更新');
  } catch (err) {
    setMsg('acc-name-msg', (err && err.message) || '修改失败', true);
  } finally {
    btn.disabled = false;
  }
}

function openPwd() {
  closeAccount();
  ['pwd-old', 'pwd-new', 'pwd-new2'].forEach(function (id) { el(id).value = ''; });
  setMsg('pwd-err', '', true);
  openModal('modal-pwd');
  focusSoon('pwd-old', 30);
}

// The first refusal of the typed passwords, or '' when they may be sent.
function pwdRefusal(old, next, again) {
  if (!old) return '请输入当前密码';
  if (next.length < 6) return '新密码至少 6 位';
  if (next.length > 200) return '新密码过长';
  if (next !== again) return '两次输入的新密码不一致';
  if (next === old) return '新密码不能与当前密码相同';
  return '';
}

async function submitPwd() {
  const old = el('pwd-old').value;
  const next = el('pwd-new').value;
  const refusal = pwdRefusal(old, next, el('pwd-new2').value);
  setMsg('pwd-err', refusal, true);
  if (refusal) return;
  const btn = el('pwd-save');
  btn.textContent = '保存中…';
  btn.disabled = true;
  try {
    await api('change_pwd', { old: old, new: next });
    closeModal('modal-pwd');
    toast('密码已更新');
  } catch (err) {
    setMsg('pwd-err', (err && err.message) || '修改失败', true);
  } finally {
    btn.textContent = '保存';
    btn.disabled = false;
  }
}

// ---- Zone of displayed times -------------------------------------------------------------

// The browser machine's local time and its offset, as "UTC+08:00".
function machineTime() {
  const now = new Date();
  const off = -now.getTimezoneOffset();
  const abs = Math.abs(off);
  return {
    time: localFull(now),
    offset: 'UTC' + (off < 0 ? '−' : '+') + pad2(Math.floor(abs / 60)) + ':' + pad2(abs % 60),
  };
}

function renderTzHint() {
  const machine = machineTime();
  el('acc-tz').innerHTML =
    '<div>服务端时区 <b>' + escapeHtml(SERVER_TZ || '（跟随本机）') + '</b>' +
      (SERVER_NOW ? ' · 服务器当时 ' + escapeHtml(SERVER_NOW) : '') +
      ' · 你这台机器 <b>' + machine.time + '</b>（' + machine.offset + '）</div>' +
    '<div>当前显示口径：<b>' + escapeHtml(tzLabel()) + '</b>。时间一律按绝对的 UTC 时刻存储，切换时区只改变显示的写法；' +
      '默认跟随服务端时区，这样和服务端渲染的页面上的时间一致。</div>' +
    '<div>要改服务端时区：给服务进程设置环境变量，例如 <code>TARNWICK_TZ=Asia/Shanghai</code>（任何标准时区名都行，如 UTC），' +
      '重启后所有时间一起换算，已存的数据不受影响。</div>';
}

function onTzSwitch() {
  TZ_LOCAL = el('acc-tz-local').checked;
  lsSet('tzlocal', TZ_LOCAL ? '1' : '0');
  fmtCache.clear();
  clearFmtCache();
  renderTzHint();
  redrawAll();
  toast('时间显示已切换为「' + tzLabel() + '」');
}

// ---- Site settings ------------------------------------------------------------------------

async function saveSiteSettings() {
  const btn = el('acc-site-save');
  const body = {};
  for (const f of SITE_FIELDS) body[f[0]] = f[4] === 'check' ? el(f[2]).checked : el(f[2]).value;
  btn.disabled = true;
  setMsg('acc-site-msg', '保存中…');
  try {
    await api('settings', body);
    for (const f of SITE_FIELDS) siteSettings[f[1]] = body[f[0]];
    setMsg('acc-site-msg', '已保存 · 刷新公开页即可看到');
    toast('站点设置已保存');
  } catch (err) {
    setMsg('acc-site-msg', (err && err.message) || '保存失败', true);
  } finally {
    btn.disabled = false;
  }
}

// ---- Capture token and bookmarklet ---------------------------------------------------------

// The token's state, read without the session statuses: any failure counts as no token.
const tokenFetch = actionClient(ACTION_PRESETS.captureToken());

async function loadTokenState() {
  try {
    const data = await tokenFetch('token_get');
    captureToken = data && data.ok && typeof data.token === 'string' ? data.token : '';
  } catch (e) {
    captureToken = '';
  }
  syncTokenUI();
}

function syncTokenUI() {
  el('acc-token').textContent = captureToken ? '重新生成令牌' : '生成采集令牌';
  el('acc-token-copy').disabled = !captureToken;
  el('acc-token-hint').textContent = captureToken
    ? '当前令牌：' + captureToken.slice(0, 8) + '…（「复制令牌」给出完整值，可用于命令行 / 脚本免登录存片段）。下方书签不依赖令牌，靠浏览器登录态。'
    : '还没有令牌。生成后可用于命令行 / 脚本免登录存片段；书签采集则无需令牌。';
  el('acc-bm').href = bookmarkletCode();
}

// The page's selection (else its first text area) goes to the quick-capture page in
// the fragment: a cross-site POST would not carry the login cookie, and a fragment
// survives the detour through the login page.
function bookmarkletCode() {
  const quick = new URL('quick.php', location.href).href;
  const script = '(function(){var t=(document.title||"").trim();var s=String(window.getSelection()||"");' +
    'if(!s){var a=document.querySelector("textarea");if(a)s=a.value;}' +
    'if(!s){alert("先选中要保存的文字");return;}' +
    'var p=new URLSearchParams({title:t,text:s,url:location.href});' +
    'window.open(' + JSON.stringify(quick) + '+"#"+p.toString(),"_blank");})();';
  return 'javascript:' + encodeURIComponent(script);
}

async function newToken() {
  if (captureToken && !confirm('重新生成会使旧令牌立即失效，确定？')) return;
  try {
    const reply = await api('token_new', {});
    captureToken = reply.token || '';
  } catch (err) {
    toast('生成失败：' + errText(err));
    return;
  }
  syncTokenUI();
  // A copy that failed has said so; it must not be reported as done.
  if (await copyText(captureToken)) toast('新令牌已生成并复制到剪贴板');
}

// ---- Bindings ----------------------------------------------------------------------------------

function onEnter(id, run) {
  el(id).addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter' && !isComposingKey(ev)) {
      ev.preventDefault();
      run();
    }
  });
}

function bindClick(id, run) {
  el(id).addEventListener('click', run);
}

function bindAccount() {
  fillModal('modal-account', accountMarkup());
  fillModal('modal-pwd', pwdMarkup());
  bindClick('btn-account', openAccount);
  bindClick('acc-close', closeAccount);
  bindClick('acc-name-save', saveUsername);
  onEnter('acc-name', saveUsername);
  el('acc-tz-local').addEventListener('change', onTzSwitch);
  bindClick('acc-pwd', openPwd);
  bindClick('acc-logout', doLogout);
  bindClick('pwd-cancel', function () { closeModal('modal-pwd'); });
  bindClick('pwd-save', submitPwd);
  onEnter('pwd-old', function () { el('pwd-new').focus(); });
  onEnter('pwd-new', function () { el('pwd-new2').focus(); });
  onEnter('pwd-new2', submitPwd);
  bindClick('acc-site-save', saveSiteSettings);
  bindClick('acc-token', newToken);
  bindClick('acc-token-copy', function () {
    copyText(captureToken).then(function (ok) { if (ok) toast('令牌已复制'); });
  });
  bindClick('acc-bm', function (ev) { ev.preventDefault(); });
  bindClick('acc-bm-copy', function () {
    copyText(bookmarkletCode()).then(function (ok) { if (ok) toast('书签代码已复制，可新建书签粘贴到网址栏'); });
  });
  bindClick('acc-dict', function () { location.href = dictHref(); });
  bindClick('acc-att-check', function () { checkAttachments(); });
  bindClick('acc-att-fix', function () { repairAttachments(); });
  bindBackup();
  bindModeration();
}
