// Starts `kovrad --sim` for a test run: a folder of its own for the journal, a free port on the
// loopback, and a wait until the virtual printer is ready.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function getJson(url) {
  try {
    const res = await fetch(url);
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

export async function startKovrad(binary, { printers = 'sim', timeoutMs = 20000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrad-console-'));
  let lastError = '';
  // Another process may take the free port before kovrad binds it: then try another.
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const url = `http://127.0.0.1:${port}/`;
    let output = '';
    const child = spawn(path.resolve(binary),
      ['--sim', '--listen', `127.0.0.1:${port}`, '--journal', path.join(dir, 'journal.db')],
      { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    let exited = false;
    child.on('exit', () => { exited = true; });

    const stop = async () => {
      if (!exited) {
        child.kill('SIGTERM');
        for (let i = 0; i < 100 && !exited; i++) await sleep(50);
        if (!exited) child.kill('SIGKILL');
      }
      fs.rmSync(dir, { recursive: true, force: true });
    };

    const deadline = Date.now() + timeoutMs;
    while (!exited && Date.now() < deadline) {
      const list = await getJson(`${url}v1/printers`);
      if (Array.isArray(list) && list.some((p) => p.id === printers && p.state === 'ready')) {
        return { url, dir, stop, output: () => output };
      }
      await sleep(100);
    }
    lastError = exited ? `kovrad exited: ${output}` : `kovrad not ready in ${timeoutMs} ms: ${output}`;
    if (!exited) {
      await stop();
      break;
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
  throw new Error(lastError);
}
