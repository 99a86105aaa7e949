// `make run` and `make clean` as a user runs them, in a folder of the Makefile alone whose
// build/tarnwick is the binary under test (the set-up steps, packages and build, left
// out): what make run stores stays where no target of the Makefile removes it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { apiClient, freePort, repoRoot } from './helpers.mjs';

const USER = { username: 'maker', password: 'secret-maker' };

function projectFolder(t) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tarnwick-make-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  copyFileSync(path.join(repoRoot, 'Makefile'), path.join(dir, 'Makefile'));
  placeBinary(dir);
  return dir;
}

// The binary as build/tarnwick of the folder (again after make clean took build/ away).
function placeBinary(dir) {
  mkdirSync(path.join(dir, 'build'), { recursive: true });
  const target = path.join(dir, 'build', 'tarnwick');
  try {
    linkSync(process.env.TARNWICK_BIN, target);
  } catch {
    copyFileSync(process.env.TARNWICK_BIN, target);
  }
}

function makeEnv(extra = {}) {
  const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0', ...extra };
  for (const k of ['TARNWICK_DATA_DIR', 'TARNWICK_UPLOAD_DIR', 'TARNWICK_AUTOLOGIN_UID', 'MAKEFLAGS', 'MAKELEVEL']) delete env[k];
  return env;
}

// Starts the command in a process group of its own and resolves once the server says it
// listens; stop() ends the group with SIGINT, as Ctrl+C in a terminal does.
async function serve(command, args, dir, env) {
  const port = await freePort();
  const child = spawn(command, args, { cwd: dir, env: { ...env, TARNWICK_PORT: String(port) }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const deadline = Date.now() + 60000;
  while (!/数据目录: .*\n/.test(log)) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error(`${command} ${args.join(' ')} did not start the server:\n${log}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return {
    url: `http://127.0.0.1:${port}`,
    dataDir: /数据目录: (.*)\n/.exec(log)[1],
    log: () => log,
    async stop() {
      process.kill(-child.pid, 'SIGINT');
      await ended;
    },
  };
}

const makeRun = (dir) => serve('make', ['-o', 'deps', '-o', 'build', 'run'], dir, makeEnv());

// The server that `started` resolves to, used by `use(server)`, then stopped.
async function whileServing(started, use) {
  const server = await started;
  try {
    return await use(server);
  } finally {
    await server.stop();
  }
}

// The account with one snippet.
async function installWith(server, title) {
  const client = apiClient(server);
  await client.call('install', USER);
  await client.call('save', { title, content: 'x' });
}

async function snippetTitles(server) {
  const client = apiClient(server);
  await client.call('login', USER);
  return (await client.call('list')).items.map((it) => it.title);
}

test('make clean after make run leaves the data: the account and its snippets are there the next time', async (t) => {
  const dir = projectFolder(t);
  await whileServing(makeRun(dir), (server) => installWith(server, '别丢了'));
  const clean = spawnSync('make', ['clean'], { cwd: dir, env: makeEnv(), encoding: 'utf8' });
  assert.equal(clean.status, 0, clean.stderr);
  assert.equal(existsSync(path.join(dir, 'build')), false, 'make clean removes the build');

  placeBinary(dir);
  assert.deepEqual(await whileServing(makeRun(dir), snippetTitles), ['别丢了']);
});

test('make run takes over the data an earlier make run kept in build/data', async (t) => {
  const dir = projectFolder(t);
  const oldRun = serve(path.join(dir, 'build', 'tarnwick'), [], dir, makeEnv({ TARNWICK_DATA_DIR: path.join(dir, 'build', 'data') }));
  await whileServing(oldRun, (server) => installWith(server, '以前的片段'));

  await whileServing(makeRun(dir), async (server) => {
    assert.match(server.log(), /make run: moved the data of earlier runs from build\/data to data\//);
    assert.equal(path.relative(dir, server.dataDir), 'data');
    assert.deepEqual(await snippetTitles(server), ['以前的片段']);
  });
  assert.equal(existsSync(path.join(dir, 'build', 'data')), false);
});
