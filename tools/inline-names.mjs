// Short names for the names that a script declares inside its functions and blocks, for
// the scripts that pages write into themselves (tools/inline-js.mjs). A page pays for
// every byte of them on every visit, and most of their bytes are such names.
//
// What keeps its name:
//  - the names of the script's top level: they are the page's, which its markup and its
//    other scripts call (a function declared in a block of sloppy code is one of them
//    too, where it runs);
//  - every name of a scope that holds a direct eval or a with statement, at any depth,
//    since code could reach it by its text there;
//  - property names, labels, and `arguments`.
// A new name is the shortest that no other name of its scope has, that no reference
// passing through the scope uses (it would catch that reference) and that no name of a
// scope between a use and the declaration has (that name would catch the use); it is
// never a reserved or a contextual word. A shorthand property or pattern ({a}) is written
// out ({a:x}). The result is read again and must bind as the script does: the same tree,
// in which each renamed use stands at the same place of the same declaration, and every
// other name as it was, or the build stops.
import { parseScript } from './web-scopes.mjs';

// Words that a new name must never be: the reserved words of either mode, the contextual
// ones and the names that strict code may not declare, with the globals that look like
// words of the language.
const WORDS = new Set(('break case catch class const continue debugger default delete do else enum export extends ' +
  'false finally for function if import in instanceof new null return super switch this throw true try typeof var ' +
  'void while with yield let static implements interface package private protected public await async of get set ' +
  'eval arguments undefined NaN Infinity').split(' '));

const FIRST = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$';
const LATER = FIRST + '0123456789';
const shortNames = [];

// The n-th short name: a, b, ... $, aa, ab, ..., skipping the words above.
function shortName(n) {
  for (let i = shortNames.length; shortNames.length <= n; i++) {
    let name = FIRST[i % FIRST.length];
    for (let rest = Math.floor(i / FIRST.length); rest > 0; rest = Math.floor((rest - 1) / LATER.length)) {
      name += LATER[(rest - 1) % LATER.length];
    }
    if (!WORDS.has(name)) shortNames.push(name);
  }
  return shortNames[n];
}

const NOT_CHILDREN = new Set(['parent', 'range', 'loc', 'tokens', 'comments']);

// Each node of a tree, parents before their children.
export function eachNode(node, visit) {
  visit(node);
  for (const key in node) {
    if (NOT_CHILDREN.has(key)) continue;
    const value = node[key];
    if (Array.isArray(value)) {
      for (const child of value) if (child && typeof child.type === 'string') eachNode(child, visit);
    } else if (value && typeof value.type === 'string') {
      eachNode(value, visit);
    }
  }
}

// The scopes that code could reach by the text of a name: the top level, and a scope that
// holds a direct eval or a with statement with every scope around it. (The linter's scope
// analysis does not look at eval, so the calls are looked for here.)
function openScopes(source) {
  const open = new Set([source.scopeManager.globalScope]);
  eachNode(source.ast, (node) => {
    const evalCall = node.type === 'CallExpression' && node.callee.type === 'Identifier' && node.callee.name === 'eval';
    if (!evalCall && node.type !== 'WithStatement') return;
    for (let s = source.getScope(node); s; s = s.upper) open.add(s);
  });
  return open;
}

// Whether a variable keeps its name: one of an open scope, one that the script does not
// declare (`arguments`), or a function declared in a block of sloppy code, which is also
// a name of the function or the top level around it once the block has run.
function keepsName(v, open) {
  if (open.has(v.scope) || !v.defs.length || v.name === 'arguments') return true;
  return v.defs.some((d) => d.type === 'FunctionName' && d.node.type === 'FunctionDeclaration' &&
    v.scope.variableScope !== v.scope && !v.scope.isStrict);
}

// Where a variable's name stands: its declarations and its uses.
const identifiersOf = (v) => [...v.identifiers, ...v.references.map((r) => r.identifier)];

// The variables that share an identifier (a class's name, inside and around it; a var of
// a catch block named as its parameter) as one binding, which takes one name; a binding
// keeps its name when one of its variables does.
function bindingsOf(manager, open) {
  const owner = new Map();
  const bindingOf = new Map();
  for (const scope of manager.scopes) {
    for (const v of scope.variables) {
      let binding = null;
      const ids = identifiersOf(v);
      for (const id of ids) {
        const other = owner.has(id) ? bindingOf.get(owner.get(id)) : binding;
        if (other !== binding) binding = binding ? merge(binding, other, bindingOf) : other;
      }
      if (!binding) binding = { vars: [], keeps: false, name: null };
      binding.vars.push(v);
      binding.keeps = binding.keeps || keepsName(v, open);
      bindingOf.set(v, binding);
      for (const id of ids) owner.set(id, v);
    }
  }
  return bindingOf;
}

function merge(into, from, bindingOf) {
  for (const v of from.vars) {
    into.vars.push(v);
    bindingOf.set(v, into);
  }
  into.keeps = into.keeps || from.keeps;
  return into;
}

// The new name of each binding that takes one, scope by scope from the outside in: in a
// scope, the bindings used most take the shortest names.
function chooseNames(source, bindingOf) {
  const scopes = source.scopeManager.scopes;
  const current = (v) => {
    const b = bindingOf.get(v);
    return b.keeps ? v.name : b.name;
  };
  const used = (ref) => (ref.resolved ? current(ref.resolved) : ref.identifier.name);
  const uses = (b) => b.vars.reduce((n, v) => n + v.identifiers.length + v.references.length, 0);
  // The scopes from where a name stands out to the scope that declares it (not included):
  // those of its uses, and of a declaration in an inner block (a var). Each of them must
  // not declare the name, and passes it through: `through` for the uses, `passing` for
  // the declarations.
  const between = (from, scope, each) => {
    for (let s = from; s && s !== scope; s = s.upper) each(s);
  };
  const inBlocks = (v) => v.defs.filter((d) => d.type === 'Variable').map((d) => source.getScope(d.name));
  const passing = new Map(scopes.map((s) => [s, []]));
  for (const scope of scopes) {
    for (const v of scope.variables) for (const from of inBlocks(v)) between(from, scope, (s) => passing.get(s).push(v));
  }
  for (const scope of scopes) {
    const waiting = [...new Set(scope.variables.map((v) => bindingOf.get(v)))].filter((b) => !b.keeps && b.name === null);
    waiting.sort((x, y) => uses(y) - uses(x));
    for (const b of waiting) {
      const taken = new Set();
      const declared = (s) => {
        for (const w of s.variables) taken.add(current(w));
      };
      for (const v of b.vars) {
        for (const other of v.scope.variables) if (bindingOf.get(other) !== b) taken.add(current(other));
        for (const ref of v.scope.through) taken.add(used(ref));
        for (const w of passing.get(v.scope)) taken.add(current(w));
        for (const ref of v.references) between(ref.from, v.scope, declared);
        for (const from of inBlocks(v)) between(from, v.scope, declared);
      }
      let n = 0;
      while (taken.has(shortName(n))) n++;
      b.name = shortName(n);
    }
  }
}

// The text of each identifier to write otherwise, by where it starts in the script.
function newTexts(text, source, bindingOf) {
  const shorthand = new Map();
  eachNode(source.ast, (node) => {
    if (node.type !== 'Property' || !node.shorthand) return;
    const value = node.value.type === 'AssignmentPattern' ? node.value.left : node.value;
    shorthand.set(value.range[0], text.slice(node.key.range[0], node.key.range[1]));
  });
  const texts = new Map();
  for (const b of new Set(bindingOf.values())) {
    if (b.keeps || b.vars[0].name === b.name) continue;
    for (const v of b.vars) {
      for (const id of identifiersOf(v)) {
        const key = shorthand.get(id.range[0]);
        texts.set(id.range[0], key === undefined ? b.name : `${key}:${b.name}`);
      }
    }
  }
  return texts;
}

const SKIP = new Set(['parent', 'range', 'loc', 'start', 'end', 'tokens', 'comments']);

// The tree of a script without its places in the text, for telling two writings of one
// program apart. With `labels` (identifier -> label), a labelled identifier is written as
// its label instead of its name, and a shorthand property as any other.
export function treeText(ast, labels = null) {
  return JSON.stringify(ast, function plain(key, value) {
    if (SKIP.has(key) || (labels && key === 'shorthand')) return undefined;
    if (typeof value === 'bigint') return String(value);
    if (labels && value && value.type === 'Identifier' && labels.has(value)) return { ...value, name: labels.get(value) };
    return value;
  });
}

// The tree of a script in which each name that may be renamed stands as the place of its
// variable: two writings that bind alike give the same text.
function boundTree(source) {
  const manager = source.scopeManager;
  const open = openScopes(source);
  const labels = new Map();
  manager.scopes.forEach((scope, i) => {
    scope.variables.forEach((v, j) => {
      if (keepsName(v, open)) return;
      for (const id of identifiersOf(v)) {
        if (!labels.has(id)) labels.set(id, `#${i}.${j}`);
      }
    });
  });
  return treeText(source.ast, labels);
}

function parsed(text, what) {
  const { fatal, source } = parseScript(text);
  if (fatal) throw new Error(`${what} does not parse (line ${fatal.line}: ${fatal.message})`);
  return source;
}

// Whether two scripts are one program but for the names that may be renamed: the same
// tree, each use of such a name bound to the same declaration, every other name the same.
export function bindsAlike(text, other) {
  return boundTree(parsed(text, 'the script')) === boundTree(parsed(other, 'the script with short names'));
}

// The script with its local names shortened (see the head); throws where the result
// would bind otherwise.
export function shortenNames(text) {
  const source = parsed(text, 'the script');
  const bindingOf = bindingsOf(source.scopeManager, openScopes(source));
  chooseNames(source, bindingOf);
  const texts = newTexts(text, source, bindingOf);
  let out = '';
  let end = 0;
  for (const token of source.ast.tokens) {
    const renamed = texts.get(token.range[0]);
    if (renamed === undefined) continue;
    out += text.slice(end, token.range[0]) + renamed;
    end = token.range[1];
  }
  out += text.slice(end);
  if (boundTree(parsed(out, 'the script with short names')) !== boundTree(source)) {
    throw new Error('the script with short names binds otherwise than the script');
  }
  return out;
}
