// Files made in the browser: the extension and a safe name of a download.

// Language code -> file extension of a download.
const LANG_EXT = {
  php: 'php', sql: 'sql', html: 'html', xml: 'html', css: 'css', js: 'js', javascript: 'js',
  ts: 'ts', typescript: 'ts', json: 'json', bash: 'sh', shell: 'sh', python: 'py', go: 'go',
  rust: 'rs', markdown: 'md', md: 'md', diff: 'diff', plaintext: 'txt', text: 'txt',
};

function langExt(code) {
  return Object.prototype.hasOwnProperty.call(LANG_EXT, code) ? LANG_EXT[code] : 'txt';
}

function safeFileName(text) {
  const name = String(text === null || text === undefined || text === '' ? 'snippet' : text)
    .trim()
    .replace(/[\\/:*?"<>|\r\n\t]+/g, '_')
    .replace(/\s+/g, ' ');
  return Array.from(name).slice(0, 80).join('') || 'snippet';
}
