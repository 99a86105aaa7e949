// Language codes as the pages show them: a label and the colour of a dot.

const LANG_LABEL = {
  php: 'PHP', sql: 'SQL', html: 'HTML', xml: 'XML', css: 'CSS', js: 'JS', ts: 'TS',
  json: 'JSON', bash: 'Bash', python: 'Python', go: 'Go', rust: 'Rust',
  markdown: 'MD', diff: 'Diff', plaintext: 'Text',
};

const LANG_COLOR = {
  php: '#8892bf', sql: 'var(--accent)', sqlite: 'var(--accent)',
  html: 'var(--danger)', xml: 'var(--danger)', css: '#b794f4', js: 'var(--warn)', ts: '#4fc1ff',
  json: 'var(--text-2)', bash: 'var(--text-3)', python: '#58a6ff', go: '#00ADD8', rust: '#dea584',
  markdown: 'var(--text-0)', diff: 'var(--text-2)', plaintext: 'var(--text-2)',
};

// "?" for none; a code without a label upper-cased.
function langLabel(code) {
  if (!code) return '?';
  return Object.prototype.hasOwnProperty.call(LANG_LABEL, code) ? LANG_LABEL[code] : String(code).toUpperCase();
}

function langColor(code) {
  return Object.prototype.hasOwnProperty.call(LANG_COLOR, code) ? LANG_COLOR[code] : 'var(--text-2)';
}

if (typeof module === 'object' && module && module.exports) module.exports = { LANG_LABEL, LANG_COLOR, langLabel, langColor };
