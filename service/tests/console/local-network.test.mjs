// A web point-of-sale on an HTTPS page of the internet calling kovrad on this machine's
// loopback, in Debian's Chromium. The page is served here over HTTPS (a certificate made with
// openssl), and Chromium is told to take its address for a public one, as a shop's web POS
// would be. Chromium then lets the page reach kovrad only with the loopback permission, which
// the policies LocalNetworkAccessAllowedForUrls (or LoopbackNetworkAllowedForUrls) grant on a
// till; here the test grants it, for the page's origin alone, as those policies do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

import { startKovrad } from './kovrad.mjs';

const kovradPath = process.env.KOVRAD;
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

const PAGE = `<!doctype html><meta charset="utf-8"><title>web POS</title><script>
window.sendText = async (url, key) => {
  try {
    const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', 'Idempotency-Key': key },
      body: JSON.stringify({ lines: ['Web POS'] }) });
    return { status: res.status };
  } catch (err) {
    return { error: String(err) };
  }
};
window.permission = async () => (await navigator.permissions.query({ name: 'loopback-network' })).state;
</script>`;

let dir;
let server;
let origin;
let kovrad;
let browser;

before(async () => {
  assert.ok(kovradPath, 'set KOVRAD to the kovrad binary');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrad-lna-'));
  const key = path.join(dir, 'key.pem');
  const crt = path.join(dir, 'crt.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-keyout', key,
    '-out', crt, '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(crt) }, (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const pagePort = server.address().port;
  origin = `https://127.0.0.1:${pagePort}`;
  kovrad = await startKovrad(kovradPath, { args: ['--allow-origin', origin] });
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync',
    '--disable-dev-shm-usage', `--user-data-dir=${path.join(dir, 'profile')}`,
    // The page's certificate is the test's own; its address is taken for one of the internet.
    '--ignore-certificate-errors', `--ip-address-space-overrides=127.0.0.1:${pagePort}=public`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
});

after(async () => {
  if (browser) await browser.close();
  if (kovrad) await kovrad.stop();
  if (server) server.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

async function journaled(key) {
  const res = await fetch(`${kovrad.url}v1/documents/${key}`);
  return res.status;
}

async function printFromPage(key) {
  const page = await browser.newPage();
  try {
    await page.goto(`${origin}/`, { waitUntil: 'load' });
    const result = await page.evaluate((url, k) => window.sendText(url, k), `${kovrad.url}v1/printers/sim/text`, key);
    return { result, permission: await page.evaluate(() => window.permission()) };
  } finally {
    await page.close();
  }
}

test('without the loopback permission the page cannot reach kovrad: nothing is sent', async () => {
  const { result, permission } = await printFromPage('web-pos-denied');
  assert.equal(permission, 'denied');
  assert.match(result.error, /Failed to fetch/);
  assert.equal(await journaled('web-pos-denied'), 404);
});

test('with the permission for its origin the page prints through kovrad', async () => {
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.grantPermissions', { origin, permissions: ['loopbackNetwork'] });
  const { result, permission } = await printFromPage('web-pos-granted');
  assert.equal(permission, 'granted');
  assert.deepEqual(result, { status: 200 });
  assert.equal(await journaled('web-pos-granted'), 200);
});
