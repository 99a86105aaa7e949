// HTML escaping of the five markup characters, the apostrophe as "&#39;".
// None (null or undefined) becomes ""; a caller that wants "null" passes String(value).
// Most texts hold none of them and come back as they are, without a pass per character.
const HTML_SPECIALS = /[&<>"']/;

function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  const s = String(text);
  if (!HTML_SPECIALS.test(s)) return s;
  return s
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

if (typeof module === 'object' && module && module.exports) module.exports = { escapeHtml };
