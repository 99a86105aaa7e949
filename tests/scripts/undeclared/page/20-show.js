// The greeting, escaped: it takes shout without saying so.
/* global escapeHtml */
document.body.innerHTML = escapeHtml(shout('hello'));
