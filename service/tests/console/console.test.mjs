// The console in a real browser: Debian's Chromium, headless, driven by puppeteer-core, against
// `kovrad --sim` on a port of its own. Each test does what a person at the till does and looks
// at what the page shows; any JavaScript error in the page fails the run.
//
// The page speaks the language the browser asks for; the tests that read its words pin it.
//
//   KOVRAD=build/linux/kovrad node --test service/tests/console/
//   CONSOLE_SCREENSHOTS=docs ...   also refreshes console.png (Ukrainian) and console-en.png
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

import { startKovrad } from './kovrad.mjs';

const kovradPath = process.env.KOVRAD;
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const screenshots = process.env.CONSOLE_SCREENSHOTS;

let service;
let browser;
let page;
let profile;
const pageErrors = [];

before(async () => {
  assert.ok(kovradPath, 'set KOVRAD to the kovrad binary');
  service = await startKovrad(kovradPath);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrad-console-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage',  // containers often have a small /dev/shm
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  page = await browser.newPage();
  await speak(page, 'en-US,en');
  page.on('pageerror', (err) => pageErrors.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    // Refused requests (a 4xx the test asked for) are the network's log, not the script's.
    if (msg.type() === 'error' && !/^Failed to load resource/.test(msg.text())) {
      pageErrors.push(`console.error: ${msg.text()}`);
    }
  });
  page.setDefaultTimeout(20000);
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(service.url, { waitUntil: 'load' });
});

after(async () => {
  if (browser) await browser.close();
  if (service) await service.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

afterEach(() => {
  assert.deepEqual(pageErrors.splice(0), [], 'JavaScript errors in the console');
});

// ---------------------------------------------------------------- what the page shows

// The browser's languages as its settings give them (navigator.languages, Accept-Language).
async function speak(p, languages) {
  const cdp = await p.createCDPSession();
  await cdp.send('Emulation.setUserAgentOverride', { userAgent: await browser.userAgent(), acceptLanguage: languages });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitText(selector, text) {
  await page.waitForFunction(
    (sel, t) => [...document.querySelectorAll(sel)].some((n) => n.textContent.includes(t)),
    {}, selector, text);
}

const tape = () => page.$eval('#tape', (n) => n.innerText);
const count = (text, what) => text.split(what).length - 1;

async function tab(name) {
  await page.click(`#form-tabs button[data-form="${name}"]`);
}

// Submits a form and waits for kovrad's answer in the response panel.
async function submit(form) {
  const before = await page.$eval('#response-key', (n) => n.textContent).catch(() => '');
  await page.click(`#form-${form} button[type=submit]`);
  return answer(before);
}

async function answer(previousKey) {
  await page.waitForFunction((prev) => {
    const badge = document.querySelector('#response-state');
    const key = document.querySelector('#response-key').textContent;
    return badge.textContent && badge.textContent !== 'sending' && (prev === null || key !== prev);
  }, {}, previousKey);
  return page.evaluate(() => ({
    state: document.querySelector('#response-state').textContent,
    key: document.querySelector('#response-key').textContent,
    advice: document.querySelector('#response-advice').hidden ? '' : document.querySelector('#response-advice').textContent,
    body: JSON.parse(document.querySelector('#response-body').textContent || 'null'),
  }));
}

// The newest journal entry, once it has a final state.
async function newestEntry(key) {
  await page.waitForFunction((k) => {
    const e = document.querySelector('#journal li.entry');
    return e && e.dataset.key === k && !e.classList.contains('printing');
  }, {}, key);
  return page.$eval('#journal li.entry', (e) => ({
    key: e.dataset.key,
    state: e.querySelector('.badge').textContent,
    kind: e.querySelector('.entry-kind').textContent,
    message: e.querySelector('.entry-message')?.textContent || '',
    advice: e.querySelector('.entry-advice')?.textContent || '',
  }));
}

async function control(line) {
  await page.$eval('#control-line', (n) => { n.value = ''; });
  await page.type('#control-line', line);
  await page.click('#control-form button[type=submit]');
  await waitText('#control-reply', `${line} →`);
}

async function journalKeys() {
  return page.$$eval('#journal li.entry', (list) => list.map((e) => e.dataset.key));
}

// ---------------------------------------------------------------- the tests

test('the console shows the printer ready, and a refresh asks it for shift and cash', async () => {
  await page.waitForSelector('#printer-rows tr[data-printer="sim"] .badge.ready');
  await waitText('#printer-rows tr[data-printer="sim"] .serial', 'KV5T-');
  await page.click('#refresh-printers');
  await waitText('#printer-rows tr[data-printer="sim"] .cash', '0.00');
  const shift = await page.$eval('#printer-rows tr[data-printer="sim"] .shift', (n) => n.textContent);
  assert.match(shift, /^(open|closed)$/);
  await page.waitForSelector('#live.on');
});

test('the sample sale prints and its lines appear on the live tape', async () => {
  const r = await submit('sale');
  assert.equal(r.state, 'done');
  assert.equal(r.body.result, 0);
  assert.match(r.key, /^console-receipt-/);
  for (const line of ['ЧЕК ПРОДАЖУ', 'КАСИР: Олена Коваль', 'Молоко 2,5% 900 г', 'СУМА']) {
    await waitText('#tape', line);
  }
  await waitText('#tape', '323.30');
  const entry = await newestEntry(r.key);
  assert.deepEqual([entry.state, entry.kind], ['done', 'receipt']);

  // Opening the entry shows what was sent under its key.
  await page.click('#journal li.entry');
  await waitText('#journal li.entry .entry-sent', 'Олена Коваль');
  const sent = JSON.parse(await page.$eval('#journal li.entry .entry-sent', (n) => n.textContent));
  assert.equal(sent.items.length, 4);
  assert.equal(sent.items[2].quantity, 350);
});

test('a done receipt\'s journal entry prints its copy, journaled as a copy', async () => {
  const sale = await page.$eval('#journal li.entry', (e) => e.dataset.key);
  await page.click('#journal li.entry .entry-copy');
  await waitText('#tape', 'КОПIЯ');
  // The sale's key, on lines of its own where it is long.
  await page.waitForFunction((k) => document.querySelector('#tape').innerText.includes(k), {},
    `КЛЮЧ\n${sale.slice(0, 30)}`);
  await waitText('#tape', 'НЕ Є ФIСКАЛЬНИМ ЧЕКОМ');
  await page.waitForFunction(() => document.querySelector('#journal li.entry .entry-kind')?.textContent === 'copy');
  // A copy has no copy of its own; the sale below it still has its button.
  assert.equal(await page.$('#journal li.entry:first-child .entry-copy'), null);
  assert.ok(await page.$(`#journal li.entry[data-key="${sale}"] .entry-copy`));
});

test('retry resends the same key: the stored outcome comes back and nothing prints again', async () => {
  const first = await page.$eval('#response-key', (n) => n.textContent);
  const receipts = count(await tape(), 'ЧЕК ПРОДАЖУ');
  await page.click('#retry');
  await page.waitForFunction(() => document.querySelector('#response-state').textContent.includes('replayed'));
  const r = await answer(null);
  assert.equal(r.key, first);
  assert.equal(r.body.replayed, true);
  await sleep(500);
  assert.equal(count(await tape(), 'ЧЕК ПРОДАЖУ'), receipts);
});

test('with the paper out the next receipt is refused with the printer\'s message, and prints once it is back', async () => {
  await page.click('#switch-paper');
  await waitText('#control-reply', 'paper-out →');
  await page.waitForSelector('#switch-paper[aria-pressed="true"]');
  const before = await tape();

  const r = await submit('sale');
  assert.equal(r.state, 'failed');
  assert.equal(r.body.result, 200);
  assert.match(r.advice, /Немає пап/);
  const entry = await newestEntry(r.key);
  assert.equal(entry.state, 'failed');
  assert.match(entry.message, /Немає пап/);
  assert.equal(count(await tape(), 'ЧЕК ПРОДАЖУ'), count(before, 'ЧЕК ПРОДАЖУ'));

  await page.click('#switch-paper');
  await waitText('#control-reply', 'paper-in →');
  await page.waitForSelector('#switch-paper[aria-pressed="false"]');
  assert.equal((await submit('sale')).state, 'done');
  await page.waitForFunction((n) => document.querySelector('#tape').innerText.split('ЧЕК ПРОДАЖУ').length - 1 > n,
    {}, count(before, 'ЧЕК ПРОДАЖУ'));
});

test('noise on the line costs nothing: the next receipt prints', async () => {
  const receipts = count(await tape(), 'ЧЕК ПРОДАЖУ');
  await page.click('#noise');
  await waitText('#control-reply', 'emit 16 16 41');
  assert.doesNotMatch(await page.$eval('#control-reply', (n) => n.textContent), /error/);
  assert.equal((await submit('sale')).state, 'done');
  await page.waitForFunction((n) => document.querySelector('#tape').innerText.split('ЧЕК ПРОДАЖУ').length - 1 > n,
    {}, receipts);
});

test('a document lost on the line is unknown, then settled once the printer answers: the journal says how', async () => {
  await control('noreply:1@cmd=13');
  const r = await submit('sale');
  assert.equal(r.state, 'unknown');
  assert.equal(r.body.result, 103);
  assert.match(r.advice, /paper tape/);
  // Once the printer answers again kovrad settles it: the receipt left open was annulled.
  await newestEntry(r.key);
  await page.waitForFunction(() => {
    const e = document.querySelector('#journal li.entry');
    if (e && e.querySelector('.entry-settled')) return true;
    document.querySelector('#refresh-journal').click();
    return false;
  }, { polling: 200 });
  const entry = await newestEntry(r.key);
  assert.equal(entry.state, 'failed');
  assert.equal(entry.message, 'annulled by the printer');
  assert.match(await page.$eval('#journal li.entry .entry-settled', (e) => e.textContent),
    /^Settled .*: the printer annulled it$/);
  await control('clear-faults');
});

test('the table and the JSON are one receipt; a bad cell is caught before anything is sent', async () => {
  await tab('sale');
  const keys = await journalKeys();
  const first = '#form-sale tr.item:first-child';
  await page.$eval(`${first} [name=price]`, (n) => { n.value = ''; });
  await page.type(`${first} [name=price]`, '0,29');
  await page.$eval(`${first} [name=quantity]`, (n) => { n.value = ''; });
  await page.type(`${first} [name=quantity]`, '2');
  await page.click('#form-sale .editor-mode button:nth-child(2)');
  const doc = JSON.parse(await page.$eval('#form-sale textarea.json', (n) => n.value));
  assert.deepEqual([doc.items[0].price, doc.items[0].quantity], [29, 2000]);
  assert.deepEqual(doc.items[1].discounts, [{ name: 'Акція тижня', amount: -500 }]);

  // Back to the table after an edit of the JSON.
  await page.$eval('#form-sale textarea.json', (n) => {
    const d = JSON.parse(n.value);
    d.items[0].price = 12345;
    n.value = JSON.stringify(d);
  });
  await page.click('#form-sale .editor-mode button:nth-child(1)');
  assert.equal(await page.$eval(`${first} [name=price]`, (n) => n.value), '123.45');

  await page.$eval(`${first} [name=price]`, (n) => { n.value = 'дорого'; });
  await page.click('#form-sale button[type=submit]');
  await waitText('#form-sale .editor-error', 'item 1: the price');
  await sleep(400);
  assert.deepEqual(await journalKeys(), keys);
  await page.click('#form-sale [data-action=reset-receipt]');
  assert.equal(await page.$eval(`${first} [name=price]`, (n) => n.value), '24.50');
});

test('the driver\'s XML pasted in the editor goes as XML', async () => {
  await tab('sale');
  const xml = fs.readFileSync(new URL('../../../examples/sale.xml', import.meta.url), 'utf8');
  const receipts = count(await tape(), 'ЧЕК ПРОДАЖУ');
  await page.click('#form-sale .editor-mode button:nth-child(2)');
  await page.$eval('#form-sale textarea.json', (n, text) => { n.value = text; }, xml);
  const r = await submit('sale');
  assert.equal(r.state, 'done', JSON.stringify(r.body));
  await page.waitForFunction((n) => document.querySelector('#tape').innerText.split('ЧЕК ПРОДАЖУ').length - 1 > n,
    {}, receipts);
  await page.click('#form-sale [data-action=reset-receipt]');
  await page.click('#form-sale .editor-mode button:nth-child(1)');
});

test('cash, return, text, display and drawer forms reach the printer', async () => {
  await tab('cash');
  assert.equal((await submit('cash')).state, 'done');
  await waitText('#tape', 'СЛУЖБОВЕ ВНЕСЕННЯ');

  await tab('return');
  const ret = await submit('return');
  assert.equal(ret.state, 'done', JSON.stringify(ret.body));
  await waitText('#tape', 'ЧЕК ПОВЕРНЕННЯ');

  await tab('text');
  assert.equal((await submit('text')).state, 'done');
  await waitText('#tape', 'НЕФІСКАЛЬНИЙ ДОКУМЕНТ');
  await waitText('#tape', 'Дякуємо за покупку!');

  await tab('display');
  assert.equal((await submit('display')).state, 'done');
  await waitText('#display-0', 'Разом до сплати:');
  await waitText('#display-1', '323.30 грн');

  await tab('drawer');
  assert.equal((await submit('drawer')).state, 'done');
  await page.waitForSelector('#drawer.open');
});

test('a Z report asks first, and prints only once confirmed', async () => {
  await tab('reports');
  await page.click('#form-reports input[value=z]');
  const keys = await journalKeys();
  await page.click('#form-reports button[type=submit]');
  await page.waitForSelector('#confirm[open]');
  await page.click('#confirm-cancel');
  await page.waitForSelector('#confirm:not([open])');
  await sleep(400);
  assert.deepEqual(await journalKeys(), keys);
  assert.equal(count(await tape(), 'Z-ЗВІТ'), 0);

  const previous = await page.$eval('#response-key', (n) => n.textContent);
  await page.click('#form-reports button[type=submit]');
  await page.waitForSelector('#confirm[open]');
  await page.click('#confirm-ok');
  const r = await answer(previous);
  assert.equal(r.state, 'done');
  assert.equal(r.body.result, 0);
  await waitText('#tape', 'Z-ЗВІТ');
  assert.equal((await newestEntry(r.key)).state, 'done');
});

// Runs fn with a page of its own on a kovrad of its own (an origin of its own too, so nothing
// the console stored elsewhere applies); JavaScript errors there fail the test. The browser
// asks for `languages`, English unless said.
async function withOwnKovrad(options, fn) {
  const own = await startKovrad(kovradPath, options);
  const other = await browser.newPage();
  const errors = [];
  other.on('pageerror', (err) => errors.push(err.message));
  try {
    await speak(other, options.languages || 'en-US,en');
    await other.setViewport({ width: 1280, height: 800 });
    await other.goto(own.url, { waitUntil: 'load' });
    await fn(other);
    assert.deepEqual(errors, []);
  } finally {
    await other.close();
    await own.stop();
  }
}

test('a printer switched off is starting with its message; the power switch brings it up', async () => {
  await withOwnKovrad({ simArgs: ['--fault=power-off'], ready: false }, async (other) => {
    await other.waitForSelector('#printer-rows tr[data-printer="sim"] .badge.starting');
    await other.waitForFunction(() => /Немає зв/.test(document.querySelector('#printer-rows .pmessage')?.textContent));
    await other.click('#form-sale button[type=submit]');
    await other.waitForFunction(() => document.querySelector('#response-http').textContent === 'HTTP 503');
    assert.match(await other.$eval('#response-advice', (n) => n.textContent), /not ready/);

    await other.waitForSelector('#switch-power[aria-pressed="true"]');
    await other.click('#switch-power');
    await other.waitForSelector('#printer-rows tr[data-printer="sim"] .badge.ready', { timeout: 30000 });
    await other.click('#form-sale button[type=submit]');
    await other.waitForFunction(() => document.querySelector('#response-state').textContent === 'done');
    await other.waitForFunction(() => document.querySelector('#tape').innerText.includes('ЧЕК ПРОДАЖУ'));
  });
});

test('the printers and the journal follow what the tills do, without a Refresh', async () => {
  await withOwnKovrad({ args: ['--status-interval', '2'] }, async (other) => {
    const own = new URL(other.url());
    await other.waitForSelector('#printer-rows tr[data-printer="sim"] .badge.ready');
    await other.waitForSelector('#journal li.muted');
    // Not a click in the page: a sale from another program, as a till's.
    const res = await fetch(new URL('/v1/printers/sim/receipt', own), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Idempotency-Key': 'till-from-curl-1' },
      body: JSON.stringify({ items: [{ name: 'Хлiб', price: 2450, quantity: 1000 }] }),
    });
    assert.equal(res.status, 200);
    await other.waitForSelector('#journal li.entry.done[data-key="till-from-curl-1"]');

    const control = (line) => fetch(new URL('/v1/printers/sim/sim/control', own), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ line }),
    });
    assert.equal((await control('power-off')).status, 200);
    // Within one interval and the driver's time-out.
    await other.waitForSelector('#printer-rows tr[data-printer="sim"] .badge.offline', { timeout: 10000 });
    assert.match(await other.$eval('#printer-rows tr[data-printer="sim"] .pmessage', (n) => n.textContent), /\S/);
    assert.equal((await control('power-on')).status, 200);
    await other.waitForSelector('#printer-rows tr[data-printer="sim"] .badge.ready', { timeout: 15000 });
  });
});

test('behind a token the console asks for it, and then shows everything live', async () => {
  await withOwnKovrad({ token: 'till-7f3a9c51e2d04b88' }, async (other) => {
    await other.waitForSelector('#token-form:not([hidden])');
    await other.type('#token', 'wrong');
    await other.click('#token-form button');
    await other.waitForFunction(() => document.querySelector('#connection').textContent.includes('refused'));

    await other.$eval('#token', (n) => { n.value = ''; });
    await other.type('#token', 'till-7f3a9c51e2d04b88');
    await other.click('#token-form button');
    await other.waitForSelector('#printer-rows tr[data-printer="sim"] .badge.ready');
    await other.waitForSelector('#live.on');  // the event stream carries the token too
    await other.click('#form-tabs button[data-form="display"]');
    await other.click('#form-display button[type=submit]');
    await other.waitForFunction(() => document.querySelector('#display-0').textContent.includes('Разом до сплати:'));
  });
});

test('usable at 1280x800 and at a phone\'s width', async () => {
  const columns = await page.$$eval('.column', (cols) => cols.map((c) => Math.round(c.getBoundingClientRect().left)));
  assert.equal(new Set(columns).size, 3, 'three columns side by side on a desk');
  const tapeBox = await page.$eval('#tape', (n) => n.getBoundingClientRect().bottom);
  assert.ok(tapeBox <= 800, 'the tape is in view without scrolling the page');

  await page.setViewport({ width: 390, height: 844 });
  await sleep(200);
  const width = await page.evaluate(() => document.scrollingElement.scrollWidth);
  assert.ok(width <= 390, `nothing wider than the phone (page is ${width}px)`);
  const stacked = await page.$$eval('.column', (cols) => cols.map((c) => Math.round(c.getBoundingClientRect().left)));
  assert.equal(new Set(stacked).size, 1, 'one column on a phone');
  await page.setViewport({ width: 1280, height: 800 });
});

// ---------------------------------------------------------------- forms from the table of kinds

// A page whose GET /v1/kinds is kovrad's own answer changed by edit(kinds), and whose POSTs to
// the paths of `fake` are answered here and recorded, never reaching kovrad.
async function pageWithKinds(edit, fake) {
  const p = await browser.newPage();
  await speak(p, 'en-US,en');
  const errors = [];
  const posts = [];
  p.on('pageerror', (err) => errors.push(err.message));
  await p.setRequestInterception(true);
  p.on('request', async (req) => {
    const url = new URL(req.url());
    if (url.pathname === '/v1/kinds') {
      const table = await (await fetch(req.url())).json();
      edit(table.kinds);
      return req.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(table) });
    }
    const kind = fake[url.pathname];
    if (kind && req.method() === 'POST') {
      const headers = req.headers();
      posts.push({ path: url.pathname, key: headers['idempotency-key'], type: headers['content-type'] || '',
        body: req.postData() });
      return req.respond({ status: 200, contentType: 'application/json', body: JSON.stringify({
        key: headers['idempotency-key'], printer: 'sim', kind, state: 'done', result: 0, message: '', replayed: false }) });
    }
    return req.continue();
  });
  await p.setViewport({ width: 1280, height: 800 });
  await p.goto(service.url, { waitUntil: 'load' });
  return { page: p, posts, errors };
}

test('a kind added to the table gets its form, its limits and its request; the receipt editor takes its limits from the schema', async () => {
  const label = {
    kind: 'label', path: 'label', title: 'Shelf label', fiscal: false, body: true,
    schema: { type: 'object', additionalProperties: false, required: ['copies', 'lines'], properties: {
      copies: { title: 'Copies', type: 'integer', minimum: 1, maximum: 5, default: 2 },
      caption: { title: 'Caption', type: 'string', maxLength: 12 },
      bold: { title: 'Bold', type: 'boolean', default: true },
      lines: { title: 'Lines', type: 'array', maxItems: 10, items: { type: 'string', maxLength: 8 } },
    } },
  };
  const reportY = { kind: 'report-y', path: 'reports/y', title: 'Y report', fiscal: true, body: false, schema: null };
  const { page: p, posts, errors } = await pageWithKinds((kinds) => {
    kinds.push(label, reportY);
    kinds.find((k) => k.kind === 'receipt').schema.properties.items.items.properties.price.maximum = 10000;
  }, { '/v1/printers/sim/label': 'label', '/v1/printers/sim/reports/y': 'report-y', '/v1/printers/sim/receipt': 'receipt' });
  try {
    await p.waitForSelector('#form-tabs button[data-form="label"]');
    assert.equal(await p.$eval('#form-tabs button[data-form="label"]', (n) => n.textContent), 'Shelf label');
    await p.click('#form-tabs button[data-form="label"]');
    const attrs = await p.$eval('#form-label', (f) => ({
      copies: [f.elements.copies.value, f.elements.copies.min, f.elements.copies.max, f.elements.copies.required],
      caption: f.elements.caption.maxLength,
      bold: f.elements.bold.checked,
    }));
    assert.deepEqual(attrs, { copies: ['2', '1', '5', true], caption: 12, bold: true });
    await p.type('#form-label [name=caption]', 'Ціна');
    await p.type('#form-label [name=lines]', 'задовгий рядок');
    await p.click('#form-label button[type=submit]');
    await p.waitForFunction(() => document.querySelector('#response-body').textContent.includes('at most 8 characters'));
    assert.equal(posts.length, 0, 'nothing sent with a line over the limit');

    await p.$eval('#form-label [name=lines]', (n) => { n.value = 'Хліб\n24.50\n'; });
    await p.click('#form-label button[type=submit]');
    await p.waitForFunction(() => document.querySelector('#response-state').textContent === 'done');
    assert.equal(posts.length, 1);
    assert.match(posts[0].key, /^console-label-[0-9a-z]+-[0-9a-z]{8}$/);
    assert.match(posts[0].type, /^application\/json/);
    assert.deepEqual(JSON.parse(posts[0].body), { copies: 2, caption: 'Ціна', bold: true, lines: ['Хліб', '24.50'] });

    // A fiscal kind without a body: a choice among the reports, sent with a key and nothing else.
    await p.click('#form-tabs button[data-form="reports"]');
    await p.click('#form-reports input[value=y]');
    await p.click('#form-reports button[type=submit]');
    await p.waitForFunction(() => document.querySelector('#response-key').textContent.startsWith('console-report-y-'));
    await p.waitForFunction(() => document.querySelector('#response-state').textContent === 'done');
    assert.equal(posts[1].path, '/v1/printers/sim/reports/y');
    assert.match(posts[1].key, /^console-report-y-/);
    assert.equal(posts[1].body, undefined);

    // The sample's cheese costs 420.00: over the price limit of this table.
    await p.click('#form-tabs button[data-form="sale"]');
    await p.click('#form-sale button[type=submit]');
    await p.waitForFunction(() => document.querySelector('#form-sale .editor-error').textContent.includes('item 3: the price is from 0.00 to 100.00'));
    assert.equal(posts.length, 2);
  } finally {
    await p.close();
  }
  assert.deepEqual(errors, []);
});

test('the forms take their limits from kovrad\'s table', async () => {
  await tab('display');
  assert.deepEqual(await page.$$eval('#form-display input', (list) => list.map((n) => n.maxLength)), [20, 20]);
  assert.match(await page.$eval('#form-display', (n) => n.textContent), /shows 20 characters per line/);
  assert.equal(await page.$eval('#form-sale [name=operator]', (n) => n.maxLength), 64);
  await tab('reports');
  await page.click('#form-reports input[value=numbers]');
  assert.deepEqual(await page.$eval('#form-reports [name=last]', (n) => [n.min, n.max]), ['1', '65535']);
  await page.click('#form-reports input[value=x]');
});

// ---------------------------------------------------------------- a long tape

const tapeLine = (n) => `Рядок ${String(n).padStart(7, '0')}`;

// A tape of `count` lines of 43 bytes, as a week of tests leaves it.
function writeTape(simDir, count) {
  fs.mkdirSync(path.join(simDir, 'sim'), { recursive: true });
  const fd = fs.openSync(path.join(simDir, 'sim', 'tape.txt'), 'w');
  for (let start = 0; start < count; start += 10000) {
    const part = [];
    for (let n = start; n < Math.min(count, start + 10000); n++) part.push(`${tapeLine(n).padEnd(37, ' ')}\n`);
    fs.writeSync(fd, part.join(''));
  }
  fs.closeSync(fd);
}

test('a 43 MB tape shows its tail, stays live, and gives its older lines when scrolled back', async () => {
  const lines = 1000000;
  await withOwnKovrad({ prepare: (simDir) => writeTape(simDir, lines) }, async (other) => {
    const shows = (text) => other.waitForFunction((t) => document.querySelector('#tape').innerText.includes(t), {}, text);
    await shows(tapeLine(lines - 1));
    await other.waitForSelector('#live.on');
    const shown = await other.$eval('#tape', (n) => n.childElementCount);
    assert.ok(shown > 100 && shown <= 5000, `${shown} lines shown`);
    assert.ok(!(await other.$eval('#tape', (n) => n.innerText.includes('Рядок 0000000'))));

    // New lines still come.
    await other.click('#form-tabs button[data-form="text"]');
    await other.$eval('#form-text [name=lines]', (n) => { n.value = 'Still live after 43 MB'; });
    await other.click('#form-text button[type=submit]');
    await shows('Still live after 43 MB');

    // Scrolled to the top, the lines before come in above, and what was in view stays put.
    const first = await other.$eval('#tape', (n) => ({ text: n.firstElementChild.textContent, count: n.childElementCount }));
    await other.$eval('#tape', (n) => { n.scrollTop = 0; });
    await other.waitForFunction((c) => document.querySelector('#tape').childElementCount > c, {}, first.count);
    const after = await other.$eval('#tape', (n, text) => {
      const lines = [...n.children];
      const was = lines.findIndex((l) => l.textContent === text);
      return { was, before: lines[was - 1].textContent, top: lines[was].getBoundingClientRect().top - n.getBoundingClientRect().top };
    }, first.text);
    assert.ok(after.was > 0);
    const n = Number(/Рядок (\d+)/.exec(first.text)[1]);
    assert.equal(after.before.trim(), tapeLine(n - 1));
    assert.ok(Math.abs(after.top) < 40, `the line that was first is still in view (${after.top}px)`);
  });
});

// ---------------------------------------------------------------- the console's language

test('the Ukrainian and English tables have the same keys and fill in the same values', async () => {
  const { default: en } = await import('../../web/lang-en.js');
  const { default: uk } = await import('../../web/lang-uk.js');
  assert.deepEqual(Object.keys(uk).sort(), Object.keys(en).sort());
  const names = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const [key, text] of Object.entries(en)) {
    if (typeof text === 'string' && typeof uk[key] === 'string') assert.deepEqual(names(uk[key]), names(text), key);
  }
});

test('the browser\'s language chooses the console\'s at first: the first one it has, else Ukrainian', async () => {
  const own = await startKovrad(kovradPath);
  try {
    for (const [languages, want] of [
      ['uk-UA,uk,en-US,en', 'uk'], ['uk', 'uk'], ['en-GB,en', 'en'], ['en-US,en,uk', 'en'],
      ['de-DE,de,en', 'en'], ['ru-RU,ru', 'uk'], ['pl-PL', 'uk'],
    ]) {
      const p = await browser.newPage();
      try {
        await speak(p, languages);
        await p.goto(own.url, { waitUntil: 'load' });
        await p.waitForFunction(() => document.querySelector('#printers-title').textContent !== '');
        const said = await p.evaluate(() => [document.documentElement.lang, document.querySelector('#printers-title').textContent]);
        assert.deepEqual(said, [want, want === 'uk' ? 'Принтери' : 'Printers'], languages);
      } finally {
        await p.close();
      }
    }
  } finally {
    await own.stop();
  }
});

// What the console says in its own words (texts, titles, labels, placeholders) that matches
// `pattern` and is not in `allowed`: what kovrad, the printer or the tape say is left out.
function foreignWords(p, pattern, allowed = []) {
  const skip = '#tape, pre, code, .pid, .port, .serial, .pmessage, .entry-key, .entry-message, .entry-copy-said, .entry-time, '
    + '#control-reply, .display-line, .printer-name, .cash, #response-http, select[name=tax], [data-lang]';
  return p.evaluate((source, allow, skipped) => {
    const re = new RegExp(source, 'g');
    const found = new Set();
    const check = (text, where) => {
      for (const word of text.match(re) || []) if (!allow.includes(word)) found.add(`${where}: ${text.trim()}`);
    };
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.parentElement.closest(skipped)) check(n.textContent, n.parentElement.tagName.toLowerCase());
    }
    for (const node of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
      if (node.closest(skipped)) continue;
      for (const attr of ['title', 'aria-label', 'placeholder']) {
        if (node.hasAttribute(attr)) check(node.getAttribute(attr), attr);
      }
    }
    check(document.title, 'title');
    return [...found];
  }, pattern.source, allowed, skip);
}

test('the switch says everything again at once, keeps what is typed, and is kept for the next visit; a picture of each language', async () => {
  await withOwnKovrad({ languages: 'uk-UA,uk' }, async (other) => {
    const words = (sel) => other.$eval(sel, (n) => n.textContent);
    await other.waitForSelector('#printer-rows tr[data-printer="sim"] .badge.ready');
    await other.waitForSelector('#live.on');
    await other.click('#form-tabs button[data-form="display"]');
    await other.click('#form-display button[type=submit]');
    await other.waitForFunction(() => document.querySelector('#display-0').textContent.includes('Разом до сплати:'));
    await other.click('#form-tabs button[data-form="sale"]');
    await other.click('#form-sale button[type=submit]');
    await other.waitForFunction(() => document.querySelector('#response-state').textContent === 'виконано');
    await other.waitForFunction(() => document.querySelector('#tape').innerText.includes('323.30'));
    await other.waitForFunction(() => document.querySelector('#journal li.entry .entry-kind')?.textContent === 'продаж');
    assert.equal(await words('#display-label'), 'Дисплей покупця');
    assert.deepEqual(await foreignWords(other, /[A-Za-z]{2,}/g,
      ['kovrad', 'JSON', 'XML', 'HTTP', 'GET', 'NAK', 'Idempotency', 'Key', 'FiscalDocument', 'application', 'xml', 'error', 'cmd']), []);

    // The picture a till opens on: the printers and the sale at the top, the tape at its end.
    const picture = async (name) => {
      if (!screenshots) return;
      await sleep(1300);  // the new lines' highlight fades, the answer's smooth scroll ends
      await other.$eval('#tape', (n) => { n.scrollTop = n.scrollHeight; });
      await other.$eval('#column-printers', (n) => { n.scrollTop = 0; });
      await sleep(100);
      await other.screenshot({ path: path.join(screenshots, name) });
    };
    await picture('console.png');

    // What is typed stays through the change.
    await other.$eval('#form-sale [name=operator]', (n) => { n.value = 'Іван Петренко'; });
    await other.click('[data-lang="en"]');
    assert.deepEqual(await other.evaluate(() => [document.documentElement.lang, document.title,
      document.querySelector('#printers-title').textContent, document.querySelector('#response-state').textContent,
      document.querySelector('#form-tabs button[data-form="reports"]').textContent,
      document.querySelector('#form-sale button[type=submit]').textContent,
      document.querySelector('#form-sale [name=operator]').value,
      document.querySelector('[data-lang="en"]').getAttribute('aria-pressed')]),
    ['en', 'kovrad console', 'Printers', 'done', 'Reports', 'Print sale', 'Іван Петренко', 'true']);
    assert.equal(await words('#display-label'), 'Customer display');
    assert.deepEqual(await foreignWords(other, /[\u0400-\u04ff]+/g), []);
    await other.$eval('#form-sale [name=operator]', (n) => { n.value = 'Олена Коваль'; });
    await picture('console-en.png');

    // The choice outlasts a reload, and beats the browser's Ukrainian; and back.
    await other.reload({ waitUntil: 'load' });
    await other.waitForFunction(() => document.querySelector('#printers-title').textContent === 'Printers');
    await other.click('[data-lang="uk"]');
    await other.reload({ waitUntil: 'load' });
    await other.waitForFunction(() => document.querySelector('#printers-title').textContent === 'Принтери');
    assert.equal(await other.$eval('html', (n) => n.lang), 'uk');
    // The longer Ukrainian words still fit a phone.
    await other.setViewport({ width: 390, height: 844 });
    await sleep(200);
    const width = await other.evaluate(() => document.scrollingElement.scrollWidth);
    assert.ok(width <= 390, `nothing wider than the phone in Ukrainian (page is ${width}px)`);
  });
});

test('a real printer that is ready says it has no live tape, in either language, and prints', async () => {
  await withOwnKovrad({ real: true, printer: 'till' }, async (other) => {
    await other.waitForSelector('#printer-rows tr[data-printer="till"] .badge.ready');
    await other.waitForSelector('#sim-none:not([hidden])');
    const panel = () => other.evaluate(() => [document.querySelector('#sim-kind').textContent,
      document.querySelector('#live').textContent, document.querySelector('#sim-none').textContent,
      document.querySelector('#sim-body').hidden]);
    assert.deepEqual(await panel(),
      ['Printer', 'no live tape', 'No live tape for a real printer: what it prints is on its own paper.', true]);
    await other.click('[data-lang="uk"]');
    assert.deepEqual(await panel(), ['Принтер', 'стрічки наживо немає',
      'Для справжнього принтера стрічки наживо немає: те, що він друкує, — на його власному папері.', true]);
    await other.click('#form-tabs button[data-form="text"]');
    await other.click('#form-text button[type=submit]');
    await other.waitForFunction(() => document.querySelector('#response-state').textContent === 'виконано');
  });
});

test('a kovrad whose settings name no printer yet says in the console what to fill in', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrad-console-setup-'));
  const config = path.join(dir, 'kovrad.json');
  fs.writeFileSync(config, JSON.stringify({ logLevel: 1 }));
  const journal = path.join(dir, 'journal.db');
  const { execFileSync, spawn } = await import('node:child_process');
  execFileSync(path.resolve(kovradPath), ['--init-journal', '--journal', journal], { cwd: dir, stdio: 'ignore' });
  const child = spawn(path.resolve(kovradPath), ['--config', config, '--listen', '127.0.0.1:0', '--journal', journal],
    { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const p = await browser.newPage();
  try {
    await speak(p, 'en-US,en');
    let url = null;
    for (let i = 0; i < 200 && !url; i++) {
      url = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output)?.[1];
      if (!url) await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(url, output);
    await p.goto(`${url}/`, { waitUntil: 'load' });
    await p.waitForSelector('#printer-rows .setup');
    const text = await p.$eval('#printer-rows', (n) => n.innerText);
    assert.match(text, /kovrad has no printers\./);
    assert.ok(text.includes(`no printer configured: add one to "printers" in ${config}`), text);
  } finally {
    await p.close();
    child.kill('SIGTERM');
    await new Promise((r) => child.on('close', r));
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the journal pages back with the last entry shown as its cursor, and a refresh keeps the older pages', async () => {
  for (let i = 0; i < 60; i++) {
    const r = await fetch(`${service.url}v1/printers/sim/text`, { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Idempotency-Key': `page-${i}` },
      body: JSON.stringify({ lines: [`Page ${i}`] }) });
    assert.equal(r.status, 200);
  }
  await page.click('#refresh-journal');
  await page.waitForFunction(() => document.querySelectorAll('#journal li.entry').length === 50);
  const first = await journalKeys();
  assert.equal(first[0], 'page-59');
  const asked = [];
  const note = (req) => asked.push(req.url());
  page.on('request', note);
  await page.click('#journal li.more button');
  await page.waitForFunction(() => document.querySelectorAll('#journal li.entry').length > 50);
  page.off('request', note);
  assert.ok(asked.some((u) => u.includes('/documents?limit=50&before=page-10')), asked.join(' '));
  const all = await journalKeys();
  assert.equal(new Set(all).size, all.length, 'no entry twice');
  assert.deepEqual(all.slice(0, 50), first);
  assert.ok(all.includes('page-0'), 'the oldest of them reached');
  await page.click('#refresh-journal');
  await page.waitForFunction((n) => document.querySelectorAll('#journal li.entry').length === n, {}, all.length);
  assert.deepEqual(await journalKeys(), all);
});
