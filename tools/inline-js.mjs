// The scripts that pages write into themselves, as the build embeds them. No page is
// cached, so a visitor pays for every byte of its inline scripts on every visit: the
// build leaves out the declarations of the kit modules joined into them that nothing of
// the script reaches, and then has the minifier (terser, pinned in web/package.json)
// write the rest without comments and white space that nothing needs, with short names.
//
//  - A kit declaration that no code outside the kit's declarations reaches, directly or
//    through other kit declarations, is left out: a function, or a constant made of
//    literals and functions only. Of a constant object whose every use reads one of its
//    members by name (ACTION_PRESETS.login), only the members read are kept. Where the
//    kit joins the top of a script its names are the page's, so a name of PAGE_NAMES
//    (one that the markup or another script of the page calls) is always kept. The
//    result is read again: a name left out that it still uses, or a member read that it
//    lacks, stops the build.
//  - The minifier only writes the tree out again and renames: it compresses nothing. The
//    names of the script's top level, which are the page's, keep theirs, and so do those
//    that tools/inline-names.mjs names (what an eval or a with could reach, ...). Its
//    result is read again and must be the same tree, each name bound as in the script,
//    or the build stops.
//
// Run by the build (cmake/web.cmake), on each joined file of the pages' inline scripts:
//   node tools/inline-js.mjs --lib LIB_DIR JOINED OUT SOURCE...
// with the sources it was joined from, whose kit lines name the modules. A .html file's
// inline scripts are treated each, with their kit lines, but for one that holds the
// server's placeholders; its markup stays as it is.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import { bindsAlike, eachNode, keptNames, parsed } from './inline-names.mjs';
import { kitNames, KIT_RE, PAGE_NAMES, scriptTags } from './web-scopes.mjs';

const LINE_BREAK = /[\n\r\u2028\u2029]/;

// The names that the kit lines of a source text join in.
export function joinedKitNames(text, libDir) {
  const source = parsed(text, 'the script');
  const mods = source.getAllComments().flatMap((c) => {
    const kit = KIT_RE.exec(c.value);
    return kit ? kit[1].split(/\s+/) : [];
  });
  return new Set(kitNames(libDir, mods).keys());
}

// ---- The kit's declarations and what reaches them --------------------------------

// An initializer that does nothing when it runs but make a value.
function isPlainValue(node) {
  if (!node) return true;
  switch (node.type) {
    case 'Literal':
    case 'FunctionExpression':
    case 'ArrowFunctionExpression':
      return true;
    case 'TemplateLiteral':
      return node.expressions.length === 0;
    case 'ArrayExpression':
      return node.elements.every((e) => e && e.type !== 'SpreadElement' && isPlainValue(e));
    case 'ObjectExpression':
      return node.properties.every((p) => p.type === 'Property' && !p.computed && isPlainValue(p.value));
    default:
      return false;
  }
}

function hasThis(node) {
  let found = false;
  eachNode(node, (n) => { if (n.type === 'ThisExpression' || n.type === 'Super') found = true; });
  return found;
}

const keyName = (property) => (property.key.type === 'Identifier' ? property.key.name : String(property.key.value));

// The statement of the kit's declaration of each of its names: the one in the outermost
// scope that declares the name (a kit function's own locals may repeat a name).
function kitDeclarations(manager, names) {
  const found = new Map();
  for (const scope of manager.scopes) {
    for (const v of scope.variables) {
      if (!names.has(v.name) || !v.defs.length) continue;
      const def = v.defs[0];
      const statement = def.type === 'Variable' ? def.parent : def.node;
      let depth = 0;
      for (let s = scope; s.upper; s = s.upper) depth++;
      const seen = found.get(v.name);
      if (seen && seen.depth === depth) throw new Error(`${v.name} is declared twice in one depth of the script`);
      if (!seen || depth < seen.depth) found.set(v.name, { v, def, statement, scope, depth });
    }
  }
  return found;
}

// The kit's declarations as units: a statement, the names it declares, whether it may go,
// and, for a constant object that may lose members, its members.
function kitUnits(source, names) {
  const units = new Map();
  for (const [name, d] of kitDeclarations(source.scopeManager, names)) {
    let unit = units.get(d.statement);
    if (!unit) {
      unit = { node: d.statement, names: [], vars: [], scope: d.scope, removable: removable(source, d.statement), members: null };
      units.set(d.statement, unit);
    }
    unit.names.push(name);
    unit.vars.push(d.v);
  }
  for (const unit of units.values()) {
    const decl = unit.node;
    if (decl.type !== 'VariableDeclaration' || decl.kind !== 'const' || decl.declarations.length !== 1) continue;
    const init = decl.declarations[0].init;
    if (init && init.type === 'ObjectExpression' && isPlainValue(init) && !hasThis(init)) {
      unit.members = new Map(init.properties.map((p) => [keyName(p), p]));
    }
  }
  return [...units.values()];
}

// Whether a kit statement may be left out: it only declares, and the statement before it
// ends so that nothing of what follows could be read as its continuation.
function removable(source, statement) {
  const body = statement.parent && (statement.parent.type === 'Program' || statement.parent.type === 'BlockStatement')
    ? statement.parent.body : null;
  if (!body) return false;
  if (statement.type === 'VariableDeclaration') {
    if (statement.kind === 'var' || !statement.declarations.every((d) => isPlainValue(d.init))) return false;
    if (source.getLastToken(statement).value !== ';') return false;
  } else if (statement.type !== 'FunctionDeclaration') {
    return false;
  }
  const before = body[body.indexOf(statement) - 1];
  return !before || before.type === 'FunctionDeclaration' || source.getLastToken(before).value === ';';
}

const within = (node, at) => node.range[0] <= at && at < node.range[1];

// A use of a unit's name that reads a member by name, not as a target: the member's name.
function memberRead(identifier) {
  const up = identifier.parent;
  if (!up || up.type !== 'MemberExpression' || up.object !== identifier || up.computed) return null;
  const outer = up.parent;
  if (outer && ((outer.type === 'AssignmentExpression' && outer.left === up) || outer.type === 'UpdateExpression' ||
      (outer.type === 'UnaryExpression' && outer.operator === 'delete'))) return null;
  return up.property.name;
}

// The kit units that the script reaches, and of those that may lose members the members
// it reaches: { live: Set of units, members: Map unit -> Set of member names }.
function reach(units, keepNames) {
  const live = new Set();
  const members = new Map(units.map((u) => [u, new Set()]));
  const whole = new Set();
  const ownerOf = (at) => units.find((u) => within(u.node, at)) || null;
  // Whether code at `at` runs for the page: outside the kit, or in what is kept of it.
  const runs = (at) => {
    const owner = ownerOf(at);
    if (!owner) return true;
    if (!live.has(owner)) return false;
    if (!owner.members || whole.has(owner)) return true;
    const member = [...owner.members].find(([, p]) => within(p, at));
    return !member || members.get(owner).has(member[0]);
  };
  for (const u of units) {
    if (!u.removable || u.names.some((n) => keepNames(u, n))) {
      live.add(u);
      whole.add(u);
    }
  }
  for (let changed = true; changed;) {
    changed = false;
    for (const u of units) {
      for (const v of u.vars) {
        for (const ref of v.references) {
          const at = ref.identifier.range[0];
          if (ref.init || !runs(at)) continue;
          const member = u.members ? memberRead(ref.identifier) : null;
          if (!live.has(u)) {
            live.add(u);
            changed = true;
          }
          if (member !== null && u.members.has(member) && !whole.has(u)) {
            if (!members.get(u).has(member)) {
              members.get(u).add(member);
              changed = true;
            }
          } else if (!whole.has(u)) {
            whole.add(u);
            changed = true;
          }
        }
      }
    }
  }
  for (const u of whole) if (u.members) members.set(u, new Set(u.members.keys()));
  return { live, members };
}

// The ranges of text to leave out: the units not reached, and the members not reached of
// those kept, each with the comma after it (a kept member may then end the object with
// one, which is allowed).
function droppedRanges(source, units, { live, members }) {
  const drop = [];
  for (const u of units) {
    if (!live.has(u)) {
      drop.push(u.node.range);
      continue;
    }
    if (!u.members) continue;
    for (const [name, p] of u.members) {
      if (members.get(u).has(name)) continue;
      const next = source.getTokenAfter(p);
      drop.push([p.range[0], next.value === ',' ? next.range[1] : p.range[1]]);
    }
  }
  return drop;
}

// ---- Writing the script out ---------------------------------------------------------

const webRequire = createRequire(new URL('../web/package.json', import.meta.url));
const { minify_sync: minify } = webRequire('terser');

// The script without the ranges of text left out.
function withoutRanges(text, drop) {
  let out = '';
  let end = 0;
  for (const [a, b] of [...drop].sort((x, y) => x[0] - y[0])) {
    out += text.slice(end, a);
    end = b;
  }
  return out + text.slice(end);
}

const HTML_MARKS = /<\/script|<!--/gi;
const count = (text, re) => (text.match(re) || []).length;

// What a slimmed script must still have: every name of the kit (`names`) that it uses,
// and every member that it reads of a kit object cut down to some of its members (`cut`:
// name -> the members kept). Throws what it lacks.
export function checkSlimmed(text, names, cut = new Map()) {
  const source = parsed(text, 'the slimmed script');
  const present = kitDeclarations(source.scopeManager, names);
  for (const ref of source.scopeManager.globalScope.through) {
    if (names.has(ref.identifier.name) && !present.has(ref.identifier.name)) {
      throw new Error(`${ref.identifier.name} is used, but was left out`);
    }
  }
  for (const [name, d] of present) {
    if (!cut.has(name)) continue;
    for (const ref of d.v.references) {
      const member = memberRead(ref.identifier);
      if (member !== null && !cut.get(name).has(member)) throw new Error(`${name}.${member} is read, but was left out`);
    }
  }
}

// One script without the kit declarations that it does not reach, as written otherwise:
// `kit` names what the kit lines of its source joined in.
export function prunedScript(text, kit = new Set()) {
  const source = parsed(text, 'the script');
  const units = kitUnits(source, kit);
  const keepNames = (u, name) => u.scope.type === 'global' && Object.prototype.hasOwnProperty.call(PAGE_NAMES, name);
  const reached = reach(units, keepNames);
  const cut = new Map();
  for (const u of units) {
    const kept = reached.members.get(u);
    if (u.members && reached.live.has(u) && kept.size < u.members.size) cut.set(u.names[0], kept);
  }
  const out = withoutRanges(text, droppedRanges(source, units, reached));
  checkSlimmed(out, kit, cut);
  return out;
}

// A script written by the minifier: without comments and white space that nothing needs,
// with short names for those but `kept` that may take one, strings in the quotes they
// were written in, and nothing else of its tree changed (it compresses nothing); throws
// where the result would bind otherwise.
export function minified(text, kept = keptNames(text)) {
  let code;
  try {
    ({ code } = minify(text, {
      compress: false,
      mangle: { reserved: [...kept] },
      format: { comments: false, quote_style: 3, wrap_func_args: false },
    }));
  } catch (err) {
    // It reads a little less than the language: a `let` used as a name, say.
    if (err.line === undefined) throw err;
    throw new Error(`the minifier cannot read the script (line ${err.line}: ${err.message})`);
  }
  if (!bindsAlike(text, code)) throw new Error('the minified script binds otherwise than the script');
  return code;
}

// One script as a page carries it: without the kit it does not reach, minified, and
// ending in a line break where the script does.
export function slimScript(text, kit = new Set()) {
  const out = minified(prunedScript(text, kit)) + (LINE_BREAK.test(text.slice(text.trimEnd().length)) ? '\n' : '');
  if (count(out, HTML_MARKS) > count(text, HTML_MARKS)) throw new Error('the slimmed script holds "</script" or "<!--"');
  return out;
}

// A script that holds the server's placeholders ("@@NAME@@") is the page's constants, which
// the server fills in: it stays as written, as the constants that the C++ writes do.
const PLACEHOLDER = /@@[A-Z0-9_]+@@/;

// A page of web/ with each of its other inline scripts slimmed: `sourceHtml` is the page as
// written, whose scripts' kit lines name the modules of each.
export function slimPage(html, sourceHtml, libDir) {
  const written = scriptTags(sourceHtml).filter((t) => !t.src);
  const joined = scriptTags(html).filter((t) => !t.src);
  if (written.length !== joined.length) throw new Error('the joined page has other inline scripts than the page as written');
  let out = '';
  let end = 0;
  joined.forEach((t, i) => {
    const body = html.slice(t.start, t.end);
    const kit = () => joinedKitNames(sourceHtml.slice(written[i].start, written[i].end), libDir);
    out += html.slice(end, t.start) + (PLACEHOLDER.test(body) ? body : slimScript(body, kit()));
    end = t.end;
  });
  return out + html.slice(end);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  if (args[0] !== '--lib' || args.length < 5) {
    console.error('usage: node tools/inline-js.mjs --lib LIB_DIR JOINED OUT SOURCE...');
    process.exit(2);
  }
  const [, libDir, joinedFile, outFile, ...sources] = args;
  const joined = fs.readFileSync(joinedFile, 'utf8');
  try {
    let out;
    if (outFile.endsWith('.html')) {
      out = slimPage(joined, fs.readFileSync(sources[0], 'utf8'), libDir);
    } else {
      const kit = new Set(sources.flatMap((f) => [...joinedKitNames(fs.readFileSync(f, 'utf8'), libDir)]));
      out = slimScript(joined, kit);
    }
    fs.writeFileSync(outFile + '.tmp', out);
    fs.renameSync(outFile + '.tmp', outFile);
  } catch (err) {
    console.error(`${path.relative(process.cwd(), sources[0])}: ${err.message}`);
    process.exit(1);
  }
}
