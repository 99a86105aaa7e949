// The greeting, escaped.
/* global escapeHtml, shout */
document.body.innerHTML = escapeHtml(shout('hello'));
