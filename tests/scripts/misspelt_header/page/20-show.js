// The greeting, escaped, declared and called by a name nothing defines.
/* global escapeHtml, shuot */
document.body.innerHTML = escapeHtml(shuot('hello'));
