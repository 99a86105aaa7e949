// The scopes of the front-end's scripts as cmake/join-js.cmake joins them, and the
// check that each script declares what it takes from outside itself.
//
// A script takes names from the parts of its folder, from the kit modules joined
// into it and from the other scripts of its page; it lists them on a header of its
// own lines, which the join leaves out of the served file:
//
//   /* global state, el, renderSidebar */
//
// Everything else a script uses is its own or the browser's. The check fails when
//  - a script uses a name that it neither defines nor declares (a misspelt name, or
//    one taken from another part without saying so);
//  - a declared name is defined nowhere it can come from (no part of the folder, no
//    kit module joined into the same scope, not in PAGE_NAMES), or is not used;
//  - a page that loads a script does not define a name of PAGE_NAMES that the script
//    takes before it (see "Pages" below);
//  - two parts, or a part and a kit module, define one name in one scope;
//  - a part reads, while the folder is being joined and run, a let, const or class
//    of a later part (still uninitialised then);
//  - a script probes for a name of the page, of its folder or of the kit with typeof,
//    or reads one as window.NAME, instead of calling it by name (a rename would then
//    pass the check and do nothing where the page runs).
//
// Run by the build: node tools/web-scopes.mjs [--lib DIR] [--page-source FILE ...] WEB_DIR
// [FOLDER ...], with the script folders and the C++ files that write pages of
// cmake/web.cmake. eslint.config.mjs reads the scopes from here.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { cppLiterals } from './cpp-script.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const webRequire = createRequire(path.join(repoRoot, 'web/package.json'));
const { Linter } = webRequire('eslint');
const globals = webRequire('globals');

export const BROWSER = { ...globals.builtin, ...globals.browser };

// Names that a page's other scripts, or the page itself, define for the scripts that
// use them bare (a script still declares each one it takes, and may take it only where
// every page that loads it defines it first: see "Pages" below), and names that a script
// defines for the page's markup to call.
export const PAGE_NAMES = {
  AnnoAnchor: 'assets/anno-anchor.js, on the pages that draw annotations',
  OfficeConvert: 'assets/office-convert.js, on the workspace',
  LineDiff: 'assets/linediff.js, on the workspace',
  renderRichMarkdown: 'assets/richmd.js, on the workspace, the dictionary and the post page',
  enhanceMermaidDom: 'assets/richmd.js, on the workspace, the dictionary and the post page',
  SnippetSandbox: 'assets/sandbox.js, on the workspace, the dictionary and a post that runs',
  EARLY_SNAPSHOT: 'app.html, in its head: the request for the workspace snapshot made as the page starts, which the boot takes up',
  BASE: 'the prelude of the dashboards, the dictionary and the mind map: the address the site is served under',
  CSRF: 'the prelude of the dashboards, the dictionary, the mind map and the login page: the session\'s token, which replies renew (the login page\'s stays)',
  NEXT: 'the login page\'s prelude: the address to go to once logged in, empty for the workspace',
  submitAuth: 'inline/login.js, for the login page\'s forms, which call it from their onsubmit',
  TOKEN: 'the post page\'s prelude: the visitor\'s token, empty until the first comment asks for one',
  SLUG: 'the post page\'s prelude: the post\'s address name',
  RUN_SNIPPET: 'the post page\'s prelude, where the post runs: its content, language and title',
  ITEMS: 'the dictionary\'s prelude: its records, from the JSON data script',
  BY: 'the dictionary\'s prelude: its records by id',
  SEL: 'the dictionary\'s prelude: the record to open first',
  USER_ID: 'the dictionary\'s prelude: the logged-in user\'s id, which kept drafts are filed under',
  SEARCH_MODE: 'the dictionary\'s prelude: whether the page shows search results',
  ANNOS: 'the dictionary\'s prelude: the annotations, from the JSON data script',
  COMMENTS: 'the dictionary\'s prelude: the comments, from the JSON data script',
  NODES: 'the mind map\'s prelude: its records, from the JSON data script',
  SEP: 'the mind map\'s prelude: the group separator',
  FOCUS0: 'the mind map\'s prelude: the group to focus at first',
  FOCUSID: 'the mind map\'s prelude: the record to focus at first',
  TODAY: 'the mind map\'s prelude: the server\'s date',
  DUE_LIMIT: 'the mind map\'s prelude: how many days ahead a due date counts as near',
  WorkerGlobalScope: 'the worker\'s own global scope, when office-convert.js runs as one',
  module: 'node: the files that tests load under node hand their functions to it, behind a typeof guard',
};

// The names of PAGE_NAMES that tell where a script runs, which it may probe for with
// typeof; every other name of the page, a part or a kit module is called, not probed.
const PLACE_NAMES = new Set(['WorkerGlobalScope', 'module']);
const GLOBAL_OBJECTS = new Set(['window', 'globalThis', 'self']);
const NAMES_GLOBAL_OBJECT = new RegExp(`\\b(?:${[...GLOBAL_OBJECTS].join('|')})\\b`);

// The script folders named in cmake/web.cmake (TARNWICK_SCRIPT_FOLDERS), or those of
// another list there (TARNWICK_INLINE_FOLDERS: the ones a page carries inline).
export function scriptFolders(list = 'TARNWICK_SCRIPT_FOLDERS') {
  const text = fs.readFileSync(path.join(repoRoot, 'cmake/web.cmake'), 'utf8');
  const m = new RegExp(`set\\(${list} ([^)]*)\\)`).exec(text);
  return m ? m[1].trim().split(/\s+/) : [];
}

// ---- Reading one script ------------------------------------------------------------

const NODE_ENTRY = "\nif (typeof module === 'object'";
const HEADER_RE = /^[ \t]*\/\*[ \t]*global[ \t][^*]*\*\/[ \t]*$/;
export const KIT_RE = /^\s*@kit\s+([a-z0-9 \t-]+?)\s*$/;

// A kit module's text as the join takes it: without its node entry.
export function moduleText(libDir, name) {
  const text = fs.readFileSync(path.join(libDir, name + '.js'), 'utf8');
  const at = text.indexOf(NODE_ENTRY);
  return at < 0 ? text : text.slice(0, at + 1);
}

const SCRIPT_TAG = /(<script\b([^>]*)>)([\s\S]*?)<\/script\s*>/gi;

// The script elements of a page of web/ (its path below web/) in page order: { src }, the
// path below web/ of a script tag's file, or { start, end }, where an inline script's text
// stands in the page. Data elements (a type that is not a script's) are left out.
export function scriptTags(html, page = '') {
  const out = [];
  for (const m of html.matchAll(SCRIPT_TAG)) {
    const attrs = m[2];
    const src = /\bsrc\s*=\s*["']?([^"'\s>]+)/i.exec(attrs);
    if (src) {
      out.push({ src: servedPath(src[1], page) });
      continue;
    }
    const type = /\btype\s*=\s*["']?([^"'\s>]+)/i.exec(attrs);
    if (type && !/^(text|application)\/javascript$/i.test(type[1])) continue;
    const start = m.index + m[1].length;
    out.push({ start, end: start + m[3].length });
  }
  return out;
}

// The scripts of a page of web/ as scriptTags gives them, but an inline script as { text }:
// the whole page with everything but that script blanked (so that lines and columns stay
// the page's) and the server's placeholders ("@@NAME@@") read as a number.
export function pageScripts(html, page = '') {
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  return scriptTags(html, page).map(({ src, start, end }) => {
    if (src) return { src };
    const body = html.slice(start, end).replace(/@@[A-Z0-9_]+@@/g, (p) => '0' + ' '.repeat(p.length - 1));
    return { text: blank(html.slice(0, start)) + body + blank(html.slice(end)) };
  });
}

// The inline scripts of a page, as pageScripts gives them.
export function inlineScripts(html) {
  return pageScripts(html).filter((s) => 'text' in s).map((s) => s.text);
}

// The path below web/ of a script address on a page: from the site's root, or from the
// page's folder.
function servedPath(src, page) {
  const address = src.replace(/[?#].*$/, '');
  return address.startsWith('/') ? address.slice(1) : path.posix.join(path.posix.dirname(page), address);
}

const linter = new Linter();

// One script parsed as a browser runs it: its source code (tokens, comments, the tree
// and its scopes), or the first syntax error (`fatal`, with its line).
export function parseScript(text) {
  const messages = linter.verify(text, {
    languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: BROWSER },
    rules: {},
  }, 'script.js');
  const fatal = messages.find((m) => m.fatal);
  return fatal ? { fatal } : { source: linter.getSourceCode() };
}

// The scope facts of one script: its top-level definitions, its header, the names it
// uses from outside itself, its kit lines and the scope each one joins into.
export function readScript(text, file) {
  const { fatal, source } = parseScript(text);
  if (fatal) return { errors: [`${file}:${fatal.line}: ${fatal.message}`] };
  const manager = source.scopeManager;
  const top = manager.globalScope;
  const lines = text.split('\n');
  const errors = [];

  const defs = new Map();
  for (const v of top.variables) {
    if (!v.defs.length) continue;
    const d = v.defs[0];
    const kind = d.type === 'FunctionName' ? 'function' : d.type === 'ClassName' ? 'class' : d.parent ? d.parent.kind : 'var';
    defs.set(v.name, { kind, line: d.name.loc.start.line });
  }

  const header = new Map();
  const kitLines = [];
  for (const c of source.getAllComments()) {
    const line = c.loc.start.line;
    if (c.type === 'Block' && /^\s*globals?\s/.test(c.value)) {
      const own = lines.slice(c.loc.start.line - 1, c.loc.end.line).join('\n');
      if (!HEADER_RE.test(own) || !/^ global /.test(c.value)) {
        errors.push(`${file}:${line}: write the header as "/* global a, b */" on lines of its own`);
        continue;
      }
      for (const entry of c.value.replace(/^ global /, '').split(',')) {
        const name = entry.trim().split(':')[0];
        if (name) header.set(name, line);
      }
      continue;
    }
    const kit = KIT_RE.exec(c.value);
    if (kit) kitLines.push({ mods: kit[1].split(/\s+/), line, ...innermostScope(manager, c.range) });
  }

  // Each name used from outside: where, and whether only to probe it (typeof) or
  // while the script is being run (outside every function).
  const uses = new Map();
  const note = (name, ref) => {
    const u = uses.get(name) || { line: ref.identifier.loc.start.line, probeOnly: true, atLoad: null };
    const parent = ref.identifier.parent;
    if (!(parent && parent.type === 'UnaryExpression' && parent.operator === 'typeof')) u.probeOnly = false;
    if (ref.from.variableScope === top && u.atLoad === null) u.atLoad = ref.identifier.loc.start.line;
    uses.set(name, u);
  };
  for (const v of top.variables) {
    if (v.defs.length) continue;
    for (const ref of v.references) note(v.name, ref);
  }
  for (const ref of top.through) note(ref.identifier.name, ref);

  // typeof probes of top-level and outside names, and reads of window.NAME (not writes,
  // which hand a name to the page): the first line of each.
  const probes = new Map();
  const probe = (name, member, node) => {
    const key = (member ? 'window.' : '') + name;
    if (!probes.has(key)) probes.set(key, { name, member, line: node.loc.start.line });
  };
  const refs = new Set([...top.variables.flatMap((v) => v.references), ...top.through]);
  for (const ref of refs) {
    const id = ref.identifier;
    const up = id.parent;
    if (up && up.type === 'UnaryExpression' && up.operator === 'typeof') probe(id.name, false, id);
    if (!GLOBAL_OBJECTS.has(id.name) || (ref.resolved && ref.resolved.defs.length)) continue;
    if (!up || up.type !== 'MemberExpression' || up.object !== id || up.computed) continue;
    if (up.parent && up.parent.type === 'AssignmentExpression' && up.parent.left === up) continue;
    probe(up.property.name, true, up);
  }

  return { defs, header, uses, kitLines, probes, gives: globalWrites(manager, source, refs), errors };
}

// The function (or whole script) scope a comment stands in, which the kit lands in: its
// names, and whether it is the script's top.
function innermostScope(manager, range) {
  let best = manager.globalScope;
  for (const s of manager.scopes) {
    if (s.type !== 'function' || !s.block.range) continue;
    if (s.block.range[0] <= range[0] && range[1] <= s.block.range[1] &&
        s.block.range[1] - s.block.range[0] < (best.block.range[1] - best.block.range[0])) best = s;
  }
  return { scope: new Set(best.variables.filter((v) => v.defs.length).map((v) => v.name)), top: best === manager.globalScope };
}

// The names a script sets on its global object (window.NAME = ...), also through the
// parameter of a function that it calls at once with it: (function (root) { root.NAME
// = ... })(window).
function globalWrites(manager, source, outsideRefs) {
  const objects = [];
  for (const ref of outsideRefs) {
    if (GLOBAL_OBJECTS.has(ref.identifier.name) && !(ref.resolved && ref.resolved.defs.length)) objects.push(ref.identifier);
  }
  for (const s of manager.scopes) {
    const call = s.type === 'function' ? s.block.parent : null;
    if (!call || call.type !== 'CallExpression' || call.callee !== s.block) continue;
    s.block.params.forEach((param, i) => {
      const arg = call.arguments[i];
      if (param.type !== 'Identifier' || !arg || !NAMES_GLOBAL_OBJECT.test(source.getText(arg))) return;
      for (const ref of s.set.get(param.name).references) objects.push(ref.identifier);
    });
  }
  const names = new Set();
  for (const id of objects) {
    const up = id.parent;
    if (up.type !== 'MemberExpression' || up.object !== id || up.computed) continue;
    if (up.parent.type === 'AssignmentExpression' && up.parent.left === up) names.add(up.property.name);
  }
  return names;
}

// ---- Scopes ------------------------------------------------------------------------

// The names the kit modules define, each with its module; a module's own header is
// checked against the other modules of the same scope.
function kitScope(libDir, mods, where, errors) {
  const names = new Map();
  const read = [];
  for (const mod of mods) {
    const file = path.join(libDir, mod + '.js');
    if (!fs.existsSync(file)) {
      errors.push(`${where} names the kit module ${mod}, but ${file} is missing`);
      continue;
    }
    const r = readScript(moduleText(libDir, mod), `lib/${mod}.js`);
    if (r.errors.length) { errors.push(...r.errors); continue; }
    read.push([mod, r]);
    for (const name of r.defs.keys()) {
      if (names.has(name)) errors.push(`${where}: ${name} is defined twice, by the kit modules ${names.get(name)} and ${mod}`);
      else names.set(name, mod);
    }
  }
  for (const [mod, r] of read) {
    checkTakes(`lib/${mod}.js`, r, (name) => names.has(name) && names.get(name) !== mod, errors,
      `no other kit module joined in ${where} defines it`);
  }
  return names;
}

const pageName = (name) => Object.prototype.hasOwnProperty.call(PAGE_NAMES, name);

// The uses of a script against its header: every name it takes is declared, every
// declared name is used and can come from somewhere (`known`).
function checkTakes(file, r, known, errors, missing) {
  for (const [name, u] of r.uses) {
    if (r.header.has(name)) continue;
    if (Object.prototype.hasOwnProperty.call(BROWSER, name)) {
      if (known(name)) errors.push(`${file}:${u.line}: ${name} is taken without being declared on the header`);
      continue;
    }
    if (u.probeOnly && !known(name)) continue;
    if (known(name)) errors.push(`${file}:${u.line}: ${name} is taken without being declared on the header`);
    else errors.push(`${file}:${u.line}: ${name} is used, but nothing defines it`);
  }
  for (const { name, member, line } of r.probes.values()) {
    if (PLACE_NAMES.has(name)) continue;
    if (member && pageName(name)) {
      errors.push(`${file}:${line}: window.${name} is read, but the page defines ${name}: take it by name on the header`);
    } else if (!member && (r.defs.has(name) || known(name))) {
      errors.push(`${file}:${line}: ${name} is probed with typeof, but it is defined for the script: call it`);
    }
  }
  for (const [name, line] of r.header) {
    if (r.defs.has(name)) errors.push(`${file}:${line}: ${name} is declared on the header, but the script defines it itself`);
    else if (!r.uses.has(name)) errors.push(`${file}:${line}: ${name} is declared on the header, but not used`);
    else if (!known(name)) errors.push(`${file}:${line}: ${name} is declared on the header, but ${missing}`);
  }
}

// What a script takes from its page and gives to it: the names of PAGE_NAMES that it
// declares and that nothing joined into it defines (own), each with its header line, and
// the names it defines for the page's later scripts.
function pageFacts(file, r, own, gives) {
  const takes = [...r.header].filter(([name]) => pageName(name) && !PLACE_NAMES.has(name) && !own(name))
    .map(([name, line]) => ({ name, file, line }));
  return { takes, gives };
}

// A script folder: its parts in file-name order in one scope, with the kit modules
// their kit lines name. It gives the page what its parts set on window.
export function checkFolder(webDir, libDir, folder) {
  const errors = [];
  const dir = path.join(webDir, folder);
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
  const parts = [];
  for (const f of files) {
    const r = readScript(fs.readFileSync(path.join(dir, f), 'utf8'), `${folder}/${f}`);
    if (r.errors.length) errors.push(...r.errors);
    else parts.push([f, r]);
  }
  const mods = parts.flatMap(([, r]) => r.kitLines.flatMap((k) => k.mods));
  const kit = kitScope(libDir, mods, folder, errors);
  const owner = new Map();
  for (const [f, r] of parts) {
    for (const name of r.defs.keys()) {
      const other = kit.has(name) ? 'the kit module ' + kit.get(name) : owner.has(name) ? folder + '/' + owner.get(name) : null;
      if (other) errors.push(`${folder}/${f}:${r.defs.get(name).line}: ${name} is defined twice, here and by ${other}`);
      else owner.set(name, f);
    }
  }
  const page = { takes: [], gives: new Set(parts.flatMap(([, r]) => [...r.gives])) };
  parts.forEach(([f, r], i) => {
    const file = `${folder}/${f}`;
    const joined = (name) => kit.has(name) || (owner.has(name) && owner.get(name) !== f);
    checkTakes(file, r, (name) => joined(name) || pageName(name), errors,
      `no part or kit module of ${folder} defines it, nor does the page (PAGE_NAMES)`);
    page.takes.push(...pageFacts(file, r, joined).takes);
    for (const [name, u] of r.uses) {
      const at = files.indexOf(owner.get(name));
      if (u.atLoad === null || at <= i || !r.header.has(name)) continue;
      const def = parts.find(([g]) => g === owner.get(name))[1].defs.get(name);
      if (def.kind !== 'function') {
        errors.push(`${file}:${u.atLoad}: ${name} is read as the part runs, before ${folder}/${owner.get(name)} defines it`);
      }
    }
  });
  return { errors, page };
}

// A script of its own (a file, or an inline script of a page): its kit lines join the
// modules into the scope they stand in. It gives the page its top-level names, with
// the kit's joined there, and what it sets on window.
export function checkSingle(text, file, libDir) {
  const r = readScript(text, file);
  if (r.errors.length) return { errors: r.errors, page: { takes: [], gives: new Set() } };
  const errors = [];
  const kit = new Map();
  const gives = new Set([...r.defs.keys(), ...r.gives]);
  for (const line of r.kitLines) {
    const names = kitScope(libDir, line.mods, `${file}:${line.line}`, errors);
    for (const [name, mod] of names) {
      if (line.scope.has(name)) errors.push(`${file}:${line.line}: ${name} is defined twice, by the script and by the kit module ${mod}`);
      kit.set(name, mod);
      if (line.top) gives.add(name);
    }
  }
  checkTakes(file, r, (name) => kit.has(name) || pageName(name), errors, 'no kit module joined into it defines it, nor does the page (PAGE_NAMES)');
  return { errors, page: pageFacts(file, r, (name) => kit.has(name), gives) };
}

// ---- Pages -------------------------------------------------------------------------
//
// A script may take a name of PAGE_NAMES only where every page that loads it defines
// the name before it: by a script that the page runs earlier (which defines the name at
// its top or sets it on window) or by a constant of the page's own. The pages are the
// .html files of web/, with their script tags and inline scripts, and the page files of
// src/ that the build names (--page-source), each taken as one page: what they bring in
// by the calls of CPP_LOADS or by a script tag in a string, and the constants they write
// in strings ("const NAME = ", let, var, or ", NAME = " going on with one), in the order
// the file has them.

// How a page file of src/ brings in a built-in script, and the folder of web/ that the
// name is below (web::File looks in assets/ first).
const CPP_LOADS = [
  [/\b(?:scriptTag|assetPath|web::File)\("([\w./-]+\.js)"\)/g, 'assets/'],
  [/\b(?:inlineFile|inlineScript)\("([\w./-]+\.js)"\)/g, 'inline/'],
  [/\bdashFile\("([\w./-]+\.js)"\)/g, 'dash/'],
  [/\bembedded::Find\("([\w./-]+\.js)"\)/g, ''],
];
const CPP_SCRIPT_TAG = /<script\b[^>]*\bsrc="\/?([^"?#]+\.js)"/g;
const CPP_CONSTANT = /\b(?:const|let|var)\s+([A-Za-z_$][\w$]*)|^\s*,\s*([A-Za-z_$][\w$]*)\s*=/g;

// The scripts of a page file of src/, as pageScripts gives them, and its constants as
// { page } entries that give their names.
export function cppPageScripts(text) {
  const { literals, code } = cppLiterals(text);
  const found = [];
  for (const [re, dir] of CPP_LOADS) {
    for (const m of code.matchAll(re)) found.push({ at: m.index, src: dir + m[1] });
  }
  for (const literal of literals) {
    for (const m of literal.text.matchAll(CPP_SCRIPT_TAG)) found.push({ at: literal.offset, src: m[1] });
    const names = [...literal.text.matchAll(CPP_CONSTANT)].map((m) => m[1] || m[2]);
    if (names.length) found.push({ at: literal.offset, page: { takes: [], gives: new Set(names) } });
  }
  return found.sort((a, b) => a.at - b.at);
}

// The names the pages' scripts take that a page loading one does not define before it,
// and those of a script that no page loads. served: what each script a page may load
// (by its path below web/) takes and gives.
function checkPages(pages, served) {
  const errors = [];
  // A script built in under two names (a folder's assets/NAME.js and inline/NAME.js) is
  // loaded when either is.
  const loaded = new Set();
  for (const page of pages) {
    const defined = new Set();
    for (const entry of page.scripts) {
      const facts = entry.page || served.get(entry.src);
      if (!facts) continue;
      if (entry.src) loaded.add(facts);
      const before = entry.src ? `it loads ${entry.src}` : 'this script';
      for (const t of facts.takes) {
        if (defined.has(t.name)) continue;
        errors.push(`${t.file}:${t.line}: ${t.name} is taken from the page, but ${page.name} does not define it before ` +
          `${before} (by a script that it runs earlier or a constant of its own): load what defines it there first, or do without it`);
      }
      for (const name of facts.gives) defined.add(name);
    }
  }
  for (const [src, facts] of served) {
    if (loaded.has(facts)) continue;
    for (const t of facts.takes) {
      errors.push(`${t.file}:${t.line}: ${t.name} is taken from the page, but no page loads ${src} ` +
        '(by a script tag of a page of web/, or as a page file of src/ brings it in)');
    }
  }
  return errors;
}

// Every script of a web directory: the folders' parts, each kit module on its own, and
// every other .js file and inline script of an .html page; then what each takes from
// the pages that load it, of web/ and the page files of src/ (pageSources). A folder of
// inlineFolders is built in as inline/NAME.js too, which a page file may write in.
export function checkWeb(webDir, folders, libDir = path.join(webDir, 'lib'), pageSources = [],
  inlineFolders = scriptFolders('TARNWICK_INLINE_FOLDERS')) {
  const errors = [];
  const served = new Map();
  for (const folder of folders) {
    if (!fs.existsSync(path.join(webDir, folder))) continue;
    const r = checkFolder(webDir, libDir, folder);
    errors.push(...r.errors);
    served.set(`assets/${folder}.js`, r.page);
    if (inlineFolders.includes(folder)) served.set(`inline/${folder}.js`, r.page);
  }
  if (fs.existsSync(libDir) && path.resolve(libDir).startsWith(path.resolve(webDir) + path.sep)) {
    for (const f of fs.readdirSync(libDir).filter((n) => n.endsWith('.js')).sort()) {
      errors.push(...checkSingle(moduleText(libDir, f.slice(0, -3)), `lib/${f}`, libDir).errors);
    }
  }
  const skip = new Set(['node_modules', 'lib', ...folders]);
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1)).flatMap((e) => {
    if (dir === webDir && skip.has(e.name)) return [];
    if (e.name === 'vendor' && e.isDirectory()) return [];
    const full = path.join(dir, e.name);
    return e.isDirectory() ? walk(full) : /\.(js|html)$/.test(e.name) ? [full] : [];
  });
  const pages = [];
  for (const full of walk(webDir)) {
    const rel = path.relative(webDir, full).split(path.sep).join('/');
    const text = fs.readFileSync(full, 'utf8');
    if (rel.endsWith('.js')) {
      const r = checkSingle(text, rel, libDir);
      errors.push(...r.errors);
      served.set(rel, r.page);
      continue;
    }
    const scripts = pageScripts(text, rel).map((entry) => {
      if (!entry.text) return entry;
      const r = checkSingle(entry.text, rel, libDir);
      errors.push(...r.errors);
      return { page: r.page };
    });
    pages.push({ name: rel, scripts });
  }
  for (const file of pageSources) {
    pages.push({ name: path.relative(repoRoot, file), scripts: cppPageScripts(fs.readFileSync(file, 'utf8')) });
  }
  errors.push(...checkPages(pages, served));
  return errors;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  let lib;
  const pageSources = [];
  while (args[0] === '--lib' || args[0] === '--page-source') {
    const [option, value] = args.splice(0, 2);
    if (option === '--lib') lib = value;
    else pageSources.push(path.resolve(value));
  }
  const [webDir, ...folders] = args;
  const errors = checkWeb(path.resolve(webDir), folders, lib ? path.resolve(lib) : undefined, pageSources);
  for (const e of errors) console.error(e);
  if (errors.length) {
    console.error(`${errors.length} finding(s) in what the scripts take (see tools/web-scopes.mjs)`);
    process.exit(1);
  }
}

// ---- For the lint (eslint.config.mjs) ------------------------------------------------

const folderCache = new Map();

// A part's folder as one scope: which part (or "kit module NAME") defines each name,
// and each part's header.
export function folderScope(dir, libDir) {
  if (folderCache.has(dir)) return folderCache.get(dir);
  const owner = new Map();
  const headers = new Map();
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.js')).sort()) {
    const r = readScript(fs.readFileSync(path.join(dir, f), 'utf8'), f);
    if (r.errors.length) continue;
    headers.set(f, r.header);
    for (const name of r.defs.keys()) owner.set(name, f);
    for (const k of r.kitLines) for (const [name, mod] of kitNames(libDir, k.mods)) owner.set(name, 'kit module ' + mod);
  }
  const scope = { owner, headers };
  folderCache.set(dir, scope);
  return scope;
}

const moduleCache = new Map();

// The names the given kit modules define, each with its module.
export function kitNames(libDir, mods) {
  const names = new Map();
  for (const mod of mods) {
    const file = path.join(libDir, mod + '.js');
    if (!moduleCache.has(file)) {
      const r = fs.existsSync(file) ? readScript(moduleText(libDir, mod), mod) : { errors: ['missing'] };
      moduleCache.set(file, r.errors.length ? [] : [...r.defs.keys()]);
    }
    for (const name of moduleCache.get(file)) names.set(name, mod);
  }
  return names;
}

// The ESLint plugin of the joined scopes:
//  - "shared": the names a part defines that other parts of its folder declare count
//    as used (no-unused-vars then finds what no part uses), and so do the names of
//    PAGE_NAMES a script defines for its page, and the declared names a script only
//    writes (that a declared name is used at all, the check above sees to);
//  - "joined-shadow": a name declared inside a function of a part, or of a script
//    that joins kit modules, that hides a name of the joined scope (another part's,
//    or a kit module's);
//  - the processor "html": each inline script of a page, placed as in the page.
export function scopesPlugin(webDir, folders) {
  const libDir = path.join(webDir, 'lib');
  const partOf = (filename) => {
    const rel = path.relative(webDir, filename).split(path.sep);
    return rel.length === 2 && folders.includes(rel[0]) ? { dir: path.join(webDir, rel[0]), file: rel[1] } : null;
  };
  const joinedNames = (context) => {
    const part = partOf(context.filename);
    if (part) {
      const { owner } = folderScope(part.dir, libDir);
      return new Map([...owner].filter(([, by]) => by !== part.file));
    }
    const names = new Map();
    for (const c of context.sourceCode.getAllComments()) {
      const kit = KIT_RE.exec(c.value);
      if (kit) for (const [n, mod] of kitNames(libDir, kit[1].split(/\s+/))) names.set(n, 'kit module ' + mod);
    }
    return names;
  };
  return {
    rules: {
      shared: {
        meta: { type: 'problem', schema: [] },
        create(context) {
          const part = partOf(context.filename);
          return {
            Program(node) {
              const taken = new Set(Object.keys(PAGE_NAMES));
              if (part) {
                for (const [f, header] of folderScope(part.dir, libDir).headers) {
                  if (f !== part.file) for (const name of header.keys()) taken.add(name);
                }
              }
              for (const v of context.sourceCode.getScope(node).variables) {
                // A declared name that the script only writes is taken all the same.
                const used = v.defs.length ? taken.has(v.name) : !!v.eslintExplicitGlobalComments && v.references.length > 0;
                if (used) context.sourceCode.markVariableAsUsed(v.name, node);
              }
            },
          };
        },
      },
      'joined-shadow': {
        meta: { type: 'problem', schema: [], messages: { shadow: '{{name}} hides the joined scope\'s {{name}} ({{by}}).' } },
        create(context) {
          return {
            'Program:exit'(node) {
              const names = joinedNames(context);
              if (!names.size) return;
              const top = context.sourceCode.getScope(node);
              const walk = (scope) => {
                for (const v of scope.variables) {
                  if (!v.defs.length || !names.has(v.name)) continue;
                  context.report({ node: v.identifiers[0], messageId: 'shadow', data: { name: v.name, by: names.get(v.name) } });
                }
                scope.childScopes.forEach(walk);
              };
              top.childScopes.forEach(walk);
            },
          };
        },
      },
    },
    processors: {
      html: {
        meta: { name: 'html' },
        preprocess: (text) => inlineScripts(text).map((s, i) => ({ text: s, filename: `${i}.js` })),
        postprocess: (messages) => messages.flat(),
      },
    },
  };
}
