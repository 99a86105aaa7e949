// A mind-map part that runs the first record in the sandbox, which only the workspace loads.
/* global first, SnippetSandbox */
document.getElementById('run').addEventListener('click', () => SnippetSandbox.attach(document.body, first));
