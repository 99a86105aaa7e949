// The page's requests: the action API and the content of an item. A failure is told
// by the toast ("保存失败：" and the reason) and yields null.
/* global ACTION_PRESETS, actionClient, BASE, CSRF, keepTypedText, toast */

const request = actionClient(ACTION_PRESETS.dictionary({ token: function () { return CSRF; } }, function (e) {
  toast('网络错误：' + (e && e.message ? e.message : e));
  return null;
}, keepTypedText));

// The reply, or null after the toast told what failed.
async function requestJSON(url, body, what) {
  try {
    return await request(url, body);
  } catch (e) {
    toast(what + '失败：' + e.message);
    return null;
  }
}

// POST to the action API with the page's token.
function apiPost(action, body, what) {
  return requestJSON(BASE + '/api.php?action=' + action, body, what);
}

// The page carries the content of the opened item only; any other item's content is
// read when the reader first needs it and then kept on the item.
async function loadContent(it) {
  if (typeof it.content === 'string') return true;
  const data = await requestJSON(BASE + '/dictionary.php?content=' + encodeURIComponent(it.id), undefined, '读取');
  if (!data) return false;
  if (typeof it.content !== 'string') it.content = typeof data.content === 'string' ? data.content : '';
  return true;
}
