// The greeting, escaped, where the louder word is there.
/* global escapeHtml, shout */
if (typeof shout === 'function') document.body.innerHTML = escapeHtml(shout('hello'));
