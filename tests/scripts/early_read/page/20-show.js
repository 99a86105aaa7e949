// The greeting, escaped, cut to a length that a later part sets.
/* global escapeHtml, LIMIT, shout */
document.body.innerHTML = escapeHtml(shout('hello').slice(0, LIMIT));
