// The lint of the front-end, its tests and tools: web/node_modules/.bin/eslint (make
// test runs it through ctest, "lint.web"). Each part of a script folder is linted on
// its own with its header as its globals (what it takes from the other parts, the kit
// and the page), the way tools/web-scopes.mjs reads it for the build; the plugin
// "joined" adds what only the folder as a whole tells: which of a part's names the
// others take, and a name that hides one of the joined scope.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { BROWSER, scopesPlugin, scriptFolders } from './tools/web-scopes.mjs';

const root = path.dirname(fileURLToPath(import.meta.url));
const globals = createRequire(path.join(root, 'web/package.json'))('globals');
const folders = scriptFolders();
const joined = scopesPlugin(path.join(root, 'web'), folders);

const rules = {
  'no-undef': 'error',
  // A caught error that is not looked at is the usual form here ("catch (e) { ignored }").
  'no-unused-vars': ['error', { vars: 'all', args: 'after-used', caughtErrors: 'none' }],
  'no-redeclare': 'error',
  'no-shadow': 'error',
  // "== null" stands for null or undefined on purpose; every other comparison is strict.
  eqeqeq: ['error', 'always', { null: 'ignore' }],
};

const script = { ecmaVersion: 'latest', sourceType: 'script' };

export default [
  { ignores: ['web/node_modules/**', 'build/**', 'tests/browser/fixtures/*.cjs'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  {
    files: ['web/**/*.js'],
    plugins: { joined },
    languageOptions: { ...script, globals: BROWSER },
    rules: { ...rules, 'joined/shared': 'error', 'joined/joined-shadow': 'error' },
  },
  // The parts run inside the folder's function, in strict mode.
  {
    files: folders.map((f) => `web/${f}/*.js`),
    languageOptions: { parserOptions: { ecmaFeatures: { impliedStrict: true } } },
  },
  // A kit module ends in its entry for node, which the join leaves out.
  { files: ['web/lib/*.js'], languageOptions: { globals: { ...BROWSER, module: 'readonly' } } },
  { files: ['web/**/*.html'], plugins: { joined }, processor: 'joined/html' },
  {
    files: ['web/**/*.html/*.js'],
    plugins: { joined },
    languageOptions: { ...script, globals: BROWSER },
    rules: { ...rules, 'joined/shared': 'error', 'joined/joined-shadow': 'error' },
  },
  // Tests run under node, and what they hand to page.evaluate runs in the page: such a
  // function takes its values as parameters of the names they have outside, and a
  // header declares the page's names it uses.
  {
    files: ['tests/browser/**/*.mjs'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: { ...globals.node, ...BROWSER } },
    rules: { ...rules, 'no-shadow': 'off' },
  },
  {
    files: ['tools/*.mjs', 'eslint.config.mjs'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: globals.node },
    rules,
  },
];
