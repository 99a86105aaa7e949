// Diagram code blocks of the post become diagrams once the page is there; one that fails
// stays code.
document.addEventListener('DOMContentLoaded', function () {
  try {
    if (typeof window.enhanceMermaidDom === 'function') {
      const p = window.enhanceMermaidDom(document.getElementById('md'));
      if (p && p.catch) p.catch(function () {});
    }
  } catch {
    // The diagram library failed; the code blocks stay.
  }
});
