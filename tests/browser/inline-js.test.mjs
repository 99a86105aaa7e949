// The slimming of the pages' inline scripts (tools/inline-js.mjs) under node: a slimmed
// script does what the script does, without comments, and keeps of the kit joined into
// it what it reaches.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import vm from 'node:vm';

import { checkSlimmed, slimPage, slimScript } from '../../tools/inline-js.mjs';
import { parseScript } from '../../tools/web-scopes.mjs';

// What a script gives, as a value of this realm.
const run = (script) => {
  const value = vm.runInNewContext(script);
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
};
const comments = (script) => parseScript(script).source.getAllComments().length;

test('a slimmed script gives what the script gives, without its comments', () => {
  // Function bodies, each run as (function () { ... })().
  const cases = [
    // A line break ends the statement where the script has one, in white space or a comment.
    ['return /* a comment\n of two lines */ 1', undefined],
    ['return // none\n1', undefined],
    ['let a = 1\nlet b = a\n++b\nreturn [a, b]', [1, 2]],
    ['const f = function () { return 2 }\n(function () { return 3 })\nreturn f', 2],
    ['function f() { return 1 }\n(function () {})\nreturn f()', 1],
    ['if (true) { }\n[1].forEach(function () {})\nreturn 4', 4],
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
  ];
  for (const [body, want] of cases) {
    const script = `// The case.\n(function () {\n  ${body}\n})();\n`;
    const slim = slimScript(script);
    assert.deepEqual(run(slim), want, body);
    assert.deepEqual(run(slim), run(script), body);
    assert.equal(comments(slim), 0, slim);
    assert.ok(slim.length < script.length, slim);
    assert.doesNotMatch(slim, /<\/script|<!--/i, slim);
  }
});

test('of the kit only what the script reaches is kept', () => {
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
  const slim = slimScript(script, kit);
  assert.deepEqual(run(slim), [1, 3, '4', 5, 6, 2, 8]);
  const has = (name) => new RegExp(`\\b${name}\\b`).test(slim);
  for (const kept of ['helper', 'used', 'asValue', 'inTemplate', 'asDefault', 'shorthand', 'made', 'WHOLE', 'own']) {
    assert.ok(has(kept), kept);
  }
  // Gone: what nothing reaches, what only it reached, and the member that is not read.
  for (const gone of ['unused', 'onlyByUnused']) assert.ok(!has(gone), gone);
  assert.match(slim, /const PRESETS=\{a:function\(\)\{return used\(\);\},c:8\};/);
  assert.match(slim, /const WHOLE=\{x:1,y:2\};/);

  // At the top of a script, a name of the page's (PAGE_NAMES) stays though the script
  // does not call it; any other that nothing calls goes.
  const top = slimScript('function submitAuth() {}\nfunction nobody() {}\n', new Set(['submitAuth', 'nobody']));
  assert.equal(top, 'function submitAuth(){}\n');
  // A page's object read whole keeps every member.
  const whole = slimScript('(function () {\nconst P = { a: 1, b: 2 };\nreturn P;\n})();\n', new Set(['P']));
  assert.deepEqual(run(whole), { a: 1, b: 2 });
});

test('a slimmed script that uses what was left out is refused', () => {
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
    '<script>(function(){function escapeHtml(t){return t;}function own(){}document.title=escapeHtml(A);})();\n</script>\n');
});
