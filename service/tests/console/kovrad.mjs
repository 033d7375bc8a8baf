// Starts `kovrad --sim` for a test run: a folder of its own (journal, tapes, a private copy of
// the driver so that its logs land there too), port 0 on the loopback, and a wait until it
// says where it listens and its virtual printer is ready.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function getJson(url, token) {
  try {
    const res = await fetch(url, { headers: token ? { Authorization: `Bearer ${token}` } : {} });
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

// A vprinter of its own on a pty, linked at `link`, for kovrad to take as a real printer on a
// serial port: it answers once the link exists.
async function startVprinter(binary, link) {
  const vprinter = path.join(path.dirname(path.resolve(binary)), 'vprinter');
  const child = spawn(vprinter, ['--link', link], { stdio: ['ignore', 'pipe', 'pipe'] });
  let exited = false;
  child.on('exit', () => { exited = true; });
  for (let i = 0; i < 200 && !exited && !fs.existsSync(link); i++) await sleep(25);
  if (!fs.existsSync(link)) {
    child.kill('SIGKILL');
    throw new Error('vprinter did not start');
  }
  return { stop: () => { if (!exited) child.kill('SIGTERM'); } };
}

// With `token`, kovrad asks every API request for it (--token-file); `simArgs` go to the
// virtual printer; `ready: false` waits only until kovrad lists the printer; `prepare(simDir)`
// runs before kovrad starts (a tape left from earlier runs, say). With `real`, the printer is
// a plain `--printer <printer>=PORT` on a vprinter's pty, so kovrad has no tape to show of it.
// `args` go to kovrad as they are.
export async function startKovrad(binary,
  { printer = 'sim', token = '', simArgs = [], ready = true, timeoutMs = 20000, prepare, real = false, args: more = [] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrad-console-'));
  if (prepare) await prepare(path.join(dir, 'sim'));
  const lib = path.join(dir, 'libkovrat5.so');
  fs.copyFileSync(path.join(path.dirname(path.resolve(binary)), 'libkovrat5.so'), lib);
  const port = real ? await startVprinter(binary, path.join(dir, 'tty')) : null;
  const args = ['--listen', '127.0.0.1:0', '--journal', path.join(dir, 'journal.db'), '--lib', lib];
  if (real) args.push('--printer', `${printer}=${path.join(dir, 'tty')}`);
  else args.push('--sim', '--sim-dir', path.join(dir, 'sim'));
  for (const a of simArgs) args.push('--sim-arg', a);
  args.push(...more);
  if (token) {
    fs.writeFileSync(path.join(dir, 'token'), `${token}\n`, { mode: 0o600 });
    args.push('--token-file', path.join(dir, 'token'));
  }
  // A journal is made by an explicit step before kovrad's first start.
  execFileSync(path.resolve(binary), ['--init-journal', '--journal', path.join(dir, 'journal.db')],
    { cwd: dir, stdio: 'ignore' });
  const child = spawn(path.resolve(binary), args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let exited = false;
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  child.on('close', () => { exited = true; });  // after its output is read

  const stop = async () => {
    if (!exited) {
      child.kill('SIGTERM');
      for (let i = 0; i < 100 && !exited; i++) await sleep(50);
      if (!exited) child.kill('SIGKILL');
    }
    if (port) port.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };

  const deadline = Date.now() + timeoutMs;
  while (!exited && Date.now() < deadline) {
    const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output);
    if (m) {
      const list = await getJson(`${m[1]}/v1/printers`, token);
      if (Array.isArray(list) && list.some((p) => p.id === printer && (!ready || p.state === 'ready'))) {
        return { url: `${m[1]}/`, dir, stop, output: () => output };
      }
    }
    await sleep(100);
  }
  const why = exited ? 'kovrad exited' : `kovrad was not ready in ${timeoutMs} ms`;
  await stop();
  throw new Error(`${why}:\n${output}`);
}
