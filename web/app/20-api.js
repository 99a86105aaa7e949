// The action client: every request of the workspace goes through it.

// `action` may carry further query parameters ("comment_list&status=pending").
// Without a body the request is a GET; with one, a POST carrying the token.
async function api(action, body) {
  const init = { credentials: 'same-origin' };
  if (body !== undefined && body !== null) {
    init.method = 'POST';
    init.headers = { 'Content-Type': 'application/json', 'X-CSRF-Token': CSRF };
    init.body = JSON.stringify(body);
  }
  const res = await fetch('api.php?action=' + action, init);
  let data;
  try {
    data = await res.json();
  } catch (e) {
    // An HTML error page from something in between, whatever its status.
    throw new Error('服务器响应异常');
  }
  if (res.status === 401) {
    location.href = 'index.php';
    throw new Error('未登录');
  }
  if (res.status === 419) {
    // The token was refused: a reload shows the login page or brings a fresh token.
    location.reload();
    throw new Error('会话已过期');
  }
  if (!res.ok || !data || typeof data !== 'object' || data.ok === false) {
    throw new Error((data && data.error) || 'HTTP ' + res.status);
  }
  if (typeof data.csrf === 'string' && data.csrf) CSRF = data.csrf;
  return data;
}

// Leaves even when the server cannot be reached: the login page follows either way.
async function doLogout() {
  try {
    await api('logout', {});
  } catch (e) {
    // ignored
  }
  location.href = 'index.php';
}
