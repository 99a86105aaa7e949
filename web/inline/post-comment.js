// The post's comment form. A visitor's page carries no token (viewing makes no session),
// so the first comment asks for one. TOKEN and SLUG come from the page.
/* global ACTION_PRESETS, actionClient, commentSubmitter, SLUG, TOKEN:writable */
(function () {
  // @kit api comment

  const form = document.getElementById('cf');
  if (!form) return;
  const api = actionClient(ACTION_PRESETS.post({ token: function () { return TOKEN; } }));

  async function ensureToken() {
    if (!TOKEN) TOKEN = (await api('meta')).csrf || '';
  }

  form.addEventListener('submit', commentSubmitter(async function (fields) {
    await ensureToken();
    return api('public_comment', Object.assign({ slug: SLUG }, fields));
  }));
})();
