// The names of the scripts that pages write into themselves (tools/inline-js.mjs): which
// of them keep their text when the minifier gives the others short ones, and the guard
// that reads its result again and stops the build where a name binds otherwise.
//
// What keeps its name:
//  - the names of the script's top level: they are the page's, which its markup and its
//    other scripts call (a function declared in a block of sloppy code is one of them
//    too, where it runs);
//  - every name of a scope that holds a direct eval or a with statement, at any depth,
//    since code could reach it by its text there;
//  - property names and `arguments` (a label or a private name of a class may take a
//    short name: the guard compares each by the statement or the member it names);
//  - a name that a parameter's default (or a computed key of its pattern) reads while the
//    body declares it again: the default reads the name outside, but the minifier takes
//    both for the body's and would rename the default's read with it.
// The guard: the result must be the same tree as the script but for what the minifier
// writes otherwise to the same effect (a literal, a property's name, a block around one
// statement: see plainForm), in which each renamed use stands at the same place of the
// same declaration and every other name as it was.
import { parseScript } from './web-scopes.mjs';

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

// The names that a function's parameters read (in a default, or a computed key of a
// pattern) and that its body declares again.
function readBeforeTheBody(manager) {
  const names = new Set();
  const refs = manager.scopes.flatMap((s) => s.references);
  for (const scope of manager.scopes) {
    const fn = scope.block;
    if (scope.type !== 'function' || fn.params.every((p) => p.type === 'Identifier')) continue;
    const bodyStart = fn.body.range[0];
    const inBody = new Set(scope.variables.filter((v) => v.defs.length && v.defs.every((d) => d.name.range[0] >= bodyStart))
      .map((v) => v.name));
    for (const ref of refs) {
      const at = ref.identifier.range[0];
      if (fn.range[0] <= at && at < bodyStart && inBody.has(ref.identifier.name)) names.add(ref.identifier.name);
    }
  }
  return names;
}

// A script's source code (its tree and scopes), or an error that says where it does not
// parse, under `what`.
export function parsed(text, what) {
  const { fatal, source } = parseScript(text);
  if (fatal) throw new Error(`${what} does not parse (line ${fatal.line}: ${fatal.message})`);
  return source;
}

// The names that a script declares and that must keep their text (see the head); the
// minifier leaves the names it does not declare alone.
export function keptNames(text) {
  const source = parsed(text, 'the script');
  const open = openScopes(source);
  const names = readBeforeTheBody(source.scopeManager);
  for (const scope of source.scopeManager.scopes) {
    for (const v of scope.variables) if (v.defs.length && keepsName(v, open)) names.add(v.name);
  }
  return names;
}

const SKIP = new Set(['parent', 'range', 'loc', 'start', 'end', 'tokens', 'comments']);

// The statements whose own statements may stand in a block or alone, a statement that
// would declare a name of the block that holds it, and the nodes that name a property.
const HOLDS_STATEMENTS = new Set(['IfStatement', 'ForStatement', 'ForInStatement', 'ForOfStatement', 'WhileStatement',
  'DoWhileStatement', 'LabeledStatement', 'WithStatement']);
const declaresInBlock = (n) => n.type === 'FunctionDeclaration' || n.type === 'ClassDeclaration' ||
  (n.type === 'VariableDeclaration' && n.kind !== 'var');
const NAMES_PROPERTY = new Set(['Property', 'MethodDefinition', 'PropertyDefinition']);
const withoutEmpty = (list) => list.filter((n) => n.type !== 'EmptyStatement');
const tagged = (quasi) => quasi.parent.parent.type === 'TaggedTemplateExpression' && quasi.parent.parent.quasi === quasi.parent;

// A piece of a tree (`value`, under `key` of `holder`) in the form in which two writings
// are compared where the minifier may write it otherwise to the same effect.
function plainForm(holder, key, value) {
  // A literal by its value; the text of a template that no tag reads raw, by its value.
  if (key === 'raw' && holder.type === 'Literal') return undefined;
  if (key === 'value' && holder.type === 'TemplateElement' && !tagged(holder)) return value.cooked;
  // A regular expression's flags in any order.
  if (key === 'regex') return { pattern: value.pattern, flags: [...value.flags].sort().join('') };
  // A property's name, written as a name, a string or a number.
  if (key === 'key' && NAMES_PROPERTY.has(holder.type) && !holder.computed && value.type !== 'PrivateIdentifier') {
    return { type: 'Key', name: value.type === 'Identifier' ? value.name : String(value.value) };
  }
  // A list of statements without its empty ones, which do nothing.
  if ((key === 'body' || key === 'consequent') && Array.isArray(value)) return withoutEmpty(value);
  // A loop's or an if's statement, alone or in a block of its own that declares nothing.
  if (value && value.type === 'BlockStatement' && HOLDS_STATEMENTS.has(holder.type)) {
    const only = withoutEmpty(value.body);
    if (only.length === 0) return { type: 'EmptyStatement' };
    if (only.length === 1 && !declaresInBlock(only[0])) return only[0];
  }
  // An arrow function whose body only returns: its value as its body.
  if (value && value.type === 'ArrowFunctionExpression' && !value.expression) {
    const only = withoutEmpty(value.body.body);
    if (only.length === 1 && only[0].type === 'ReturnStatement') {
      const result = only[0].argument;
      return { ...value, expression: result !== null, body: result || { ...value.body, body: [] } };
    }
  }
  return value;
}

// The tree of a script without its places in the text, for telling two writings of one
// program apart: each piece in its plain form (above), a shorthand property as any other,
// and each name of `labels` (node -> label) as its label.
function treeText(ast, labels) {
  return JSON.stringify(ast, function plain(key, value) {
    if (SKIP.has(key) || key === 'shorthand') return undefined;
    if (typeof value === 'bigint') return String(value);
    if (value && labels.has(value)) return { ...value, name: labels.get(value) };
    return plainForm(this, key, value);
  });
}

// Where a label or a private name is bound, by its place in `places`: the statement that
// the label names, the member of the class around that declares the private name.
function bindingOf(node, places) {
  const isPrivate = node.type === 'PrivateIdentifier';
  const name = isPrivate ? node.name : node.label.name;
  for (let at = node; at; at = at.parent) {
    if (!isPrivate && at.type === 'LabeledStatement' && at.label.name === name) return places.get(at);
    if (isPrivate && at.type === 'ClassBody') {
      const member = at.body.find((m) => m.key && m.key.type === 'PrivateIdentifier' && m.key.name === name);
      if (member) return places.get(member);
    }
  }
  return undefined;
}

// The tree of a script in which each name that may be renamed stands as the place of its
// binding: two writings that bind alike give the same text.
function boundTree(source) {
  const manager = source.scopeManager;
  const open = openScopes(source);
  // A variable stands as its place among the variables in the order of their first
  // declarations, which the minifier keeps (it may add or take away blocks and their scopes).
  const labels = new Map();
  const renamed = manager.scopes.flatMap((scope) => scope.variables.filter((v) => !keepsName(v, open)));
  renamed.sort((x, y) => x.identifiers[0].range[0] - y.identifiers[0].range[0]);
  renamed.forEach((v, i) => {
    for (const id of identifiersOf(v)) {
      if (!labels.has(id)) labels.set(id, `#${i}`);
    }
  });
  // A label stands as the place of the statement it names, and a private name as that of
  // the member that declares it (the minifier renames them too).
  const places = new Map();
  eachNode(source.ast, (node) => {
    if (node.type === 'LabeledStatement') places.set(node, `@${places.size}`);
    if (node.type === 'ClassBody') for (const member of node.body) places.set(member, `@${places.size}`);
    const jumps = node.type === 'BreakStatement' || node.type === 'ContinueStatement' || node.type === 'LabeledStatement';
    if (node.type === 'PrivateIdentifier') labels.set(node, bindingOf(node, places));
    else if (jumps && node.label) labels.set(node.label, bindingOf(node, places));
  });
  return treeText(source.ast, labels);
}

// Whether two scripts are one program but for the names that may be renamed: the same
// tree, each use of such a name bound to the same declaration, every other name the same.
export function bindsAlike(text, other) {
  return boundTree(parsed(text, 'the script')) === boundTree(parsed(other, 'the minified script'));
}
