// The kit's page helpers in Chromium: the toast, copying, the overlay dialog, the
// star picker, the theme switch and downloads, each loaded alone on a blank page.
// The page's names that the functions run in it use.
/* global bindThemeButton, closeOnBackdrop, COLORS, copyPlain, currentTheme, downloadText, held, kept, log,
  open1, openOverlay, openStarPicker, paintThemeButton, pick, picked, seen, starPickerOpen */
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchBrowser, repoRoot } from './helpers.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A blank page with the named kit modules as one script, their names on window.
async function kitPage(modules, names, { clock = false } = {}) {
  const page = await browser.context.newPage();
  await page.setContent('<!DOCTYPE html><html><head><style>.overlay{position:fixed;inset:0}</style></head><body><div id="toast"></div><button id="trigger" data-star="1">★</button></body></html>');
  const text = modules.map((m) => readFileSync(path.join(repoRoot, 'web/lib', m + '.js'), 'utf8')).join('\n');
  if (clock) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.addScriptTag({ content: '(function () {\n' + text + '\nObject.assign(window, {' + names.join(',') + '});\n})();' });
  return page;
}

test('toast: shows the latest text until the time after the latest call', async () => {
  const page = await kitPage(['toast'], ['flasher'], { clock: true });
  // The clock is the whole context's: it runs again whatever the outcome.
  try {
    await page.evaluate(() => { window.toast = window.flasher('toast', 1600); window.toast('一'); });
    await page.clock.runFor(1000);
    await page.evaluate(() => window.toast('二'));
    await page.clock.runFor(1599);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('toast').textContent, document.getElementById('toast').className]), ['二', 'show']);
    await page.clock.runFor(1);
    assert.equal(await page.locator('#toast').getAttribute('class'), '');
  } finally {
    await page.clock.resume();
    await page.close();
  }
});

test('copy: the clipboard interface, else the copy command, as each caller asks', async () => {
  const page = await kitPage(['copy'], ['copyPlain']);
  const run = (setup, opts) => page.evaluate(async ({ setup, opts }) => {
    const seen = [];
    const clip = setup.clip === 'none' ? undefined : {
      writeText: (t) => (seen.push('clip ' + t), setup.clip === 'ok' ? Promise.resolve() : Promise.reject(new Error('denied'))),
    };
    Object.defineProperty(navigator, 'clipboard', { value: clip, configurable: true });
    Object.defineProperty(window, 'isSecureContext', { value: setup.secure !== false, configurable: true });
    document.execCommand = (cmd) => {
      const area = document.querySelector('textarea');
      seen.push(cmd + ' ' + area.value + ' ' + area.hasAttribute('readonly') + ' ' + area.style.pointerEvents);
      return setup.command;
    };
    const how = await copyPlain('x', opts);
    seen.push(document.querySelectorAll('textarea').length + ' left');
    return [how, seen];
  }, { setup, opts });
  const cases = [
    [{ clip: 'ok', command: true }, undefined, ['clipboard', ['clip x', '0 left']]],
    [{ clip: 'no', command: true }, undefined, ['command', ['clip x', 'copy x true none', '0 left']]],
    [{ clip: 'no', command: false }, undefined, ['', ['clip x', 'copy x true none', '0 left']]],
    [{ clip: 'none', command: true }, undefined, ['command', ['copy x true none', '0 left']]],
    [{ clip: 'none', command: true }, { fallback: false }, ['', ['0 left']]],
    [{ clip: 'no', command: true }, { fallback: false }, ['', ['clip x', '0 left']]],
    [{ clip: 'ok', command: true, secure: false }, { secureOnly: true, bare: true }, ['command', ['copy x false ', '0 left']]],
    [{ clip: 'ok', command: true, secure: false }, undefined, ['clipboard', ['clip x', '0 left']]],
  ];
  for (const [setup, opts, want] of cases) assert.deepEqual(await run(setup, opts), want, JSON.stringify([setup, opts]));
  await page.close();
});

test('overlay: closed by its backdrop, a data-close element or Escape, unless Escape is held', async () => {
  const page = await kitPage(['modal'], ['openOverlay', 'closeOnBackdrop']);
  await page.evaluate(() => {
    window.log = [];
    window.held = false;
    window.open1 = () => openOverlay('fork-dialog', '<p>正文</p><button data-close>关</button>',
      { onClose: () => log.push('closed'), holdEscape: () => held });
  });
  const open = () => page.evaluate(() => { open1(); return document.querySelector('.overlay .dialog.fork-dialog[role="dialog"]') !== null; });
  const count = () => page.evaluate(() => [document.querySelectorAll('.overlay').length, log.length]);
  assert.ok(await open());
  await page.click('.overlay p');
  assert.deepEqual(await count(), [1, 0]);
  await page.mouse.click(5, 5);
  assert.deepEqual(await count(), [0, 1]);
  await open();
  await page.click('[data-close]');
  assert.deepEqual(await count(), [0, 2]);
  await open();
  await page.evaluate(() => { held = true; });
  await page.keyboard.press('Escape');
  assert.deepEqual(await count(), [1, 2]);
  await page.evaluate(() => { held = false; });
  await page.keyboard.press('Escape');
  assert.deepEqual(await count(), [0, 3]);
  // A closed overlay listens no more.
  await page.keyboard.press('Escape');
  assert.deepEqual(await count(), [0, 3]);

  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'bd';
    box.innerHTML = '<div id="inner" style="width:50px;height:50px">x</div>';
    box.style.cssText = 'position:fixed;inset:0';
    document.body.appendChild(box);
    closeOnBackdrop(box, () => log.push('backdrop'));
  });
  await page.click('#inner');
  await page.mouse.click(600, 600);
  assert.deepEqual(await page.evaluate(() => log.slice(3)), ['backdrop']);
  await page.close();
});

test('star picker: both forms, picks, and what closes it', async () => {
  const page = await kitPage(['star'], ['openStarPicker', 'closeStarPicker', 'starPickerOpen']);
  await page.evaluate(() => {
    window.picked = [];
    window.COLORS = [['gold', '#ffd700'], ['red', '#ff7070']];
    window.pick = (inline, current) => openStarPicker(document.getElementById('trigger'), {
      colors: COLORS, current, inline, escapeLater: inline,
      onPick: (key) => picked.push(key),
      isTrigger: (node) => !!node.closest('[data-star]'),
    });
  });
  const dots = () => page.evaluate(() => Array.from(document.querySelectorAll('.star-pop button')).map((b) =>
    [b.className, b.getAttribute('data-key') || b.getAttribute('data-color') || '', b.title, b.style.borderColor || '']));
  await page.evaluate(() => pick(false, 'red'));
  assert.deepEqual(await dots(), [['star-dot', 'gold', 'gold', ''], ['star-dot sel', 'red', 'red', ''], ['star-off', '', '取消星标', '']]);
  await page.click('.star-dot[data-key="gold"]');
  await page.evaluate(() => pick(false, null));
  await page.click('.star-off');
  assert.deepEqual(await page.evaluate(() => [picked, starPickerOpen()]), [['gold', null], false]);

  // The workspace's form closes on Escape at once; a press on a trigger leaves it open.
  await page.evaluate(() => pick(false, 'gold'));
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => starPickerOpen()), false);
  await page.evaluate(() => pick(false, 'gold'));
  // The press listener starts at the next tick.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await page.dispatchEvent('#trigger', 'mousedown');
  assert.equal(await page.evaluate(() => starPickerOpen()), true);
  await page.mouse.click(700, 700);
  assert.equal(await page.evaluate(() => starPickerOpen()), false);

  // The board's form: inline styles, data-color, the chosen dot ringed; Escape from the next tick on.
  const escapeAtOnce = await page.evaluate(() => {
    pick(true, 'gold');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    return starPickerOpen();
  });
  assert.equal(escapeAtOnce, true);
  const board = await page.evaluate(() => {
    const pop = document.querySelector('.star-pop');
    const dot = pop.querySelector('[data-color="gold"]');
    const ring = (d) => /border: 2px solid ([^;]+)/.exec(d.getAttribute('style'))[1];
    return [pop.style.position, pop.style.zIndex, ring(dot), ring(pop.querySelector('[data-color="red"]'))];
  });
  assert.deepEqual(board, ['fixed', '300', 'var(--text-0)', 'transparent']);
  await page.click('.star-dot[data-color="red"]');
  assert.deepEqual(await page.evaluate(() => [picked.at(-1), starPickerOpen()]), ['red', false]);
  await page.close();
});

test('theme switch: the chosen theme, else the system\'s, and a repaint only while none is kept', async () => {
  const page = await kitPage(['theme'], ['currentTheme', 'paintThemeButton', 'bindThemeButton']);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', '<button id="theme-btn">◐ <span id="theme-txt">主题</span></button>');
    window.kept = new Map();
    bindThemeButton({ get: (k) => kept.get(k) || null, set: (k, v) => { kept.set(k, v); } }, 'theme');
    paintThemeButton();
  });
  const shown = () => page.evaluate(() => [currentTheme(), document.getElementById('theme-txt').textContent,
    document.getElementById('theme-btn').title, document.documentElement.getAttribute('data-theme'), kept.get('theme') || null]);
  assert.deepEqual(await shown(), ['dark', '深色', '当前深色，点击切到亮色', null, null]);
  // Nothing kept: the button follows the system.
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.getElementById('theme-txt').textContent === '亮色');
  assert.deepEqual(await shown(), ['light', '亮色', '当前亮色，点击切到深色', null, null]);
  await page.click('#theme-btn');
  assert.deepEqual(await shown(), ['dark', '深色', '当前深色，点击切到亮色', 'dark', 'dark']);
  await page.click('#theme-btn');
  assert.deepEqual(await shown(), ['light', '亮色', '当前亮色，点击切到深色', 'light', 'light']);
  // A kept choice: a change of the system leaves the button as it is.
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  assert.deepEqual(await shown(), ['dark', '亮色', '当前亮色，点击切到深色', null, 'light']);
  await page.close();
});

test('theme switch: the page\'s own paint with the theme, none without a button, and a browser that knows only addListener', async () => {
  const page = await kitPage(['theme'], ['bindThemeButton', 'paintThemeGlyph']);
  const run = (setup) => page.evaluate((setup) => {
    document.documentElement.removeAttribute('data-theme');
    document.getElementById('theme-btn')?.remove();
    if (setup.button) document.body.insertAdjacentHTML('beforeend', '<button id="theme-btn"></button>');
    // A system preference the test turns by hand, told through addListener alone.
    let listener = null;
    const media = { matches: false, addListener: (fn) => { listener = fn; } };
    window.matchMedia = () => media;
    const kept = new Map([['k', setup.kept]].filter((e) => e[1]));
    const seen = [];
    window.bindThemeButton({ get: (k) => kept.get(k) || null, set: (k, v) => { kept.set(k, v); } }, 'k', (theme) => {
      seen.push(theme);
      if (setup.glyph) window.paintThemeGlyph();
    });
    media.matches = true;
    listener?.();
    return [seen, document.getElementById('theme-btn')?.textContent ?? null];
  }, setup);
  const cases = [
    // setup, themes painted, the button's text
    [{ button: false }, [], null],
    [{ button: true }, ['dark', 'light'], ''],
    [{ button: true, glyph: true }, ['dark', 'light'], '◑'],
    // A kept theme holds; a kept value that is no theme does not.
    [{ button: true, kept: 'dark' }, ['dark'], ''],
    [{ button: true, kept: 'neon' }, ['dark', 'light'], ''],
  ];
  for (const [setup, painted, text] of cases) assert.deepEqual(await run(setup), [painted, text], JSON.stringify(setup));
  await page.close();
});

test('download: the file, its link, and the address given up after the caller\'s while', async () => {
  const page = await kitPage(['download'], ['downloadText'], { clock: true });
  try {
    await page.evaluate(() => {
      window.seen = [];
      HTMLAnchorElement.prototype.click = function () {
        seen.push({ name: this.download, href: this.href, display: this.style.display, attached: this.isConnected });
      };
      URL.revokeObjectURL = (url) => { seen.push({ revoked: url }); };
    });
    const save = (args) => page.evaluate(async (args) => {
      seen.length = 0;
      downloadText(...args);
      const file = await (await fetch(seen[0].href)).blob();
      return { ...seen[0], type: file.type, text: await file.text(), links: document.querySelectorAll('a').length };
    }, args);
    const revoked = () => page.evaluate(() => seen.filter((s) => s.revoked).map((s) => s.revoked === seen[0].href));
    const plain = await save(['a.txt', '正文']);
    assert.deepEqual({ ...plain, href: plain.href.slice(0, 5) },
      { name: 'a.txt', href: 'blob:', display: 'none', attached: true, type: 'text/plain;charset=utf-8', text: '正文', links: 0 });
    await page.clock.runFor(999);
    assert.deepEqual(await revoked(), []);
    await page.clock.runFor(1);
    assert.deepEqual(await revoked(), [true]);
    // The dictionary's form: a bare link, its own type, kept two seconds.
    const bare = await save(['b.html', '<p>', 'text/html;charset=utf-8', { bare: true, revokeAfter: 2000 }]);
    assert.deepEqual([bare.display, bare.type, bare.text], ['', 'text/html;charset=utf-8', '<p>']);
    await page.clock.runFor(1999);
    assert.deepEqual(await revoked(), []);
    await page.clock.runFor(1);
    assert.deepEqual(await revoked(), [true]);
  } finally {
    await page.clock.resume();
    await page.close();
  }
});

test('download: a hidden link clicked and gone, its address released when asked', async () => {
  const page = await kitPage(['download'], ['downloadText'], { clock: true });
  try {
    await page.evaluate(() => {
      window.log = [];
      let n = 0;
      URL.createObjectURL = (blob) => { log.push('url ' + blob.type + ' ' + blob.size); return 'blob:x' + (++n); };
      URL.revokeObjectURL = (url) => log.push('revoke ' + url);
      // The click is seen, not followed.
      document.addEventListener('click', (ev) => {
        const a = ev.target;
        log.push(['click', a.tagName, a.href, a.download, a.style.display, a.isConnected].join(' '));
        ev.preventDefault();
      }, true);
      downloadText('a.md', '# 标题', 'text/markdown;charset=utf-8');
      downloadText('b.txt', 'xyz', undefined, { revokeAfter: 1500 });
      log.push(document.querySelectorAll('a').length + ' links left');
    });
    await page.clock.runFor(999);
    const before = await page.evaluate(() => log.slice());
    assert.deepEqual(before, [
      'url text/markdown;charset=utf-8 8', 'click A blob:x1 a.md none true',
      'url text/plain;charset=utf-8 3', 'click A blob:x2 b.txt none true', '0 links left',
    ]);
    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => log.slice(5)), ['revoke blob:x1']);
    await page.clock.runFor(500);
    assert.deepEqual(await page.evaluate(() => log.slice(5)), ['revoke blob:x1', 'revoke blob:x2']);
  } finally {
    await page.clock.resume();
    await page.close();
  }
});
