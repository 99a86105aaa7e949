// The real server for the load benchmarks: started on a free port with a data directory
// of its own (optionally under an open-file limit), stopped by its process id.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';

// The server of `make bench`, else that of `make build`.
export const bin = process.env.TARNWICK_BIN ||
  [path.resolve('build/bench/tarnwick'), path.resolve('build/tarnwick')].find((p) => fs.existsSync(p));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
    s.on('error', reject);
  });
}

// dir: a data directory to start on (kept by stop(true)); else a fresh one.
export async function startServer({ fileLimit, env = {}, dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnwick-bench-')) } = {}) {
  const port = await freePort();
  const cmd = fileLimit ? 'prlimit' : bin;
  const args = fileLimit ? [`--nofile=${fileLimit}:${fileLimit}`, bin, '-port', String(port)] : ['-port', String(port)];
  const child = spawn(cmd, args, { env: { ...process.env, TARNWICK_DATA_DIR: dir, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; if (out.includes('数据目录')) resolve(); });
    child.on('exit', (code) => reject(new Error(`server ended with ${code}`)));
  });
  return {
    port, dir, pid: child.pid,
    rssMB: () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024,
    peakMB: () => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024,
    // Resolves once the process has ended.
    stop(keepDir = false) {
      const ended = child.exitCode !== null || child.signalCode !== null ? Promise.resolve()
        : new Promise((resolve) => child.once('exit', resolve));
      process.kill(child.pid, 'SIGKILL');
      if (!keepDir) fs.rmSync(dir, { recursive: true, force: true });
      return ended;
    },
  };
}

// One request over a connection of its own; resolves with status, headers and body.
export function request(port, method, target, { headers = {}, body, timeout = 120000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false, timeout }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    if (body !== undefined) req.end(body); else req.end();
  });
}

// A browser of one account: its cookie and token, and the actions it calls.
export class Browser {
  constructor(port) { this.port = port; this.cookie = ''; this.csrf = ''; }
  async call(action, { method = 'GET', body, query = '', timeout } = {}) {
    const headers = { Cookie: this.cookie, 'X-CSRF-Token': this.csrf };
    let data;
    if (body !== undefined) { data = typeof body === 'string' ? body : JSON.stringify(body); headers['Content-Type'] = 'application/json'; }
    const r = await request(this.port, method, `/api.php?action=${action}${query}`, { headers, body: data, timeout });
    const set = [].concat(r.headers['set-cookie'] || []).find((c) => c.startsWith('TARNSESSID='));
    if (set) this.cookie = set.split(';')[0];
    return r;
  }
  // The session's current token, which a sign-up may have changed.
  async freshToken() {
    this.csrf = JSON.parse((await this.call('meta')).body).csrf;
    return this;
  }
  async signUp(name, first) {
    await this.freshToken();
    const r = await this.call(first ? 'install' : 'register', { method: 'POST', body: { username: name, password: 'secret1' } });
    if (r.status !== 200) throw new Error(`sign-up of ${name}: ${r.status} ${r.body}`);
    return this.freshToken();
  }
  // A login answers the session's token, a new one where the server renews it.
  async logIn(name, password = 'secret1') {
    if (!this.csrf) await this.freshToken();
    const r = await this.call('login', { method: 'POST', body: { username: name, password } });
    if (r.status === 200) this.csrf = JSON.parse(r.body).csrf ?? this.csrf;
    return r;
  }
}

export const ratio = (ours, floor) => (floor > 0 ? (ours / floor).toFixed(2) : '-');

// The largest of many values, which spreading them into Math.max would overflow the stack with.
export const largest = (values) => values.reduce((a, b) => (b > a ? b : a), -Infinity);

// Percentile of a list of numbers (p in 0..100).
export function pct(values, p) {
  if (!values.length) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

// The sqlite3 shell over a database file, for floors measured on the same data.
export function sqlite(file, sql) {
  return execFileSync('sqlite3', [file], { input: sql, maxBuffer: 1 << 30 }).toString();
}

// A multipart upload of size bytes sent in slices with a pause between them.
export function slowUpload(port, cookie, token, snippet, size, sliceBytes, pauseMs) {
  return new Promise((resolve) => {
    const boundary = 'tarnwickBench';
    const head = `--${boundary}\r\nContent-Disposition: form-data; name="csrf"\r\n\r\n${token}\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="snippetId"\r\n\r\n${snippet}\r\n` +
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="big.bin"\r\n\r\n`;
    const tail = `\r\n--${boundary}--\r\n`;
    const fileBytes = size - head.length - tail.length;
    const sock = net.connect(port, '127.0.0.1');
    let reply = '';
    sock.on('data', (d) => { reply += d; });
    sock.on('close', () => resolve(reply.split('\r\n')[0]));
    sock.on('error', () => {});
    sock.write(`POST /api.php?action=upload_file HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ${cookie}\r\n` +
      `Content-Type: multipart/form-data; boundary=${boundary}\r\nContent-Length: ${size}\r\nConnection: close\r\n\r\n${head}`);
    const slice = Buffer.alloc(sliceBytes, 'u');
    let sent = 0;
    const next = () => {
      if (sent >= fileBytes) return sock.write(tail);
      const n = Math.min(sliceBytes, fileBytes - sent);
      sent += n;
      sock.write(n === sliceBytes ? slice : slice.subarray(0, n), () => setTimeout(next, pauseMs));
    };
    next();
  });
}

// A backup document of n items of about itemBytes each. The first `published` of them are
// published as item-0, item-1, ...; the first item's content ends with `mark`; the
// attachment records go with it.
export function backupOf(n, itemBytes, { published = 0, mark = '', attachments = [] } = {}) {
  const words = '部署 server 数据 request 缓存 index 查询 thread 日志 commit '.repeat(Math.ceil(itemBytes / 60));
  const parts = [];
  for (let i = 0; i < n; i++) {
    parts.push(JSON.stringify({ id: (0x100000 + i).toString(16), title: `item ${i}`, group: `g${i % 50} / sub`,
      lang: 'markdown', tags: ['a', `t${i % 7}`], content: `# ${i}\n\n${words.slice(0, itemBytes)}${i === 0 ? mark : ''}`,
      createdAt: '2024-01-01T00:00:00.000Z', updatedAt: '2024-01-02T00:00:00.000Z',
      ...(i < published ? { isPublic: true, pubSlug: `item-${i}`, publishedAt: '2024-01-03T00:00:00.000Z' } : {}) }));
  }
  const files = attachments.length ? `,"attachments":${JSON.stringify(attachments)}` : '';
  return `{"mode":"merge","items":[${parts.join(',')}]${files}}`;
}


// One multipart upload of bytes under a file name to a snippet of the browser's account: the reply.
export function upload(browser, snippet, name, bytes) {
  const boundary = 'tarnwickBench';
  const field = (key, value) => `--${boundary}\r\nContent-Disposition: form-data; name="${key}"\r\n\r\n${value}\r\n`;
  const body = Buffer.concat([
    Buffer.from(field('csrf', browser.csrf) + field('snippetId', snippet) +
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${name}"\r\n\r\n`),
    bytes, Buffer.from(`\r\n--${boundary}--\r\n`)]);
  return request(browser.port, 'POST', '/api.php?action=upload_file', { body, headers: {
    Cookie: browser.cookie, 'Content-Type': `multipart/form-data; boundary=${boundary}`, 'Content-Length': body.length } });
}
