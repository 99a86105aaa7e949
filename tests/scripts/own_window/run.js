// A script of the post page: the post runs where the page has the sandbox.
/* global RUN_SNIPPET */
if (window.SnippetSandbox) window.SnippetSandbox.attach(document.body, RUN_SNIPPET);
