// How long the web console takes to show a virtual printer's tape: headless Chromium opens
// each URL given (a kovrad --sim) RUNS times and waits for the tape's last line, LAST; then
// prints a line and waits for it to appear. Prints one JSON object per URL.
//   node bench/console_tail.mjs RUNS LAST URL...
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// puppeteer-core as the console's tests have it (scripts/setup installs it there).
const here = path.dirname(new URL(import.meta.url).pathname);
const require = createRequire(path.join(here, '..', 'service', 'tests', 'console', 'package.json'));
const puppeteer = require('puppeteer-core');

const [runs, last, ...urls] = process.argv.slice(2);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrad-bench-chromium-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-dev-shm-usage', `--user-data-dir=${profile}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });

const shown = (page, text) => page.waitForFunction(
  (t) => document.querySelector('#tape')?.innerText.includes(t), { polling: 'mutation', timeout: 60000 }, text);

try {
  for (const url of urls) {
    const times = [];
    let page;
    for (let i = 0; i < Number(runs); i++) {
      if (page) await page.close();
      page = await browser.newPage();
      const t = performance.now();
      await page.goto(url, { waitUntil: 'domcontentloaded' });
      await shown(page, last);
      times.push(performance.now() - t);
    }
    // Still live: a line printed now appears.
    await page.waitForSelector('#live.on');
    const marker = `bench live ${Date.now()}`;
    const t = performance.now();
    const res = await fetch(new URL('v1/printers/sim/text', url), { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ lines: [marker] }) });
    if (!res.ok) throw new Error(`text: HTTP ${res.status}`);
    await shown(page, marker);
    const liveMs = performance.now() - t;
    const lines = await page.$eval('#tape', (n) => n.childElementCount);
    await page.close();
    times.sort((a, b) => a - b);
    console.log(JSON.stringify({ url, medianMs: times[times.length >> 1], times, liveMs, lines }));
  }
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
