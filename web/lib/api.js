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
//  checkStatus      a status outside 200..299 fails [true]
//  okTrue           success needs `ok` to be true, not only not false [false]
//  objectOnly       a JSON reply that is not an object fails [false]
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
  checkStatus: true,
  okTrue: false,
  objectOnly: false,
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

if (typeof module === 'object' && module && module.exports) module.exports = { actionClient, settleReply };
