// The action client. One rule for every page: the request, then the reply read as
// JSON, then the session statuses, then success or the reply's error. Each page's
// options say what its requests do where the pages differ.
//
// options (defaults in brackets):
//  url(action)      the address ["api.php?action=" + action]
//  token()          the token sent with a POST [none]
//  keepToken(value) takes a reply's non-empty `csrf` [none]
//  tokenFrom        "ok": from successful replies only; "any": from every JSON reply ["ok"]
//  postsNull        a body of null is posted too, not only one that is not undefined [false]
//  notJson          a reply that is not JSON: "fail" throws "服务器响应异常" whatever the
//                   status; "null" reads as no reply; "parse" throws the parser's message
//                   for a 2xx status, else "HTTP " + status ["fail"]
//  session          401 goes to the login page ("未登录"), 419 reloads ("会话已过期") [false]
//  sessionEnded(status)  runs on a 401 or 419, before the page leaves (with `session`), so
//                   that what was typed can be kept [none]
//  checkStatus      a status outside 200..299 fails [true]
//  okTrue           success needs `ok` to be true, not only not false [false]
//  objectOnly       a JSON reply that is not an object fails [false]
//  notObject        the message of a JSON reply that is not an object, whatever its
//                   status [none: judged as any other reply]
//  otherwise        the message of a failed reply without an `error` ["HTTP " + status]
//  onNetwork(err)   what a request that never got a reply gives [rethrows]
//  leaving(message) the error thrown when the page navigates away [new Error(message)]
const ACTION_DEFAULTS = {
  url: function (action) { return 'api.php?action=' + action; },
  token: null,
  keepToken: null,
  tokenFrom: 'ok',
  postsNull: false,
  notJson: 'fail',
  session: false,
  sessionEnded: null,
  checkStatus: true,
  okTrue: false,
  objectOnly: false,
  notObject: null,
  otherwise: null,
  onNetwork: null,
  leaving: null,
};

function actionClient(options) {
  const o = Object.assign({}, ACTION_DEFAULTS, options);
  return async function (action, body) {
    const init = { credentials: 'same-origin' };
    if (body !== undefined && (body !== null || o.postsNull)) {
      init.method = 'POST';
      init.headers = { 'Content-Type': 'application/json', 'X-CSRF-Token': o.token ? o.token() : '' };
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(o.url(action), init);
    } catch (err) {
      if (o.onNetwork) return o.onNetwork(err);
      throw err;
    }
    let data;
    try {
      data = await res.json();
    } catch (err) {
      // An HTML error page from something in between, say.
      if (o.notJson === 'fail') throw new Error('服务器响应异常');
      if (o.notJson === 'parse') throw new Error(res.ok ? err.message : 'HTTP ' + res.status);
      data = null;
    }
    return settleReply(res.status, data, o);
  };
}


// The reply (data: parsed JSON, null for none) judged by the options above: returns
// the data or throws the failure. Requests sent otherwise than by fetch use it too.
function settleReply(status, data, options) {
  const o = Object.assign({}, ACTION_DEFAULTS, options);
  if (o.notObject !== null && (data === null || typeof data !== 'object')) throw new Error(o.notObject);
  if ((status === 401 || status === 419) && o.sessionEnded) o.sessionEnded(status);
  if (o.session && status === 401) {
    location.href = 'index.php';
    throw o.leaving ? o.leaving('未登录') : new Error('未登录');
  }
  if (o.session && status === 419) {
    // The token was refused: a reload shows the login page or brings a fresh token.
    location.reload();
    throw o.leaving ? o.leaving('会话已过期') : new Error('会话已过期');
  }
  const token = data && data.csrf;
  if (o.tokenFrom === 'any' && token && o.keepToken) o.keepToken(token);
  const statusOk = status >= 200 && status <= 299;
  const accepted = !!data && (!o.objectOnly || typeof data === 'object') &&
    (o.okTrue ? data.ok === true : data.ok !== false);
  if ((o.checkStatus && !statusOk) || !accepted) {
    throw new Error((data && data.error) || (o.otherwise !== null ? o.otherwise : 'HTTP ' + status));
  }
  if (o.tokenFrom === 'ok' && token && o.keepToken) o.keepToken(token);
  return data;
}

// ---- Each page's client ----------------------------------------------------------------
// The options of each page's client, made from the page's token: `tok.token()` reads
// it, `tok.keepToken(value)` keeps a new one (left out where the page keeps none).
const ACTION_PRESETS = {
  // The workspace and the board: the session statuses, a new token only as text and
  // from a successful reply, and only an object as a reply; sessionEnded(status) keeps
  // what was typed before the page leaves.
  workspace: function (tok, sessionEnded) {
    return {
      token: tok.token,
      keepToken: function (token) { if (typeof token === 'string') tok.keepToken(token); },
      session: true,
      sessionEnded: sessionEnded || null,
      objectOnly: true,
    };
  },
  // The mind map: the action encoded in the address, a body of null posted too, a
  // reply that is not JSON read as none, and success only where ok is true.
  mindmap: function (tok) {
    return {
      url: function (action) { return 'api.php?action=' + encodeURIComponent(action); },
      token: tok.token,
      postsNull: true,
      notJson: 'null',
      okTrue: true,
    };
  },
  // The dashboards' todo buttons, under the site's base: a reply's token is kept even
  // when the reply fails, the status is not looked at, success needs ok to be true.
  today: function (tok, base) {
    return {
      url: function (action) { return base + '/api.php?action=' + action; },
      token: tok.token,
      keepToken: tok.keepToken,
      tokenFrom: 'any',
      notJson: 'null',
      checkStatus: false,
      okTrue: true,
      otherwise: '请求失败',
    };
  },
  // The login page: success needs ok to be true and a 2xx status, a reply that is not
  // JSON, or not an object, is "服务器响应异常", and a request that got no reply fails
  // with "网络错误：" and the browser's message.
  login: function (tok) {
    return {
      token: tok.token,
      okTrue: true,
      notObject: '服务器响应异常',
      onNetwork: function (err) { throw new Error('网络错误：' + err.message); },
    };
  },
  // The post page's comment form: a status outside 2xx, a reply that is no object and ok
  // false fail, with the reply's error.
  post: function (tok) {
    return { token: tok.token, notJson: 'null', objectOnly: true };
  },
  // The public square: no session statuses; a failure shows the reply's error, else
  // the status.
  square: function (tok) {
    return { token: tok.token, keepToken: tok.keepToken, notJson: 'null' };
  },
  // The history viewer: plain GETs of whole addresses; a reply that is not JSON fails
  // with the parser's message.
  history: function () {
    return { url: function (url) { return url; }, notJson: 'parse' };
  },
  // The dictionary: whole addresses; a request that got no reply gives what
  // onNetwork(err) gives; sessionEnded(status) keeps what was typed (the page stays).
  dictionary: function (tok, onNetwork, sessionEnded) {
    return { url: function (url) { return url; }, token: tok.token, onNetwork: onNetwork, sessionEnded: sessionEnded || null };
  },
  // The state of the capture token (the workspace's account panel): without the
  // session statuses, any reply read.
  captureToken: function () {
    return { notJson: 'null', checkStatus: false };
  },
};

if (typeof module === 'object' && module && module.exports) module.exports = { actionClient, settleReply, ACTION_PRESETS };
