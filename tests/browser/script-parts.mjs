// Parts of a script folder (web/NAME/*.js) under node, joined as the build joins them
// (cmake/join-js.cmake): each "@kit" line replaced by the kit modules it names, without
// their node entries, and the parts in one function scope.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const KIT_LINE = /^[ \t]*(?:\/\/|\/\*)[ \t]*@kit[ \t]+([a-z0-9 \t-]+?)[ \t]*(?:\*\/)?[ \t]*$/gm;

function kitModule(name) {
  const text = readFileSync(path.join(repoRoot, 'web/lib', name + '.js'), 'utf8');
  const node = text.indexOf("\nif (typeof module === 'object'");
  return node < 0 ? text : text.slice(0, node + 1);
}

// The values of `names` in the scope of the given parts (file names, in the order given).
export function scriptParts(folder, parts, names) {
  const text = parts.map((part) => readFileSync(path.join(repoRoot, 'web', folder, part), 'utf8')
    .replace(KIT_LINE, (_, mods) => mods.split(/\s+/).filter(Boolean).map(kitModule).join(''))).join('\n');
  return new Function(`'use strict';\n${text}\nreturn { ${names.join(', ')} };`)();
}
