// The action client: every request of the workspace goes through it.

// `action` may carry further query parameters ("comment_list&status=pending").
// Without a body the request is a GET; with one, a POST carrying the token.
const api = actionClient({
  token: function () { return CSRF; },
  keepToken: function (token) { if (typeof token === 'string') CSRF = token; },
  session: true,
  objectOnly: true,
});

// Leaves even when the server cannot be reached: the login page follows either way.
async function doLogout() {
  try {
    await api('logout', {});
  } catch (e) {
    // ignored
  }
  location.href = 'index.php';
}
