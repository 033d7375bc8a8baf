// The receipt editor of sale and return: a table (prices in hryvnias, quantities in units) or
// the JSON itself, one receipt either way; its limits come from the kind's schema.
import { $, $$, el, formatMoney, formatQuantity, parseMoney, parseQuantity } from './util.js';
import { sub, limits, range, outside } from './schema.js';
import { msg, setText, setRaw } from './i18n.js';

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

// The choices of a select, as many as the schema allows.
const choices = (names, schema) => names.slice(0, Math.max(1, (limits(schema).max ?? names.length - 1) + 1));

export class ReceiptEditor {
  constructor(root, kind, schema) {
    this.root = root;
    this.kind = kind;
    this.schema = schema;
    this.mode = 'table';
    this.doc = this.sample();
    this.error = el('div', { class: 'editor-error', role: 'alert' });
    this.tableButton = el('button', { type: 'button', 'aria-pressed': 'true', t: 'receipt.table', onclick: () => this.setMode('table') });
    this.jsonButton = el('button', { type: 'button', 'aria-pressed': 'false', text: 'JSON', onclick: () => this.setMode('json') });
    this.view = el('div', { class: 'editor-view' });
    root.replaceChildren(el('div', { class: 'editor-mode' }, this.tableButton, this.jsonButton), this.view, this.error);
    this.render();
  }

  sample() { return this.kind === 'return' ? sampleReturn() : sampleReceipt(); }
  limit(...path) { return limits(sub(this.schema, ...path)); }

  reset() {
    this.doc = this.sample();
    setRaw(this.error, '');
    this.render();
  }

  setMode(mode) {
    if (mode === this.mode) return;
    if (mode === 'table') {
      let doc;
      try {
        doc = JSON.parse(this.textarea.value);
      } catch (err) {
        setText(this.error, this.textarea.value.trimStart().startsWith('<')
          ? msg('receipt.xmlStays') : msg('receipt.notJson', { error: err.message }));
        return;
      }
      if (!doc || typeof doc !== 'object' || Array.isArray(doc)) {
        setText(this.error, 'receipt.notObject');
        return;
      }
      this.doc = doc;
    } else if (!this.readTable()) {
      return;
    }
    setRaw(this.error, '');
    this.mode = mode;
    this.tableButton.setAttribute('aria-pressed', String(mode === 'table'));
    this.jsonButton.setAttribute('aria-pressed', String(mode === 'json'));
    this.render();
  }

  render() {
    if (this.mode === 'json') {
      this.textarea = el('textarea', { class: 'json', spellcheck: 'false', tLabel: 'receipt.asJson' });
      this.textarea.value = JSON.stringify(this.doc, null, 2);
      this.view.replaceChildren(this.textarea, el('p', { class: 'hint', t: 'receipt.xmlHint' }));
      return;
    }
    const doc = this.doc;
    if (!Array.isArray(doc.items)) doc.items = [];
    if (!Array.isArray(doc.payments)) doc.payments = [];
    this.operator = el('input', { name: 'operator', value: doc.operator ?? '', maxlength: this.limit('operator').maxLength });
    this.itemRows = el('tbody', {}, doc.items.map((it) => this.itemRow(it)));
    this.paymentRows = el('tbody', {}, doc.payments.map((p) => this.paymentRow(p)));
    this.total = el('div', { class: 'receipt-total' });
    const extras = [];
    const itemDiscounts = doc.items.filter((it) => Array.isArray(it.discounts) && it.discounts.length).length;
    if (itemDiscounts || (Array.isArray(doc.discounts) && doc.discounts.length)) {
      extras.push(el('p', { class: 'hint', t: msg('receipt.discounts', { items: itemDiscounts, receipt: (doc.discounts || []).length }) }));
    }
    this.view.replaceChildren(
      el('label', { class: 'field' }, el('span', { t: 'receipt.operator' }), this.operator),
      el('table', { class: 'grid items' },
        el('thead', {}, el('tr', {},
          el('th', { class: 'w-name', t: 'receipt.item' }), el('th', { class: 'num w-money', t: 'receipt.price' }),
          el('th', { class: 'num w-qty', t: 'receipt.qty' }), el('th', { class: 'w-tax', t: 'receipt.tax' }), el('th', { class: 'w-remove' }))),
        this.itemRows),
      el('div', { class: 'actions' }, el('button', { type: 'button', t: 'receipt.addItem', onclick: () => {
        this.itemRows.append(this.itemRow({ name: '', price: 0, quantity: 1000, tax: 0 }));
      } })),
      ...extras,
      el('table', { class: 'grid payments' },
        el('thead', {}, el('tr', {}, el('th', { t: 'receipt.payment' }), el('th', { class: 'num', t: 'receipt.amount' }), el('th', { class: 'w-remove' }))),
        this.paymentRows),
      el('div', { class: 'actions' }, el('button', { type: 'button', t: 'receipt.addPayment', onclick: () => {
        this.paymentRows.append(this.paymentRow({ type: 0, amount: 0 }));
      } })),
      this.total);
    this.view.oninput = () => this.showTotal();
    this.showTotal();
  }

  itemRow(item) {
    const taxes = choices(TAXES, sub(this.schema, 'items', '[]', 'tax'));
    const row = el('tr', { class: 'item' },
      el('td', {}, el('input', { name: 'name', value: item.name ?? '', tLabel: 'receipt.itemName',
        maxlength: this.limit('items', '[]', 'name').maxLength })),
      el('td', {}, el('input', { name: 'price', class: 'num', inputmode: 'decimal', value: formatMoney(item.price), tLabel: 'receipt.priceLabel' })),
      el('td', {}, el('input', { name: 'quantity', class: 'num', inputmode: 'decimal', value: formatQuantity(item.quantity), tLabel: 'receipt.quantity' })),
      el('td', {}, el('select', { name: 'tax', tLabel: 'receipt.taxGroup' },
        taxes.map((t, i) => el('option', { value: String(i), text: t, selected: i === item.tax })))),
      el('td', { class: 'remove' }, el('button', { type: 'button', class: 'remove', tTitle: 'receipt.removeItem', text: '×',
        onclick: () => { row.remove(); this.showTotal(); } })));
    row.source = item;
    return row;
  }

  paymentRow(pay) {
    const types = choices(PAYMENT_TYPES, sub(this.schema, 'payments', '[]', 'type'));
    const row = el('tr', { class: 'payment' },
      el('td', {}, el('select', { name: 'type', tLabel: 'receipt.paymentType' },
        types.map((t, i) => el('option', { value: String(i), t: msg('receipt.paymentChoice', { i, type: msg(`payment.${t}`) }), selected: i === pay.type })))),
      el('td', {}, el('input', { name: 'amount', class: 'num', inputmode: 'decimal', value: formatMoney(pay.amount), tLabel: 'receipt.amountLabel' })),
      el('td', { class: 'remove' }, el('button', { type: 'button', class: 'remove', tTitle: 'receipt.removePayment', text: '×',
        onclick: () => { row.remove(); this.showTotal(); } })));
    row.source = pay;
    return row;
  }

  // The table's numbers checked against the schema's limits: the reasons, or none.
  problemsOf(doc) {
    const problems = [];
    const price = this.limit('items', '[]', 'price');
    const qty = this.limit('items', '[]', 'quantity');
    const amount = this.limit('payments', '[]', 'amount');
    const count = (what, list, lim) => {
      if (outside(list.length, { min: lim.minItems, max: lim.maxItems })) {
        problems.push(msg(what, { range: range(lim.minItems, lim.maxItems) }));
      }
    };
    count('receipt.itemCount', doc.items, this.limit('items'));
    count('receipt.paymentCount', doc.payments, this.limit('payments'));
    doc.items.forEach((it, i) => {
      const n = i + 1;
      if (it.price === null || it.price < 0) problems.push(msg('receipt.priceLike', { n }));
      else if (outside(it.price, price)) problems.push(msg('receipt.priceRange', { n, range: range(price.min, price.max, formatMoney) }));
      if (it.quantity === null) problems.push(msg('receipt.quantityLike', { n }));
      else if (outside(it.quantity, qty)) problems.push(msg('receipt.quantityRange', { n, range: range(qty.min, qty.max, formatQuantity) }));
    });
    doc.payments.forEach((p, i) => {
      const n = i + 1;
      if (p.amount === null || p.amount < 0) problems.push(msg('receipt.amountLike', { n }));
      else if (outside(p.amount, amount)) problems.push(msg('receipt.amountRange', { n, range: range(amount.min, amount.max, formatMoney) }));
    });
    return problems;
  }

  // Reads the table into this.doc; false (with the reason shown) when a cell is not a number.
  readTable() {
    const doc = { ...this.doc, operator: this.operator.value };
    doc.items = $$('tr.item', this.itemRows).map((row) => ({
      ...row.source,
      name: $('[name=name]', row).value,
      price: parseMoney($('[name=price]', row).value),
      quantity: parseQuantity($('[name=quantity]', row).value),
      tax: Number($('[name=tax]', row).value),
    }));
    doc.payments = $$('tr.payment', this.paymentRows).map((row) => ({
      ...row.source, type: Number($('[name=type]', row).value), amount: parseMoney($('[name=amount]', row).value),
    }));
    const problems = this.problemsOf(doc);
    if (problems.length) {
      setRaw(this.error, '');
      this.error.replaceChildren(...problems.flatMap((p, i) => [i ? '; ' : '', el('span', { t: p })]));
      return false;
    }
    setRaw(this.error, '');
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
      el('span', { t: msg('receipt.due', { due: due === null ? '—' : formatMoney(due) }) }),
      el('span', { t: msg('receipt.paid', { paid: formatMoney(paid) }) }));
  }

  // The body to send, or null (with the reason shown). JSON mode sends the text as typed, so
  // that kovrad's own answer to a faulty document can be seen.
  body() {
    if (this.mode === 'json') return this.textarea.value;
    return this.readTable() ? JSON.stringify(this.doc) : null;
  }
}
