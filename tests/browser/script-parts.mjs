// Parts of a script folder (web/NAME/*.js) under node, joined as the build joins them
// (cmake/join-js.cmake): each "@kit" line replaced by the kit modules it names, without
// their node entries, and the parts in one function scope; and a file of web/ joined so.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const KIT_LINE = /^[ \t]*(?:\/\/|\/\*)[ \t]*@kit[ \t]+([a-z0-9 \t-]+?)[ \t]*(?:\*\/)?[ \t]*$/gm;

function kitModule(name) {
  const text = readFileSync(path.join(repoRoot, 'web/lib', name + '.js'), 'utf8');
  const node = text.indexOf("\nif (typeof module === 'object'");
  return node < 0 ? text : text.slice(0, node + 1);
}

// A file of web/ (its path below web/) with the kit modules in place of its kit lines.
export function joinedFile(file) {
  return readFileSync(path.join(repoRoot, 'web', file), 'utf8')
    .replace(KIT_LINE, (_, mods) => mods.split(/\s+/).filter(Boolean).map(kitModule).join(''));
}

// A script folder's parts (web/NAME/*.js) joined in file-name order inside one function.
export function joinedFolder(folder) {
  const parts = readdirSync(path.join(repoRoot, 'web', folder)).filter((f) => f.endsWith('.js')).sort();
  return `(function () {\n'use strict';\n${parts.map((part) => joinedFile(path.join(folder, part))).join('\n')}})();\n`;
}

// The values of `names` in the scope of the given parts (file names, in the order given).
export function scriptParts(folder, parts, names) {
  const text = parts.map((part) => joinedFile(path.join(folder, part))).join('\n');
  return new Function(`'use strict';\n${text}\nreturn { ${names.join(', ')} };`)();
}
