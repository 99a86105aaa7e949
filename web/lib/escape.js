// HTML escaping of the five markup characters, the apostrophe as "&#39;".
// None (null or undefined) becomes ""; a caller that wants "null" passes String(value).
function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

if (typeof module === 'object' && module && module.exports) module.exports = { escapeHtml };
