// The action client: every request of the workspace goes through it.
/* global ACTION_PRESETS, actionClient, CSRF, keepTypedText, sessionEnd */

// The client's options; the boot judges the snapshot that the page's head asked for by them too.
const API_OPTIONS = ACTION_PRESETS.workspace({
  token: function () { return CSRF; },
  keepToken: function (token) { CSRF = token; },
}, keepTypedText);

// `action` may carry further query parameters ("comment_list&status=pending").
// Without a body the request is a GET; with one, a POST carrying the token.
const api = actionClient(API_OPTIONS);

// Leaves even when the server cannot be reached: the login page follows either way.
async function doLogout() {
  try {
    await api('logout', {});
  } catch (e) {
    // ignored
  }
  // Logged out on purpose: the login page has no ended session to tell of.
  sessionEnd.clear();
  location.href = 'index.php';
}
