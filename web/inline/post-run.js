// The post's run button, shown once the sandbox takes the post. RUN_SNIPPET comes from the page.
/* global RUN_SNIPPET */
(function () {
  const btn = document.getElementById('run-top');
  const md = document.getElementById('md');
  if (!btn || !md || !window.SnippetSandbox) return;
  let box = null;
  try {
    box = window.SnippetSandbox.attach(md, RUN_SNIPPET);
  } catch {
    box = null;
  }
  if (!box) return;
  btn.hidden = false;
  btn.addEventListener('click', function () { box.open(); });
})();
