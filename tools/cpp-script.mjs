// The page script in the C++ sources: the string literals of a C++ file, and the check
// that no page script is written into one.
//
// A page's script lives in a file of web/ (web/inline, web/dash, a script folder), where
// it is checked and linted; the C++ writes around it only what carries a server value:
// the page's constants ("const CSRF = " and the value). A string of src/ that holds what
// a script does (the browser's objects, a function, an event handler, in markup too, a
// "javascript:" address, any call inside a script element) is refused, unless it is one
// of the few of ALLOWED, each with why. A string is what the compiler makes of it: the
// literals that stand side by side are read as one.
//
// Run by ctest: node tools/cpp-script.mjs SRC_DIR. tools/web-scopes.mjs reads the page
// files' literals from here.
import fs from 'node:fs';
import path from 'node:path';

const ESCAPES = { n: '\n', t: '\t', r: '\r', '"': '"', "'": "'", '\\': '\\' };
const unescape = (text) => text.replace(/\\(.)/g, (m, c) => ESCAPES[c] ?? m);
const lineBreaks = (text) => (text.match(/\n/g) || []).length;
const RAW_OPEN = /(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(/y;

// The string literals of a C++ text, each with its line, its offsets (from its opening,
// prefix included, to past its closing) and its text with the escapes read (a raw string
// as written), and the text with its comments blanked.
export function cppLiterals(source) {
  const literals = [];
  let code = '';
  let line = 1;
  let i = 0;
  const take = (end) => {
    const piece = source.slice(i, end);
    line += lineBreaks(piece);
    i = end;
    return piece;
  };
  while (i < source.length) {
    const c = source[i];
    if (c === '/' && (source[i + 1] === '/' || source[i + 1] === '*')) {
      const close = source[i + 1] === '/' ? source.indexOf('\n', i) : source.indexOf('*/', i + 2) + 2;
      code += take(close < i ? source.length : close).replace(/[^\n]/g, ' ');
      continue;
    }
    RAW_OPEN.lastIndex = i;
    const raw = !/[\w]/.test(source[i - 1] || '') && RAW_OPEN.exec(source);
    if (raw) {
      const end = source.indexOf(')' + raw[1] + '"', i);
      const stop = end < 0 ? source.length : end + raw[1].length + 2;
      literals.push({ line, offset: i, end: stop, text: source.slice(i + raw[0].length, end < 0 ? stop : end) });
      code += take(stop);
      continue;
    }
    // A quote after a hex digit is a digit separator (0x1'000), no character literal.
    if (c === '"' || (c === "'" && !/[0-9A-Fa-f]/.test(source[i - 1] || ''))) {
      let j = i + 1;
      while (j < source.length && source[j] !== c && source[j] !== '\n') j += source[j] === '\\' ? 2 : 1;
      const end = Math.min(j + 1, source.length);
      if (c === '"') literals.push({ line, offset: i, end, text: unescape(source.slice(i + 1, j)) });
      code += take(end);
      continue;
    }
    code += take(i + 1);
  }
  return { literals, code };
}

// The strings of a C++ text as the compiler makes them: literals with nothing but white
// space, comments and an encoding prefix between them are one, with the first one's line.
export function cppStrings(source) {
  const { literals, code } = cppLiterals(source);
  const strings = [];
  for (const literal of literals) {
    const last = strings[strings.length - 1];
    if (last && /^\s*(?:u8|u|U|L)?$/.test(code.slice(last.end, literal.offset))) {
      last.text += literal.text;
      last.end = literal.end;
    } else {
      strings.push({ ...literal });
    }
  }
  return strings;
}

// What a script does, as a C++ string holds it: the browser's objects and storage, a
// call of the network, a timer or a selector, a function, an arrow, an event handler.
const SCRIPT_TOKENS = /\b(?:document|window|location|navigator|localStorage|sessionStorage)\.|\b(?:fetch|setTimeout|setInterval|requestAnimationFrame|querySelector(?:All)?|addEventListener)\s*\(|\bfunction\s*[\w$]*\s*\(|=>|\.on[a-z]+\s*=[^=]|\.innerHTML\b|\bXMLHttpRequest\b/;
// Script that markup carries, in any case of its letters: an event-handler attribute,
// a "javascript:" address.
const MARKUP_TOKENS = /(?<=^|[\s"'/])on[a-z]+\s*=(?!=)|\bjavascript\s*:/i;

// Inside a script element anything called is script: the element runs from its start
// tag (finished or not where the string ends) to its end tag, across the strings of a
// file in their order, but for one that loads a file or holds data.
const SCRIPT_TAG = /<script\b([^>]*)(?:>|$)|<\/script\s*>/gi;
const NOT_RUN = /\bsrc\s*=|\btype\s*=\s*["']?application\/(?:ld\+)?json\b/i;
const CALL = /[A-Za-z_$][\w$.]*\s*\(/;

// Each string's text inside script elements, carrying the open element from the one
// before: scriptParts(strings) gives one text per string, empty outside them.
function scriptParts(strings) {
  let open = false;
  return strings.map(({ text }) => {
    let part = '';
    let from = 0;
    for (const tag of text.matchAll(SCRIPT_TAG)) {
      if (open) part += text.slice(from, tag.index);
      open = tag[0][1] !== '/' && !NOT_RUN.test(tag[1]);
      from = tag.index + tag[0].length;
    }
    return open ? part + text.slice(from) : part;
  });
}

// The literals of src/ that hold script all the same, by file (below src/): each carries
// a value of the server into a line that cannot wait for the page's own script.
export const ALLOWED = [
  {
    file: 'pages/dashkit.cpp',
    why: 'the theme start script: the stored theme before the first paint, under the storage key of its page',
    literals: ['<script>try{var t=localStorage.getItem(',
      ');if(t==="light"||t==="dark")document.documentElement.setAttribute("data-theme",t)}catch(e){}</script>\n'],
  },
  {
    file: 'pages/dashkit.cpp',
    why: 'the page that sends a visitor to the login: the page to come back to, with its fragment where it keeps it',
    literals: ['">没有自动跳转？点这里</a></p>\n<script>\nvar target = "index.php?next=" + encodeURIComponent(',
      ' + location.hash',
      ');\ndocument.getElementById("go").href = target;\nlocation.replace(target);\n</script>\n</body>\n</html>\n'],
  },
  {
    file: 'pages/dictionary.cpp',
    why: 'the dictionary\'s constants that are read from its JSON data elements',
    literals: [' = JSON.parse(document.getElementById(\''],
  },
  {
    file: 'pages/dictionary.cpp',
    why: 'the dictionary\'s prelude: its records by id, the constant BY that its script takes beside ITEMS',
    literals: [';\nconst BY = Object.create(null);\nfor (const it of ITEMS) BY[it.id] = it;\n'],
  },
  {
    file: 'pages.cpp',
    why: 'the account forms of the login page: each form sends itself through the page\'s submitAuth with its action',
    literals: ['">\n<form onsubmit="submitAuth(event,\''],
  },
];

const sourceFiles = (dir) => fs.readdirSync(dir, { withFileTypes: true })
  .sort((a, b) => (a.name < b.name ? -1 : 1))
  .flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? sourceFiles(full) : /\.(cpp|h)$/.test(e.name) ? [full] : [];
  });

// The findings over the C++ files below srcDir: each string with script that ALLOWED
// does not name, and each string of ALLOWED that its file no longer has.
export function checkSources(srcDir) {
  const errors = [];
  for (const full of sourceFiles(srcDir)) {
    const rel = path.relative(srcDir, full).split(path.sep).join('/');
    const allowed = ALLOWED.filter((a) => a.file === rel);
    const seen = new Set();
    const strings = cppStrings(fs.readFileSync(full, 'utf8'));
    const inScript = scriptParts(strings);
    strings.forEach(({ line, text }, n) => {
      if (allowed.some((a) => a.literals.includes(text))) {
        seen.add(text);
        return;
      }
      const token = SCRIPT_TOKENS.exec(text) || MARKUP_TOKENS.exec(text) || CALL.exec(inScript[n]);
      if (token) {
        errors.push(`${rel}:${line}: page script in a C++ string ("${token[0].trim()}"): write it into a script of ` +
          'web/ that the page brings in (web/inline, web/dash), and in C++ only the values of the server ' +
          '(tools/cpp-script.mjs)');
      }
    });
    for (const a of allowed) {
      for (const text of a.literals.filter((t) => !seen.has(t))) {
        errors.push(`${rel}: ${JSON.stringify(text)} is allowed (${a.why}), but the file has it no more: ` +
          'take it out of ALLOWED in tools/cpp-script.mjs');
      }
    }
  }
  return errors;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const errors = checkSources(path.resolve(process.argv[2]));
  for (const e of errors) console.error(e);
  if (errors.length) {
    console.error(`${errors.length} finding(s) of page script in the C++ strings`);
    process.exit(1);
  }
  console.log('no page script in the C++ strings');
}
