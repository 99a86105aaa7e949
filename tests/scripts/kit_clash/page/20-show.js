// The greeting, escaped.
/* global escapeHtml */
document.body.innerHTML = escapeHtml('hello');
