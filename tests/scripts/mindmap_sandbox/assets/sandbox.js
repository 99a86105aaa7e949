// The sandbox, as the one global SnippetSandbox.
(function () {
  window.SnippetSandbox = { attach: function (box, snippet) { box.dataset.run = snippet.id; } };
})();
