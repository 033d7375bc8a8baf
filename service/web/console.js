// kovrad console: printers, their journals, a form for every request, and the virtual printer
// live. Plain script, no build step, nothing from outside: tills are often offline.
'use strict';

(() => {
  const POLL_PRINTERS_MS = 2000;
  const POLL_JOURNAL_MS = 3000;
  const POLL_SIM_STATE_MS = 4000;
  const RECONNECT_MS = 1500;
  const TAPE_MAX_LINES = 5000;
  const DRAWER_OPEN_MS = 2500;

  const $ = (sel, root = document) => root.querySelector(sel);
  const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

  const ui = {
    selected: null,        // printer id
    printers: [],          // GET /v1/printers
    statuses: new Map(),   // id -> last GET .../status answer
    token: '',             // kept in this page only: a reload asks again
    last: null,            // the last document request, for the retry button
    journalLimit: 50,
    openEntries: new Set(),
    entryDetails: new Map(),
    sim: null,             // the live view of the selected virtual printer
  };

  // ---------------------------------------------------------------- small helpers

  function el(tag, attrs = {}, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
      else if (k in node && typeof v !== 'string') node[k] = v;
      else node.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children.flat()) {
      if (c !== null && c !== undefined) node.append(c);
    }
    return node;
  }

  // Money travels as integer kopiykas; the forms show hryvnias. Converted as text, never as a
  // binary fraction, so 0.29 stays 29.
  function formatMoney(kop) {
    if (typeof kop !== 'number' || !Number.isFinite(kop)) return '';
    const sign = kop < 0 ? '-' : '';
    const abs = Math.abs(Math.trunc(kop));
    return `${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, '0')}`;
  }
  function parseMoney(text) {
    const m = /^\s*(-?)(\d{1,10})(?:[.,](\d{0,2}))?\s*$/.exec(String(text));
    if (!m) return null;
    const kop = Number(m[2]) * 100 + Number((m[3] || '').padEnd(2, '0'));
    return m[1] ? -kop : kop;
  }
  function formatQuantity(q) {
    if (typeof q !== 'number' || !Number.isFinite(q)) return '';
    return `${Math.floor(q / 1000)}.${String(q % 1000).padStart(3, '0')}`;
  }
  function parseQuantity(text) {
    const m = /^\s*(\d{1,7})(?:[.,](\d{0,3}))?\s*$/.exec(String(text));
    if (!m) return null;
    return Number(m[1]) * 1000 + Number((m[2] || '').padEnd(3, '0'));
  }

  // A fresh idempotency key: 1 to 64 of A-Z a-z 0-9 _ - . :
  function newKey(kind) {
    const bytes = new Uint8Array(6);
    crypto.getRandomValues(bytes);
    const rand = Array.from(bytes, (b) => b.toString(36).padStart(2, '0')).join('').slice(0, 8);
    return `console-${kind}-${Date.now().toString(36)}-${rand}`;
  }

  function localTime(iso) {
    if (!iso) return '';
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return iso;
    const p = (n) => String(n).padStart(2, '0');
    const today = new Date();
    const time = `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
    if (d.toDateString() === today.toDateString()) return time;
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${time}`;
  }

  function isoDate(d) {
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
  }

  const pretty = (data, text) => (data !== undefined ? JSON.stringify(data, null, 2) : text);
  const printerPath = (id, rest = '') => `/v1/printers/${encodeURIComponent(id)}${rest}`;

  // ---------------------------------------------------------------- the API

  function authHeaders() {
    return ui.token ? { Authorization: `Bearer ${ui.token}` } : {};
  }

  // Answers {status, data, text}; status 0 when kovrad cannot be reached.
  async function api(method, path, { body, key, type, signal } = {}) {
    const headers = authHeaders();
    if (key) headers['Idempotency-Key'] = key;
    if (body !== undefined) headers['Content-Type'] = type || 'application/json';
    let res;
    try {
      res = await fetch(path, { method, headers, body, signal, cache: 'no-store' });
    } catch (err) {
      if (err.name === 'AbortError') throw err;
      setConnection(false, 'kovrad cannot be reached');
      return { status: 0, data: undefined, text: String(err.message || err) };
    }
    // A body cut off (kovrad stopped, the request aborted) reads as empty.
    const text = await res.text().catch(() => '');
    let data;
    try {
      data = text ? JSON.parse(text) : undefined;
    } catch {
      data = undefined;
    }
    if (res.status === 401) askToken();
    else setConnection(true);
    return { status: res.status, data, text };
  }

  function setConnection(up, why) {
    const node = $('#connection');
    node.classList.toggle('down', !up);
    node.textContent = up ? `connected to ${location.host}` : why;
  }

  function askToken() {
    const form = $('#token-form');
    form.hidden = false;
    setConnection(false, ui.token ? 'the token was refused' : 'kovrad asks for a token');
  }

  $('#token-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    ui.token = $('#token').value.trim();
    refreshPrinters();
    restartSim();
  });

  // ---------------------------------------------------------------- printers

  async function refreshPrinters() {
    const r = await api('GET', '/v1/printers');
    if (r.status !== 200 || !Array.isArray(r.data)) return;
    ui.printers = r.data;
    if (!ui.selected || !ui.printers.some((p) => p.id === ui.selected)) {
      const wanted = new URLSearchParams(location.hash.slice(1)).get('printer');
      const first = ui.printers.find((p) => p.id === wanted) || ui.printers[0];
      if (first) selectPrinter(first.id);
    }
    renderPrinters();
  }

  async function refreshStatus(id) {
    const r = await api('GET', printerPath(id, '/status'));
    if (r.data && typeof r.data === 'object') {
      ui.statuses.set(id, { ...r.data, http: r.status, askedAt: new Date() });
      renderPrinters();
    }
  }

  function renderPrinters() {
    const rows = ui.printers.map((p) => {
      const st = ui.statuses.get(p.id);
      const shift = st && st.result === 0
        ? (st.shift === 'expired' ? 'expired: Z due' : st.shift || (st.shiftOpen ? 'open' : 'closed')) : '';
      const cash = st && st.result === 0 ? formatMoney(st.cashInDrawer) : '';
      // Shift and cash are what the printer said when last asked; a document since may have
      // changed them.
      const asked = st ? `asked at ${localTime(st.askedAt.toISOString())}${st.stale ? '; printed since: Refresh asks again' : ''}` : '';
      const stale = st && st.stale ? ' stale' : '';
      const statusProblem = st && st.result !== undefined && st.result !== 0
        ? `status: ${st.result} ${st.message || ''}` : (st && st.error) || '';
      return el('tr', {
        class: `printer${p.id === ui.selected ? ' selected' : ''}`,
        'data-printer': p.id,
        onclick: () => selectPrinter(p.id),
      },
      el('td', {}, el('span', { class: 'pid', text: p.id }), el('span', { class: 'port', text: p.port || '' })),
      el('td', {},
        el('span', { class: `badge ${p.state}`, text: p.state }),
        p.message ? el('span', { class: 'pmessage', text: p.message }) : null,
        statusProblem ? el('span', { class: 'pmessage', text: statusProblem }) : null),
      el('td', { class: 'serial', text: p.serial || (st && st.serial) || '' }),
      el('td', { class: `shift${stale}${st && st.shift === 'expired' ? ' expired' : ''}`, text: shift, title: asked }),
      el('td', { class: `num cash${stale}`, text: cash, title: asked }));
    });
    const body = $('#printer-rows');
    if (rows.length) body.replaceChildren(...rows);
    else body.replaceChildren(el('tr', {}, el('td', { colspan: 5, class: 'muted', text: 'kovrad has no printers.' })));
  }

  $('#refresh-printers').addEventListener('click', async () => {
    await refreshPrinters();
    await Promise.all(ui.printers.filter((p) => p.state !== 'starting').map((p) => refreshStatus(p.id)));
  });

  function selectPrinter(id) {
    if (ui.selected === id) return;
    ui.selected = id;
    history.replaceState(null, '', `#printer=${encodeURIComponent(id)}`);
    $$('.printer-name').forEach((n) => { n.textContent = id; });
    ui.openEntries.clear();
    ui.entryDetails.clear();
    ui.journalLimit = 50;
    $('#journal').replaceChildren(el('li', { class: 'muted', text: 'Loading…' }));
    renderPrinters();
    refreshJournal();
    restartSim();
    const p = ui.printers.find((x) => x.id === id);
    if (p && p.state !== 'starting' && !ui.statuses.has(id)) refreshStatus(id);
  }

  // ---------------------------------------------------------------- requests

  const ADVICE = {
    unknown: 'The line to the printer failed while this document was printing: it may or may not ' +
      'be on paper. Look at the paper tape or ask the printer for its status before you print it ' +
      'again, with a new key. kovrad never prints this key again.',
    unknownShort: 'It may or may not be on paper: look at the paper tape or ask the printer for ' +
      'its status, and print it again only if it is not there, with a new key.',
    failed: 'The printer or the driver refused the document and nothing fiscal was completed. ' +
      'Mend the cause in the message, then send it again.',
  };

  function showResponse(req, r, pending) {
    $('#response').hidden = false;
    $('#response-key').textContent = req.key || '(none)';
    const http = $('#response-http');
    const badge = $('#response-state');
    const advice = $('#response-advice');
    const body = $('#response-body');
    $('#retry').disabled = !!pending;
    advice.hidden = true;
    advice.className = 'advice';
    if (pending) {
      http.textContent = `${req.method} ${req.path}`;
      badge.className = 'badge printing';
      badge.textContent = 'sending';
      body.textContent = '';
      return;
    }
    http.textContent = r.status ? `HTTP ${r.status}` : 'no answer';
    const d = r.data || {};
    let state = d.state || (r.status >= 200 && r.status < 300 ? 'done' : 'error');
    if (r.status >= 400 || r.status === 0) state = d.state === 'starting' ? 'starting' : 'error';
    badge.className = `badge ${state}`;
    badge.textContent = d.replayed ? `${state} (replayed)` : state;
    body.textContent = pretty(r.data, r.text);
    let text = '';
    if (state === 'unknown') text = ADVICE.unknown;
    else if (state === 'failed') text = `${d.message ? d.message + '. ' : ''}${ADVICE.failed}`;
    else if (r.status === 409) text = 'This key is still printing; wait for it and retry the same key to read its outcome.';
    else if (r.status === 503) text = `The printer is not ready${d.message ? ': ' + d.message : ''}. Nothing was printed; send again when it is ready.`;
    else if (r.status === 0) text = 'No answer from kovrad: retry the same key, it never prints twice.';
    if (text) {
      advice.textContent = text;
      advice.hidden = false;
      if (state === 'failed' || state === 'error') advice.classList.add('failed');
    }
  }

  async function send(req) {
    ui.last = req;
    const button = req.form ? $('button[type=submit]', req.form) : null;
    if (button) button.disabled = true;
    showResponse(req, null, true);
    // The journal shows the row as printing while the printer works.
    setTimeout(() => { if (req.printer === ui.selected) refreshJournal(); }, 250);
    let r;
    try {
      r = await api(req.method, req.path, { body: req.body, key: req.key, type: req.type });
    } finally {
      if (button) button.disabled = false;
    }
    if (ui.last === req) {
      showResponse(req, r, false);
      $('#response').scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    }
    if (req.printer === ui.selected) refreshJournal();
    const st = ui.statuses.get(req.printer);
    if (st && r.status === 200) st.stale = true;
    refreshPrinters();
    return r;
  }

  $('#retry').addEventListener('click', () => { if (ui.last) send(ui.last); });

  function documentRequest(form, kind, rest, body) {
    return {
      form, kind, printer: ui.selected, method: 'POST', path: printerPath(ui.selected, rest),
      body, key: newKey(kind),
    };
  }

  // Tabs
  $$('#form-tabs button').forEach((tab) => tab.addEventListener('click', () => {
    $$('#form-tabs button').forEach((t) => t.setAttribute('aria-selected', String(t === tab)));
    $$('form.request').forEach((f) => { f.hidden = f.dataset.form !== tab.dataset.form; });
  }));

  // ---------------------------------------------------------------- the receipt editor

  const TAXES = ['А', 'Б', 'В', 'Г', 'Д', 'Е'];
  const PAYMENT_TYPES = ['cash', 'card', 'credit', 'cheque'];

  function sampleReceipt() {
    return {
      operator: 'Олена Коваль',
      items: [
        { name: 'Хліб «Український»', price: 2450, quantity: 1000, tax: 0, code: 1001 },
        { name: 'Молоко 2,5% 900 г', price: 3890, quantity: 2000, tax: 0, code: 1002,
          discounts: [{ name: 'Акція тижня', amount: -500 }] },
        { name: 'Сир твердий «Звенигора», ваговий', price: 42000, quantity: 350, tax: 0, code: 1003 },
        { name: 'Вітамін С 500 мг, 20 табл.', price: 8900, quantity: 1000, tax: 1, code: 2001 },
      ],
      discounts: [{ name: 'Картка клієнта', amount: -1000 }],
      payments: [{ type: 1, amount: 20000 }, { type: 0, amount: 15000 }],
    };
  }

  function sampleReturn() {
    return {
      operator: 'Олена Коваль',
      items: [{ name: 'Молоко 2,5% 900 г', price: 3890, quantity: 1000, tax: 0, code: 1002 }],
      payments: [{ type: 0, amount: 3890 }],
    };
  }

  function sumDiscounts(list) {
    return Array.isArray(list) ? list.reduce((s, d) => s + (Number.isInteger(d.amount) ? d.amount : 0), 0) : 0;
  }

  // What the receipt comes to, as the printer reckons it (each line rounded to a kopiyka).
  function receiptDue(doc) {
    if (!doc || !Array.isArray(doc.items)) return null;
    let due = 0;
    for (const it of doc.items) {
      if (!Number.isInteger(it.price) || !Number.isInteger(it.quantity)) return null;
      due += Math.round((it.price * it.quantity) / 1000) + sumDiscounts(it.discounts);
    }
    return due + sumDiscounts(doc.discounts);
  }

  class ReceiptEditor {
    constructor(root, kind) {
      this.root = root;
      this.kind = kind;
      this.mode = 'table';
      this.doc = this.sample();
      this.error = el('div', { class: 'editor-error', role: 'alert' });
      this.tableButton = el('button', { type: 'button', 'aria-pressed': 'true', text: 'Table', onclick: () => this.setMode('table') });
      this.jsonButton = el('button', { type: 'button', 'aria-pressed': 'false', text: 'JSON', onclick: () => this.setMode('json') });
      this.view = el('div', { class: 'editor-view' });
      root.replaceChildren(el('div', { class: 'editor-mode' }, this.tableButton, this.jsonButton), this.view, this.error);
      this.render();
    }

    sample() { return this.kind === 'return' ? sampleReturn() : sampleReceipt(); }

    reset() {
      this.doc = this.sample();
      this.error.textContent = '';
      this.render();
    }

    setMode(mode) {
      if (mode === this.mode) return;
      if (mode === 'table') {
        let doc;
        try {
          doc = JSON.parse(this.textarea.value);
        } catch (err) {
          this.error.textContent = this.textarea.value.trimStart().startsWith('<')
            ? 'XML is sent as it stands; the table shows JSON receipts only.'
            : `Not JSON: ${err.message}`;
          return;
        }
        if (!doc || typeof doc !== 'object' || Array.isArray(doc)) {
          this.error.textContent = 'The receipt is a JSON object.';
          return;
        }
        this.doc = doc;
      } else if (!this.readTable()) {
        return;
      }
      this.error.textContent = '';
      this.mode = mode;
      this.tableButton.setAttribute('aria-pressed', String(mode === 'table'));
      this.jsonButton.setAttribute('aria-pressed', String(mode === 'json'));
      this.render();
    }

    render() {
      if (this.mode === 'json') {
        this.textarea = el('textarea', { class: 'json', spellcheck: 'false', 'aria-label': 'Receipt as JSON' });
        this.textarea.value = JSON.stringify(this.doc, null, 2);
        this.view.replaceChildren(this.textarea, el('p', { class: 'hint',
          text: 'The driver\'s own XML (<FiscalDocument ...>) may be pasted here instead: it goes as application/xml.' }));
        return;
      }
      const doc = this.doc;
      if (!Array.isArray(doc.items)) doc.items = [];
      if (!Array.isArray(doc.payments)) doc.payments = [];
      this.operator = el('input', { name: 'operator', value: doc.operator ?? '' });
      this.itemRows = el('tbody', {}, doc.items.map((it) => this.itemRow(it)));
      this.paymentRows = el('tbody', {}, doc.payments.map((p) => this.paymentRow(p)));
      this.total = el('div', { class: 'receipt-total' });
      const extras = [];
      const itemDiscounts = doc.items.filter((it) => Array.isArray(it.discounts) && it.discounts.length).length;
      if (itemDiscounts || (Array.isArray(doc.discounts) && doc.discounts.length)) {
        extras.push(el('p', { class: 'hint', text:
          `Discounts (${itemDiscounts} on items, ${(doc.discounts || []).length} on the receipt) are kept as they are; edit them as JSON.` }));
      }
      this.view.replaceChildren(
        el('label', { class: 'field' }, 'Operator', this.operator),
        el('table', { class: 'grid items' },
          el('thead', {}, el('tr', {},
            el('th', { class: 'w-name', text: 'Item' }), el('th', { class: 'num w-money', text: 'Price, ₴' }),
            el('th', { class: 'num w-qty', text: 'Qty' }), el('th', { class: 'w-tax', text: 'Tax' }), el('th', { class: 'w-remove' }))),
          this.itemRows),
        el('div', { class: 'actions' }, el('button', { type: 'button', text: 'Add item', onclick: () => {
          this.itemRows.append(this.itemRow({ name: '', price: 0, quantity: 1000, tax: 0 }));
        } })),
        ...extras,
        el('table', { class: 'grid payments' },
          el('thead', {}, el('tr', {}, el('th', { text: 'Payment' }), el('th', { class: 'num', text: 'Amount, ₴' }), el('th', { class: 'w-remove' }))),
          this.paymentRows),
        el('div', { class: 'actions' }, el('button', { type: 'button', text: 'Add payment', onclick: () => {
          this.paymentRows.append(this.paymentRow({ type: 0, amount: 0 }));
        } })),
        this.total);
      this.view.oninput = () => this.showTotal();
      this.showTotal();
    }

    itemRow(item) {
      const row = el('tr', { class: 'item' },
        el('td', {}, el('input', { name: 'name', value: item.name ?? '', 'aria-label': 'Item name' })),
        el('td', {}, el('input', { name: 'price', class: 'num', inputmode: 'decimal', value: formatMoney(item.price), 'aria-label': 'Price' })),
        el('td', {}, el('input', { name: 'quantity', class: 'num', inputmode: 'decimal', value: formatQuantity(item.quantity), 'aria-label': 'Quantity' })),
        el('td', {}, el('select', { name: 'tax', 'aria-label': 'Tax group' },
          TAXES.map((t, i) => el('option', { value: String(i), text: t, selected: i === item.tax })))),
        el('td', { class: 'remove' }, el('button', { type: 'button', class: 'remove', title: 'Remove the item', text: '×',
          onclick: () => { row.remove(); this.showTotal(); } })));
      row.source = item;
      return row;
    }

    paymentRow(pay) {
      const row = el('tr', { class: 'payment' },
        el('td', {}, el('select', { name: 'type', 'aria-label': 'Payment type' },
          PAYMENT_TYPES.map((t, i) => el('option', { value: String(i), text: `${i} ${t}`, selected: i === pay.type })))),
        el('td', {}, el('input', { name: 'amount', class: 'num', inputmode: 'decimal', value: formatMoney(pay.amount), 'aria-label': 'Amount' })),
        el('td', { class: 'remove' }, el('button', { type: 'button', class: 'remove', title: 'Remove the payment', text: '×',
          onclick: () => { row.remove(); this.showTotal(); } })));
      row.source = pay;
      return row;
    }

    // Reads the table into this.doc; false (with the reason shown) when a cell is not a number.
    readTable() {
      const doc = { ...this.doc, operator: this.operator.value };
      const problems = [];
      doc.items = $$('tr.item', this.itemRows).map((row, i) => {
        const item = { ...row.source, name: $('[name=name]', row).value };
        const price = parseMoney($('[name=price]', row).value);
        const qty = parseQuantity($('[name=quantity]', row).value);
        if (price === null || price < 0) problems.push(`item ${i + 1}: the price is an amount like 24.50`);
        if (qty === null) problems.push(`item ${i + 1}: the quantity is a number like 1 or 0.350`);
        item.price = price;
        item.quantity = qty;
        item.tax = Number($('[name=tax]', row).value);
        return item;
      });
      doc.payments = $$('tr.payment', this.paymentRows).map((row, i) => {
        const amount = parseMoney($('[name=amount]', row).value);
        if (amount === null || amount < 0) problems.push(`payment ${i + 1}: the amount is like 150.00`);
        return { ...row.source, type: Number($('[name=type]', row).value), amount };
      });
      if (problems.length) {
        this.error.textContent = problems.join('; ');
        return false;
      }
      this.error.textContent = '';
      this.doc = doc;
      return true;
    }

    showTotal() {
      const snapshot = { ...this.doc, items: $$('tr.item', this.itemRows).map((row) => ({
        price: parseMoney($('[name=price]', row).value),
        quantity: parseQuantity($('[name=quantity]', row).value),
        discounts: row.source.discounts,
      })) };
      const due = receiptDue(snapshot);
      const paid = $$('tr.payment', this.paymentRows).reduce((s, row) => s + (parseMoney($('[name=amount]', row).value) || 0), 0);
      this.total.replaceChildren(
        el('span', { text: `Due ${due === null ? '—' : formatMoney(due)} ₴` }),
        el('span', { text: `Paid ${formatMoney(paid)} ₴` }));
    }

    // The body to send, or null (with the reason shown). JSON mode sends the text as typed, so
    // that kovrad's own answer to a faulty document can be seen.
    body() {
      if (this.mode === 'json') return this.textarea.value;
      return this.readTable() ? JSON.stringify(this.doc) : null;
    }
  }

  const editors = {};
  $$('.receipt-editor').forEach((root) => {
    const editor = new ReceiptEditor(root, root.dataset.kind);
    editors[root.dataset.kind] = editor;
    const form = root.closest('form');
    form.append(el('div', { class: 'actions' },
      el('button', { type: 'submit', class: 'primary', text: root.dataset.print }),
      el('button', { type: 'button', 'data-action': 'reset-receipt', text: root.dataset.sample,
        onclick: () => editor.reset() })));
    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      if (!ui.selected) return;
      const body = editor.body();
      if (body === null) return;
      const req = documentRequest(form, editor.kind, editor.kind === 'return' ? '/return' : '/receipt', body);
      if (body.trimStart().startsWith('<')) req.type = 'application/xml';
      send(req);
    });
  });

  // ---------------------------------------------------------------- cash, reports, text, display, drawer

  const cashRows = $('#form-cash .cash-rows');
  function cashRow(direction, amount) {
    const row = el('tr', { class: 'movement' },
      el('td', {}, el('select', { name: 'direction', 'aria-label': 'Cash in or out' },
        el('option', { value: 'in', text: 'Cash in', selected: direction === 'in' }),
        el('option', { value: 'out', text: 'Cash out', selected: direction === 'out' }))),
      el('td', {}, el('input', { name: 'amount', class: 'num', inputmode: 'decimal', value: amount, 'aria-label': 'Amount' })),
      el('td', { class: 'remove' }, el('button', { type: 'button', class: 'remove', text: '×', title: 'Remove', onclick: () => row.remove() })));
    return row;
  }
  cashRows.append(cashRow('in', '500.00'));
  $('#form-cash [data-action=add-cash]').addEventListener('click', () => cashRows.append(cashRow('out', '200.00')));

  $('#form-cash').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const form = ev.currentTarget;
    const amounts = [];
    for (const row of $$('tr.movement', cashRows)) {
      const v = parseMoney($('[name=amount]', row).value);
      if (v === null || v <= 0) {
        showLocalError('Each amount is a positive sum like 500.00; choose "Cash out" to take money out.');
        return;
      }
      amounts.push($('[name=direction]', row).value === 'out' ? -v : v);
    }
    const body = JSON.stringify({ operator: form.elements.operator.value, amounts });
    send(documentRequest(form, 'cash', '/cash', body));
  });

  function showLocalError(text) {
    $('#response').hidden = false;
    $('#response-http').textContent = 'not sent';
    $('#response-state').className = 'badge error';
    $('#response-state').textContent = 'check the form';
    $('#response-key').textContent = '';
    $('#response-body').textContent = text;
    $('#response-advice').hidden = true;
  }

  const reportForm = $('#form-reports');
  const today = new Date();
  reportForm.elements.from.value = isoDate(new Date(today.getFullYear(), today.getMonth(), 1));
  reportForm.elements.to.value = isoDate(today);
  reportForm.addEventListener('change', () => {
    const which = reportForm.elements.report.value;
    $$('.report-args', reportForm).forEach((d) => { d.hidden = d.dataset.report !== which; });
  });

  function confirmDialog(title, text, okLabel) {
    const dialog = $('#confirm');
    $('#confirm-title').textContent = title;
    $('#confirm-text').textContent = text;
    $('#confirm-ok').textContent = okLabel;
    dialog.returnValue = '';
    dialog.showModal();
    $('#confirm-cancel').focus();
    return new Promise((resolve) => {
      dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    });
  }

  reportForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!ui.selected) return;
    const f = reportForm.elements;
    const which = f.report.value;
    let body;
    if (which === 'numbers') {
      body = JSON.stringify({ first: Number(f.first.value), last: Number(f.last.value) });
    } else if (which === 'dates') {
      body = JSON.stringify({ from: f.from.value, to: f.to.value, detail: f.detail.checked });
    } else if (which === 'z') {
      const printer = ui.selected;
      const ok = await confirmDialog('Print the Z report?',
        `The Z report closes the shift on ${printer} and writes it to the fiscal memory. It cannot be undone.`,
        'Print Z report');
      if (!ok || printer !== ui.selected) return;
    }
    send(documentRequest(reportForm, `report-${which}`, `/reports/${which}`, body));
  });

  $('#form-text').addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (!ui.selected) return;
    const f = ev.currentTarget.elements;
    const lines = f.lines.value.replace(/\r/g, '').split('\n');
    if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
    const body = JSON.stringify({ lines, cut: f.cut.checked, drawer: f.drawer.checked });
    send(documentRequest(ev.currentTarget, 'text', '/text', body));
  });

  $('#form-display').addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (!ui.selected) return;
    const f = ev.currentTarget.elements;
    send(documentRequest(ev.currentTarget, 'display', '/display', JSON.stringify({ lines: [f.line1.value, f.line2.value] })));
  });

  $('#form-drawer').addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (!ui.selected) return;
    send(documentRequest(ev.currentTarget, 'drawer', '/drawer', undefined));
  });

  // ---------------------------------------------------------------- the journal

  let journalBusy = false;
  async function refreshJournal() {
    const id = ui.selected;
    if (!id || journalBusy) return;
    journalBusy = true;
    try {
      const r = await api('GET', printerPath(id, `/documents?limit=${ui.journalLimit}`));
      if (id !== ui.selected) return;
      if (r.status !== 200 || !Array.isArray(r.data)) {
        if (r.status) $('#journal').replaceChildren(el('li', { class: 'muted', text: `The journal is not readable: ${r.text}` }));
        return;
      }
      renderJournal(r.data);
    } finally {
      journalBusy = false;
    }
  }

  function renderJournal(entries) {
    const list = $('#journal');
    if (!entries.length) {
      list.replaceChildren(el('li', { class: 'muted', text: 'Nothing printed yet.' }));
      return;
    }
    list.replaceChildren(...entries.map((e) => journalEntry(e)));
    if (entries.length >= ui.journalLimit && ui.journalLimit < 1000) {
      list.append(el('li', { class: 'more' }, el('button', { type: 'button', text: 'Show older', onclick: () => {
        ui.journalLimit = Math.min(1000, ui.journalLimit * 2);
        refreshJournal();
      } })));
    }
  }

  function journalEntry(e) {
    const state = e.state || 'unknown';
    const li = el('li', { class: `entry ${state}`, 'data-key': e.key, tabindex: '0' },
      el('div', { class: 'entry-head' },
        el('span', { class: `badge ${state}`, text: state }),
        el('span', { class: 'entry-kind', text: e.kind === 'drawer' ? 'drawer opened' : e.kind || '' }),
        e.result !== undefined && e.result !== null ? el('span', { class: 'entry-result', text: `result ${e.result}` }) : null,
        el('span', { class: 'entry-time', text: localTime(e.acceptedAt) })),
      // A key beginning with "~" is kovrad's own: the drawer was opened without one.
      el('div', { class: 'entry-key', text: e.key.startsWith('~') ? `${e.key} (no key sent)` : e.key }),
      e.client ? el('div', { class: 'entry-client', text: `from ${e.client}` }) : null,
      e.message ? el('div', { class: 'entry-message', text: e.message }) : null,
      state === 'unknown' ? el('div', { class: 'entry-advice', text: ADVICE.unknownShort }) : null);
    const toggle = (ev) => {
      if (ev.target.closest('.entry-detail')) return;
      if (ui.openEntries.has(e.key)) ui.openEntries.delete(e.key);
      else ui.openEntries.add(e.key);
      showEntryDetail(li, e);
    };
    li.addEventListener('click', toggle);
    li.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') toggle(ev); });
    if (ui.openEntries.has(e.key)) showEntryDetail(li, e);
    return li;
  }

  // The entry as kovrad keeps it, and what was sent under its key.
  async function showEntryDetail(li, e) {
    const old = $('.entry-detail', li);
    if (old) old.remove();
    if (!ui.openEntries.has(e.key)) return;
    const detail = el('div', { class: 'entry-detail' });
    li.append(detail);
    let full = ui.entryDetails.get(e.key);
    if (!full || full.state === 'printing') {
      const r = await api('GET', `/v1/documents/${encodeURIComponent(e.key)}`);
      if (r.status !== 200 || !r.data) {
        detail.replaceChildren(el('pre', { text: pretty(r.data, r.text) || 'kovrad cannot be reached' }));
        return;
      }
      full = r.data;
      ui.entryDetails.set(e.key, full);
    }
    const sent = sentOf(full);
    detail.replaceChildren(
      el('h4', { text: 'What was sent' }),
      el('pre', { class: 'entry-sent', text: sent }),
      el('h4', { text: 'Journal entry' }),
      el('pre', { text: JSON.stringify({ ...full, request: undefined }, null, 2) }));
  }

  // kovrad keeps the JSON document, or the driver's XML as text, under each key.
  function sentOf(entry) {
    const request = entry.request;
    if (request === undefined) return '(this entry was not read from kovrad)';
    if (request === null) return '(no body)';
    return typeof request === 'string' ? request : JSON.stringify(request, null, 2);
  }

  $('#refresh-journal').addEventListener('click', () => {
    ui.entryDetails.clear();
    refreshJournal();
  });

  // ---------------------------------------------------------------- the virtual printer

  function restartSim() {
    if (ui.sim) ui.sim.stop();
    ui.sim = ui.selected ? new SimView(ui.selected) : null;
  }

  // Reads Server-Sent Events with fetch (EventSource cannot send the Authorization header).
  async function readEvents(url, signal, onOpen, onEvent) {
    const res = await fetch(url, { headers: { ...authHeaders(), Accept: 'text/event-stream' }, signal, cache: 'no-store' });
    if (res.status === 401) askToken();
    if (!res.ok || !res.body) return res.status;
    onOpen();
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    let event = '';
    let data = [];
    let id = '';
    const dispatch = () => {
      if (data.length) onEvent({ type: event || 'message', data: data.join('\n'), id });
      event = '';
      data = [];
    };
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let nl;
      while ((nl = buffer.search(/\r\n|\n|\r(?!$)/)) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + (buffer.startsWith('\r\n', nl) ? 2 : 1));
        if (line === '') { dispatch(); continue; }
        if (line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let val = colon < 0 ? '' : line.slice(colon + 1);
        if (val.startsWith(' ')) val = val.slice(1);
        if (field === 'event') event = val;
        else if (field === 'data') data.push(val);
        else if (field === 'id') id = val;
      }
    }
    return 200;
  }

  class SimView {
    constructor(id) {
      this.id = id;
      this.abort = new AbortController();
      this.offset = 0;          // bytes of the tape shown or torn off
      this.fetching = false;
      this.again = false;
      this.drawerTimer = 0;
      this.openings = null;
      this.loaded = false;
      this.tape = $('#tape');
      this.tape.replaceChildren();
      this.setLive(false);
      $('#control-reply').textContent = '';
      this.start();
    }

    stop() {
      this.abort.abort();
      clearInterval(this.stateTimer);
      clearTimeout(this.drawerTimer);
    }

    get stopped() { return this.abort.signal.aborted; }

    setLive(on) {
      const live = $('#live');
      live.classList.toggle('on', on);
      live.textContent = on ? 'live' : 'offline';
    }

    async start() {
      const first = await this.pullTape();
      this.loaded = true;
      if (this.stopped) return;
      const virtual = first !== 404;
      $('#sim-none').hidden = virtual;
      $('#sim-body').hidden = !virtual;
      if (!virtual) return;
      this.readState();
      this.stateTimer = setInterval(() => { if (!document.hidden) this.readState(); }, POLL_SIM_STATE_MS);
      this.listen();
    }

    async listen() {
      while (!this.stopped) {
        try {
          await readEvents(printerPath(this.id, '/sim/events'), this.abort.signal,
            () => { this.setLive(true); this.pullTape(); },
            (ev) => this.onEvent(ev));
        } catch (err) {
          if (this.stopped) return;
        }
        this.setLive(false);
        await new Promise((r) => setTimeout(r, RECONNECT_MS));
      }
    }

    onEvent(ev) {
      let data = ev.data;
      try { data = JSON.parse(ev.data); } catch { /* plain text */ }
      const type = ev.type;
      if (type === 'tape' || type === 'message') this.pullTape();
      else if (type === 'display') this.showDisplay(data);
      else if (type === 'drawer') this.openDrawer(data);
      else if (type === 'state') this.applyState(data);
    }

    // The tape endpoint is the source of truth: each event says "there is more", and the view
    // asks for the bytes after what it has. Nothing is shown twice or lost across reconnects.
    async pullTape() {
      if (this.fetching) { this.again = true; return 0; }
      this.fetching = true;
      let status = 0;
      try {
        do {
          this.again = false;
          let res;
          try {
            res = await fetch(printerPath(this.id, `/sim/tape?from=${this.offset}`), {
              headers: authHeaders(), signal: this.abort.signal, cache: 'no-store' });
          } catch {
            return 0;
          }
          status = res.status;
          if (!res.ok) return status;
          // A tape shorter than what is shown is a new one (kovrad started afresh): start over.
          const size = Number(res.headers.get('X-Tape-Size'));
          if (res.headers.has('X-Tape-Size') && size < this.offset) {
            this.offset = 0;
            this.tape.replaceChildren();
            this.again = true;
            continue;
          }
          let bytes;
          try {
            bytes = new Uint8Array(await res.arrayBuffer());
          } catch {
            return 0;
          }
          if (this.stopped) return status;
          // Only whole lines are shown; a partial last line waits for its end.
          const end = bytes.lastIndexOf(10) + 1;
          if (end > 0) {
            this.offset += end;
            this.appendLines(new TextDecoder().decode(bytes.subarray(0, end)));
          }
        } while (this.again && !this.stopped);
      } finally {
        this.fetching = false;
      }
      return status;
    }

    appendLines(text) {
      const tape = this.tape;
      const atBottom = tape.scrollTop + tape.clientHeight >= tape.scrollHeight - 40;
      const lines = text.replace(/\r/g, '').split('\n');
      lines.pop();
      // What was on the tape before the console opened is not highlighted as new.
      const cls = this.loaded ? 'line new' : 'line';
      tape.append(...lines.map((l) => el('div', { class: cls, text: l || '\u00a0' })));
      while (tape.childElementCount > TAPE_MAX_LINES) tape.firstElementChild.remove();
      if (atBottom) tape.scrollTop = tape.scrollHeight;
    }

    showDisplay(data) {
      const lines = Array.isArray(data?.lines) ? data.lines : null;
      if (lines) {
        $('#display-0').textContent = lines[0] ?? '';
        $('#display-1').textContent = lines[1] ?? '';
      } else if (data && Number.isInteger(data.line)) {
        $(`#display-${data.line ? 1 : 0}`).textContent = data.text ?? '';
      }
    }

    openDrawer(data) {
      const drawer = $('#drawer');
      drawer.classList.add('open');
      if (data && Number.isInteger(data.openings)) this.openings = data.openings;
      else if (this.openings !== null) this.openings += 1;
      $('#drawer-text').textContent = 'Drawer open';
      clearTimeout(this.drawerTimer);
      this.drawerTimer = setTimeout(() => {
        drawer.classList.remove('open');
        this.showDrawerCount();
      }, DRAWER_OPEN_MS);
    }

    showDrawerCount() {
      if ($('#drawer').classList.contains('open')) return;
      $('#drawer-text').textContent = this.openings === null
        ? 'Drawer closed' : `Drawer closed · opened ${this.openings} times`;
    }

    async control(line) {
      const r = await api('POST', printerPath(this.id, '/sim/control'), { body: JSON.stringify({ line }) });
      if (this.stopped) return r;
      const reply = $('#control-reply');
      const text = typeof r.data?.reply === 'string' ? r.data.reply
        : (r.data?.error ?? pretty(r.data, r.text));
      reply.textContent = `${line} → ${text}`;
      reply.classList.toggle('error', r.status !== 200 || /^error/.test(text));
      this.readState();
      return r;
    }

    async readState() {
      const r = await api('POST', printerPath(this.id, '/sim/control'), { body: JSON.stringify({ line: 'state' }) });
      if (this.stopped || r.status !== 200) return;
      const text = typeof r.data?.reply === 'string' ? r.data.reply : r.text;
      const state = {};
      for (const line of text.split('\n')) {
        const eq = line.indexOf('=');
        if (eq > 0) state[line.slice(0, eq).trim()] = line.slice(eq + 1);
      }
      this.applyState(state);
    }

    applyState(s) {
      if (!s || typeof s !== 'object') return;
      if ('paper' in s) setSwitch('#switch-paper', s.paper === 'out');
      if ('powered' in s) setSwitch('#switch-power', s.powered === 'no');
      if ('display0' in s) $('#display-0').textContent = s.display0;
      if ('display1' in s) $('#display-1').textContent = s.display1;
      if ('drawer_openings' in s) {
        this.openings = Number(s.drawer_openings);
        this.showDrawerCount();
      }
    }
  }

  function setSwitch(sel, on) {
    const sw = $(sel);
    sw.setAttribute('aria-pressed', String(on));
    sw.textContent = sw.id === 'switch-paper' ? (on ? 'Paper is out: put it in' : 'Paper out')
      : (on ? 'Power is off: switch on' : 'Power off');
  }

  $$('.switch').forEach((sw) => sw.addEventListener('click', () => {
    if (!ui.sim) return;
    const on = sw.getAttribute('aria-pressed') === 'true';
    setSwitch(`#${sw.id}`, !on);
    ui.sim.control(on ? sw.dataset.off : sw.dataset.on);
  }));

  $$('[data-fault]').forEach((b) => b.addEventListener('click', () => {
    if (!ui.sim) return;
    const n = Math.max(1, Math.min(99, Math.trunc(Number($('#fault-count').value)) || 1));
    ui.sim.control(`${b.dataset.fault}:${n}`);
  }));

  // A burst of line noise: stray SYNs, a letter and random bytes, sent at once.
  $('#noise').addEventListener('click', () => {
    if (!ui.sim) return;
    const bytes = [0x16, 0x16, 0x41, ...crypto.getRandomValues(new Uint8Array(5))];
    ui.sim.control(`emit ${bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ')}`);
  });

  $('#control-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const line = $('#control-line').value.trim();
    if (line && ui.sim) ui.sim.control(line);
  });
  $('#clear-faults').addEventListener('click', () => { if (ui.sim) ui.sim.control('clear-faults'); });
  $('#tape-tear').addEventListener('click', () => $('#tape').replaceChildren());

  // ---------------------------------------------------------------- start

  refreshPrinters();
  setInterval(() => { if (!document.hidden) refreshPrinters(); }, POLL_PRINTERS_MS);
  setInterval(() => { if (!document.hidden) refreshJournal(); }, POLL_JOURNAL_MS);
})();
