// The post's run button, shown once the sandbox takes the post. RUN_SNIPPET comes from the page.
/* global RUN_SNIPPET, SnippetSandbox */
(function () {
  const btn = document.getElementById('run-top');
  const md = document.getElementById('md');
  if (!btn || !md) return;
  let box = null;
  try {
    box = SnippetSandbox.attach(md, RUN_SNIPPET);
  } catch {
    // no sandbox on the page, or one that does not take the post
    box = null;
  }
  if (!box) return;
  btn.hidden = false;
  btn.addEventListener('click', function () { box.open(); });
})();
