// The greeting, escaped, by a name nothing defines.
/* global escapeHtml, shout */
document.body.innerHTML = escapeHtml(shuot('hello'));
