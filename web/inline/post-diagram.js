// Diagram code blocks of the post become diagrams once the page is there; one that fails
// stays code.
/* global enhanceMermaidDom */
document.addEventListener('DOMContentLoaded', function () {
  try {
    const p = enhanceMermaidDom(document.getElementById('md'));
    if (p && p.catch) p.catch(function () {});
  } catch {
    // The diagram library failed, or its script is not there; the code blocks stay.
  }
});
