// The post's comment form. A visitor's page carries no token (viewing makes no session),
// so the first comment asks for one. TOKEN and SLUG come from the page.
/* global actionClient, commentSubmitter, SLUG, TOKEN:writable */
(function () {
  // @kit api comment

  const form = document.getElementById('cf');
  if (!form) return;
  // A status outside 2xx, a reply that is no object and ok false fail, with the reply's error.
  const api = actionClient({ token: function () { return TOKEN; }, notJson: 'null', objectOnly: true });

  async function ensureToken() {
    if (!TOKEN) TOKEN = (await api('meta')).csrf || '';
  }

  form.addEventListener('submit', commentSubmitter(async function (fields) {
    await ensureToken();
    return api('public_comment', Object.assign({ slug: SLUG }, fields));
  }));
})();
