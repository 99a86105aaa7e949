// The slimming of the pages' inline scripts (tools/inline-js.mjs) under node: a slimmed
// script does what the script does, without comments and with short local names, and
// keeps of the kit joined into it what it reaches.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import vm from 'node:vm';

import { checkSlimmed, minified, prunedScript, slimPage, slimScript } from '../../tools/inline-js.mjs';
import { bindsAlike } from '../../tools/inline-names.mjs';
import { parseScript } from '../../tools/web-scopes.mjs';

// What a script gives (what its promise gives, for one), as a value of this realm.
const run = async (script) => {
  const value = await vm.runInNewContext(script);
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
};
const comments = (script) => parseScript(script).source.getAllComments().length;

test('a slimmed script gives what the script gives, without its comments', async () => {
  // Function bodies, each run as (function () { ... })().
  const cases = [
    // A line break ends the statement where the script has one, in white space or a comment.
    ['return /* a comment\n of two lines */ 1', undefined],
    ['return // none\n1', undefined],
    ['let a = 1\nlet b = a\n++b\nreturn [a, b]', [1, 2]],
    ['const f = function () { return 2 }\n(function () { return 3 })\nreturn f', 2],
    ['function f() { return 1 }\n(function () {})\nreturn f()', 1],
    ['if (true) { }\n[1].forEach(function () {})\nreturn 4', 4],
    ['let i = 1\ni++\ni--\nconst f = (x) => [x]\nconst g = f(i)\nreturn g', [1]],
    // A line break after an operator, or before what cannot begin a statement, goes.
    ['const s = 1 +\n2\nconst t = [s]\n.map((x) => x * 2)\nreturn t', [6]],
    // Tokens that would run together.
    ['const a = 1, b = 2; return a - -b + a+ +b', 6],
    ['let a = 1; return a+ ++a', 3],
    ['return 1 .toString() + 2..toString()', '12'],
    ['const x = 0.5; return x ? .5 : 1', 0.5],
    ['return /a/i instanceof RegExp', true],
    ['let y = 2; return 1 < !--y', false],
    ['return typeof function () {} + typeof class {} + void 0', 'functionfunctionundefined'],
    // What looks like a comment inside a token stays.
    ["return '// no comment' + \"/* nor this */\" + /\\/\\*x/.source", '// no comment/* nor this */\\/\\*x'],
    ['return `a\n// b ${1 /* c */ + 1} /* d */`', 'a\n// b 2 /* d */'],
    ['return 1 < /script/.source.length', true],
    ['outer: for (const i of [1, 2]) { for (;;) { continue outer } } return 5', 5],
    // A ";" and a "," that nothing needs go, an empty statement and a hole stay.
    ['let n = 0; { if (n); } while (n < 2) { n++; } return n', 2],
    ['return [[1, , ].length, [1, 2, ].length, { a: 1, }.a, ((x, ) => x)(3, )]', [2, 2, 1, 3]],
  ];
  for (const [body, want] of cases) {
    const script = `// The case.\n(function () {\n  ${body}\n})();\n`;
    const slim = slimScript(script);
    assert.deepEqual(await run(slim), want, body);
    assert.deepEqual(await run(slim), await run(script), body);
    assert.equal(comments(slim), 0, slim);
    assert.ok(slim.length < script.length, slim);
    assert.doesNotMatch(slim, /<\/script|<!--/i, slim);
  }
  // The line breaks that nothing needs go, and nothing is computed ahead (1 + 2 stays).
  assert.equal(slimScript('const s = 1 +\n2;\nconst t = [s]\n.map(String)\n[0]\n'), 'const s=1+2;const t=[s].map(String)[0];\n');
});

test('of the kit only what the script reaches is kept', async () => {
  const kit = new Set(['helper', 'used', 'unused', 'onlyByUnused', 'asValue', 'inTemplate', 'asDefault', 'shorthand',
    'made', 'PRESETS', 'WHOLE']);
  const script = `(function () {
  function helper() { return 1; }
  function used() { return helper(); }
  function onlyByUnused() { return 2; }
  function unused() { return onlyByUnused(); }
  function asValue() { return 3; }
  function inTemplate() { return 4; }
  function asDefault() { return 5; }
  function shorthand() { return 6; }
  const made = [].concat(7);
  const PRESETS = { a: function () { return used(); }, b: function () { return unused(); }, c: 8 };
  const WHOLE = { x: 1, y: 2 };
  function own() { return 9; }
  return [PRESETS.a(), [asValue][0](), \`\${inTemplate()}\`, (function (f = asDefault) { return f(); })(),
    { shorthand }.shorthand(), Object.keys(WHOLE).length, PRESETS.c];
})();
`;
  // Before the names are shortened, what is kept shows by name.
  const pruned = prunedScript(script, kit);
  assert.deepEqual(await run(pruned), [1, 3, '4', 5, 6, 2, 8]);
  const slim = pruned.replace(/\s+/g, ' ');
  assert.deepEqual(await run(slimScript(script, kit)), [1, 3, '4', 5, 6, 2, 8]);
  const has = (name) => new RegExp(`\\b${name}\\b`).test(slim);
  for (const kept of ['helper', 'used', 'asValue', 'inTemplate', 'asDefault', 'shorthand', 'made', 'WHOLE', 'own']) {
    assert.ok(has(kept), kept);
  }
  // Gone: what nothing reaches, what only it reached, and the member that is not read.
  for (const gone of ['unused', 'onlyByUnused']) assert.ok(!has(gone), gone);
  assert.match(slim, /const PRESETS = \{ a: function \(\) \{ return used\(\); \}, c: 8 \};/);
  assert.match(slim, /const WHOLE = \{ x: 1, y: 2 \};/);

  // At the top of a script, a name of the page's (PAGE_NAMES) stays though the script
  // does not call it; any other that nothing calls goes.
  const top = slimScript('function submitAuth() {}\nfunction nobody() {}\n', new Set(['submitAuth', 'nobody']));
  assert.equal(top, 'function submitAuth(){}\n');
  // A page's object read whole keeps every member.
  const whole = slimScript('(function () {\nconst P = { a: 1, b: 2 };\nreturn P;\n})();\n', new Set(['P']));
  assert.deepEqual(await run(whole), { a: 1, b: 2 });
});

test('a slimmed script that uses what was left out, or that the minifier cannot read, is refused', () => {
  assert.throws(() => slimScript('var ok = 1;\nvar let = 2;\n'), /the minifier cannot read the script \(line 2: /);
  const kit = new Set(['used', 'P']);
  assert.throws(() => checkSlimmed('(function () { used(); })();', kit), /used is used, but was left out/);
  assert.throws(() => checkSlimmed('(function () { const P = { a: 1 }; return P.b; })();', kit, new Map([['P', new Set(['a'])]])),
    /P\.b is read, but was left out/);
  checkSlimmed('(function () { function used() {} const P = { a: 1 }; used(); return P.a; })();', kit,
    new Map([['P', new Set(['a'])]]));
});

test('a page keeps its markup and the script of its placeholders; each other inline script is slimmed with its kit', () => {
  const written = '<p>a  b</p>\n<script>\n// constants\nconst A = @@VALUE@@;\n</script>\n' +
    '<script type="application/json">{"x": 1} /* data */</script>\n<script src="/assets/x.js"></script>\n' +
    '<script>\n(function () {\n  // @kit escape\n  document.title = escapeHtml(A);\n})();\n</script>\n';
  const joined = written.replace('  // @kit escape\n', '  function escapeHtml(t) { return t; }\n  function own() {}\n');
  assert.equal(slimPage(joined, written, new URL('../../web/lib', import.meta.url).pathname),
    '<p>a  b</p>\n<script>\n// constants\nconst A = @@VALUE@@;\n</script>\n' +
    '<script type="application/json">{"x": 1} /* data */</script>\n<script src="/assets/x.js"></script>\n' +
    '<script>(function(){function n(n){return n}function t(){}document.title=n(A)})();\n</script>\n');
});

// Function bodies that a renaming could get wrong, each run as (function () { ... })()
// after top-level names `a` and `b`, short names which a local name must not catch.
// `keeps`: names that must stay as they are.
const RENAMED = [
  // Shorthand properties and patterns, with defaults that read the names before them.
  ['const first = 1, second = 2; return { first, second }', { first: 1, second: 2 }],
  ['const { alpha, beta: gamma, delta = alpha + gamma } = { alpha: 1, beta: 2 }; return [alpha, gamma, delta]', [1, 2, 3]],
  ['const get = 1, set = 2, async = 3; return { get, set, async }', { get: 1, set: 2, async: 3 }],
  // Default parameters read the ones before them; one that reads a name the body declares
  // again reads the name outside.
  ['function sum(first, second = first * 2, third = () => first + second) { return third(); } return [sum(1), sum(1, 1)]', [3, 2]],
  ["const outer = 'out'; function probe(read = () => outer) { var outer = 'in'; return [read(), outer]; } return probe()",
    ['out', 'in']],
  ["const key = 'k'; function pick({ [key]: value } = {}, read = () => key) { var key = 'body'; return [value, read(), key]; } return pick({ k: 9 })",
    [9, 'k', 'body'], ['key']],
  // A name that an inner scope reaches through, outside the function or at the top level,
  // is not caught by a new name of the inner scope.
  ['const total = 10; function add(step) { const local = 1; return total + step + local; } return add(100)', 111],
  ['function inner(first) { const second = 2; return [a, b, first, second]; } return inner(1)', ['top-a', 'top-b', 1, 2]],
  ["const value = 'outer'; function read() { return value; } function shade() { const other = 'inner'; return read() + other; } return shade()",
    'outerinner'],
  // Closures, hoisting, the temporal dead zone.
  ['function counter() { let count = 0; return () => ++count; } const one = counter(), two = counter(); one(); return [one(), two()]', [2, 1]],
  ['const before = [typeof later, typeof hoisted, hoisted()]; var later = 1; function hoisted() { return later; } return [before, hoisted()]',
    [['undefined', 'function', null], 1]],
  ['let seen; try { seen = typeof early; } catch (error) { seen = error.name; } let early = 1; return [seen, early]', ['ReferenceError', 1]],
  // `this` and `arguments` of nested functions and arrows.
  ['const holder = { value: 3, get() { const self = this; return [(() => this.value)(), (function () { return this === globalThis; })(), self.value]; } }; return holder.get()',
    [3, true, 3]],
  ['function outer(one) { function inner(two) { return [arguments.length, two]; } const arrow = () => arguments[1]; return [inner(one + 1), arrow(), arguments.length]; } return outer(1, 5)',
    [[1, 2], 5, 2]],
  // Shadowing in nested blocks, a var that passes out of a block, a loop's let per turn.
  ["const level = 'outer'; const seen = []; { const level = 'block'; seen.push(level); { let level = 'inner'; seen.push(level); } seen.push(level); } seen.push(level); return seen",
    ['block', 'inner', 'block', 'outer']],
  ['let kept = 1; { let other = 2; var hoisted = other + kept; } return hoisted', 3],
  ['let count = 0; { let inner = 1; var declared; count += inner; } declared = count; return declared', 1],
  ['const lets = [], vars = []; for (let index = 0; index < 3; index++) lets.push(() => index); for (var each = 0; each < 3; each++) vars.push(() => each); return [lets.map((f) => f()), vars.map((f) => f())]',
    [[0, 1, 2], [3, 3, 3]]],
  ["switch (1) { case 1: { let item = 'x'; return item; } }", 'x'],
  // Destructuring with defaults and rest, in declarations and parameters.
  ['const [head, ...tail] = [1, 2, 3]; const { first = 10, ...others } = { second: 2, third: 3 }; function spread({ alpha, beta = alpha }, ...rest) { return [alpha, beta, rest.length]; } return [head, tail, first, others, spread({ alpha: 1 }, 4, 5)]',
    [1, [2, 3], 10, { second: 2, third: 3 }, [1, 1, 2]]],
  // Getters and setters, classes with fields, statics and private members, class names
  // read inside the class, a named function expression.
  ['let store = 0; const box = { get value() { return store * 2; }, set value(next) { store = next; } }; box.value = 4; return [box.value, store]', [8, 4]],
  ['class Counter { count = 1; static made = 0; #secret = 5; constructor(start) { this.count = start; Counter.made++; } bump(step = 1) { this.count += step; return this; } get secret() { return this.#secret; } static make(start) { return new Counter(start); } } const made = Counter.make(2).bump().bump(3); return [made.count, made.secret, Counter.made, made instanceof Counter]',
    [6, 5, 1, true]],
  ['const Named = class Inner { who() { return Inner === Named; } }; const fact = function self(n) { return n <= 1 ? 1 : n * self(n - 1); }; return [new Named().who(), fact(5)]', [true, 120]],
  // Async functions and generators.
  ['function* doubled(limit) { for (let value = 0; value < limit; value++) yield value * 2; } return [...doubled(3)]', [0, 2, 4]],
  ['async function twice(value) { const first = await value; return first * 2; } return twice(Promise.resolve(4))', 8],
  // Template literals, labels (a label and a name may be alike), catch parameters.
  ['const word = "w"; return `${word}-${`${word}${word}`}`', 'w-ww'],
  ['let outer = 0; outer: for (const item of [1, 2]) { for (const other of [3]) { outer += item + other; continue outer; } } return outer', 9],
  ['let n = 0; loop: for (const i of [1, 2]) { inner: for (;;) { n += i; if (n > 9) break inner; continue loop; } } again: { n++; break again; } again: { n++; break again; } return n', 5],
  ['let turns = 0; do turns++; while (turns < 3); for (const each of [1]) if (each) turns += each; else turns = 0; return turns', 4],
  ["const pick = (from) => { return from['key'] + from[0]; }; return [pick({ 'key': 1, '0': 2 }), 'aXa'.replace(/x/ig, 'b'), [1].map(() => { return; })]",
    [3, 'aba', [null]]],
  ['try { throw 1; } catch (error) { var error = 2; } return typeof error', 'undefined'],
  ['try { throw new Error("e"); } catch ({ message }) { return message; }', 'e'],
  // Words that are names in sloppy code (but `let`, which the minifier does not read as one).
  ['var of = [2], yield = 3, await = 4; for (let each of of) return each + yield + await', 9],
  // A function declared in a block of sloppy code is also a name of the function around it.
  ['{ function inBlock(longName) { return longName; } } return inBlock(1)', 1, ['inBlock']],
  // Such a name is one that a new name must not take where it would catch a use or meet a
  // declaration.
  ['const total = 5; { function a() { return total; } return a(); }', 5],
  ['{ function a() {} var declared; } declared = 3; return declared', 3],
  // Names that eval or with may reach by their text keep them.
  ["function withEval() { const secret = 7; return eval('secret'); } function plain(longName) { return longName; } return [withEval(), plain(1)]",
    [7, 1], ['secret']],
  ['function withWith() { const shadow = 1; with ({ other: 2 }) { return shadow + other; } } function plain(longName) { return longName; } return [withWith(), plain(1)]',
    [3, 1], ['shadow']],
  ["with ({ a: 'object' }) { return (function () { const local = 'x'; return a + local; })(); }", 'objectx'],
];

// Enough names in one scope that short names run past two letters and the words among them.
const MANY = Array.from({ length: 900 }, (_, i) => `v${i}`);
RENAMED.push([`const ${MANY.map((n, i) => `${n} = ${i}`).join(', ')}; return ${MANY.join(' + ')}`, (899 * 900) / 2]);

test('a script with short names gives what the script gives', async () => {
  for (const [body, want, keeps = []] of RENAMED) {
    const script = `var a = 'top-a', b = 'top-b';\n(function () {\n  ${body}\n})();\n`;
    const short = slimScript(script);
    assert.deepEqual(await run(script), want, body);
    assert.deepEqual(await run(short), want, short);
    for (const name of keeps) assert.match(short, new RegExp(`\\b${name}\\b`), short);
  }
});

test('the top level and property names keep their names', () => {
  const script = 'var keepMe = 1;\nfunction pageFn(longParam) { const inner = { longKey: longParam }; loop: for (;;) break loop; ' +
    'return inner.longKey; }\n{ let inTopBlock = 2; keepMe += inTopBlock; }\n';
  const short = slimScript(script);
  for (const kept of ['keepMe', 'pageFn', 'longKey']) assert.match(short, new RegExp(`\\b${kept}\\b`), short);
  for (const gone of ['longParam', 'inner', 'inTopBlock']) assert.doesNotMatch(short, new RegExp(`\\b${gone}\\b`), short);
});

// A parameter's default that reads a name which the body declares again reads the name
// outside the function; the minifier takes it for the body's and renames it with that one.
const READS_OUTSIDE = `(function () {
  const outer = 'out';
  function probe(read = () => outer) {
    var outer = 'in';
    return [read(), outer];
  }
  return probe();
})();
`;

test('a default that reads a name the body declares again keeps the name, which the minifier would get wrong', async () => {
  const { minify_sync: minify } = createRequire(new URL('../../web/package.json', import.meta.url))('terser');
  const renamed = minify(READS_OUTSIDE, { compress: false }).code;
  assert.notDeepEqual(await run(renamed), ['out', 'in'], renamed);
  // The guard refuses that writing, which the build would then stop at.
  assert.equal(bindsAlike(READS_OUTSIDE, renamed), false, renamed);
  assert.throws(() => minified(READS_OUTSIDE, new Set()), /binds otherwise/);
  const slim = slimScript(READS_OUTSIDE);
  assert.deepEqual(await run(slim), ['out', 'in'], slim);
  assert.match(slim, /\(\w+=\(\)=>outer\)\{var outer='in'/, slim);
});

test('two writings bind alike only with each renamed name bound as before and every other name as it was', () => {
  const cases = [
    ['(function () { let x = 1; return x; })();', '(function () { let y = 1; return y; })();', true],
    ['(function (p) { return { p }; })();', '(function (q) { return { p: q }; })();', true],
    // A use caught by an inner declaration, a top-level name, a property, a free name.
    ['(function () { let x = 1; { let y = 2; return x + y; } })();', '(function () { let x = 1; { let x = 2; return x + x; } })();', false],
    ['var top = 1;', 'var other = 1;', false],
    ['(function (o) { return o.long; })();', '(function (o) { return o.l; })();', false],
    ['(function () { return free; })();', '(function () { return other; })();', false],
    ['(function () { const s = 1; return eval("s"); })();', '(function () { const t = 1; return eval("s"); })();', false],
    // A literal or a template's text written otherwise, and empty statements, which do
    // nothing; but a string that became a directive, and the raw text that a tag reads.
    ['(function () { return [0.5, "a", 0x10, 1000]; })();', "(function () { return [.5, 'a', 16, 1e3]; })();", true],
    ['(function () { return `a\nb`; })();', '(function () { return `a\\nb`; })();', true],
    ['(function () { ;; f(); ; })();', '(function () { f(); })();', true],
    ['(function () { ;"use strict"; x = 1; })();', '(function () { "use strict"; x = 1; })();', false],
    ['(function () { return String.raw`\\x41`; })();', '(function () { return String.raw`A`; })();', false],
    // A property's name written as a string or a number, a regular expression's flags in
    // another order, an arrow function that only returns; but another name.
    ["({ 'a': 1, '0': 2, 'b'() {}, c: /x/ig, d: () => { return 1; }, e: () => { return; } });",
      '({ a: 1, 0: 2, b() {}, c: /x/gi, d: () => 1, e: () => {} });', true],
    ["({ '01': 1 });", '({ 1: 1 });', false],
    // A loop's or an if's one statement in a block or alone, though the block has a scope;
    // but not two statements, one of them outside the if.
    ['(function () { do f(); while (0); let x = 1; return x; })();', '(function () { do { f(); } while (0); let y = 1; return y; })();', true],
    ['(function () { if (a) { f(); g(); } })();', '(function () { if (a) f(); g(); })();', false],
    // Labels stand for the statements they name, private names for the members they name.
    ['(function () { a: for (;;) { b: for (;;) break a; } })();', '(function () { x: for (;;) { y: for (;;) break x; } })();', true],
    ['(function () { a: for (;;) { b: for (;;) break a; } })();', '(function () { x: for (;;) { y: for (;;) break y; } })();', false],
    ['class C { #a = 1; #b = 2; f() { return this.#a - this.#b; } }', 'class C { #x = 1; #y = 2; f() { return this.#x - this.#y; } }', true],
    ['class C { #a = 1; #b = 2; f() { return this.#a - this.#b; } }', 'class C { #x = 1; #y = 2; f() { return this.#y - this.#x; } }', false],
  ];
  for (const [one, other, alike] of cases) assert.equal(bindsAlike(one, other), alike, other);
});
