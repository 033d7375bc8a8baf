// A document's fields made from its schema: integers, strings (dates among them), booleans,
// lists of lines, cash movements; anything else as JSON. Each field reads itself back into the
// body, or names what is wrong.
import { $$, el, formatMoney, parseMoney } from './util.js';
import { limits, range, outside, isRequired } from './schema.js';
import { msg, msgOr } from './i18n.js';

const isDate = (schema, value) => schema.format === 'date' || /^\d{4}-\d{2}-\d{2}$/.test(String(value ?? ''));
// A field's title from the language table by kind and name, else kovrad's own.
const titleOf = (kind, name, schema) =>
  msgOr(`field.${kind}.${name}`, schema.title || name.charAt(0).toUpperCase() + name.slice(1));
const caption = (title) => el('span', { t: title });

function numberField(kind, name, schema, value, required) {
  const lim = limits(schema);
  const input = el('input', { name, type: 'number', step: '1', min: lim.min, max: lim.max, required,
    value: value ?? '' });
  return {
    node: el('label', { class: 'field' }, caption(titleOf(kind, name, schema)), ' ', input),
    read: () => ({ value: input.value === '' && !required ? undefined : Number(input.value) }),
  };
}

function textField(kind, name, schema, value, required) {
  const lim = limits(schema);
  const input = el('input', { name, type: isDate(schema, value) ? 'date' : 'text', required,
    maxlength: lim.maxLength, minlength: lim.minLength, value: value ?? '' });
  return {
    node: el('label', { class: 'field' }, caption(titleOf(kind, name, schema)), ' ', input),
    read: () => ({ value: input.value === '' && !required ? undefined : input.value }),
  };
}

function checkField(kind, name, schema, value) {
  const input = el('input', { name, type: 'checkbox', checked: !!value });
  return { node: el('label', { class: 'check' }, input, ' ', caption(titleOf(kind, name, schema))), read: () => ({ value: input.checked }) };
}

// A few lines (a display) get an input each; more get one box, a line per line.
function linesField(kind, name, schema, value) {
  const lim = limits(schema);
  const line = limits(schema.items);
  const lines = Array.isArray(value) ? value : [];
  if (lim.maxItems !== undefined && lim.maxItems <= 4) {
    const inputs = Array.from({ length: lim.maxItems }, (_, i) =>
      el('input', { name: `${name}${i + 1}`, maxlength: line.maxLength, value: lines[i] ?? '' }));
    return {
      node: inputs.map((input, i) => el('label', { class: 'field wide' }, el('span', { t: msg('fields.line', { n: i + 1 }) }), ' ', input)),
      read: () => ({ value: inputs.map((n) => n.value) }),
    };
  }
  const box = el('textarea', { name, rows: 5, spellcheck: 'false' });
  box.value = lines.join('\n');
  const title = titleOf(kind, name, schema);
  const hint = line.maxLength !== undefined ? msg('fields.eachAtMost', { title, n: line.maxLength }) : null;
  return {
    node: el('label', { class: 'field wide', tTitle: hint }, caption(title), box),
    read: () => {
      const list = box.value.replace(/\r/g, '').split('\n');
      if (list.length > 1 && list[list.length - 1] === '') list.pop();
      if (outside(list.length, { min: lim.minItems, max: lim.maxItems })) {
        return { problem: msg('fields.lineCount', { title, range: range(lim.minItems, lim.maxItems) }) };
      }
      const long = list.findIndex((l) => line.maxLength !== undefined && [...l].length > line.maxLength);
      if (long >= 0) return { problem: msg('fields.lineTooLong', { title, n: long + 1, max: line.maxLength }) };
      return { value: list };
    },
  };
}

// Cash in and out: positive sums in hryvnias with a direction, sent as signed kopiykas.
function movementsField(kind, name, schema, value) {
  const lim = limits(schema);
  const each = limits(schema.items);
  const most = Math.max(Math.abs(each.min ?? 0), Math.abs(each.max ?? 0)) || undefined;
  const rows = el('tbody', { class: 'cash-rows' });
  const row = (amount) => {
    const tr = el('tr', { class: 'movement' },
      el('td', {}, el('select', { name: 'direction', tLabel: 'cash.direction' },
        el('option', { value: 'in', t: 'cash.in', selected: amount >= 0 }),
        el('option', { value: 'out', t: 'cash.out', selected: amount < 0 }))),
      el('td', {}, el('input', { name: 'amount', class: 'num', inputmode: 'decimal', value: formatMoney(Math.abs(amount)), tLabel: 'cash.amount' })),
      el('td', { class: 'remove' }, el('button', { type: 'button', class: 'remove', text: '×', tTitle: 'cash.remove', onclick: () => tr.remove() })));
    return tr;
  };
  rows.append(...(Array.isArray(value) ? value : []).map(row));
  return {
    node: [
      el('table', { class: 'grid' },
        el('thead', {}, el('tr', {}, el('th', { t: 'cash.movement' }), el('th', { class: 'num', t: 'cash.amountHryvnias' }), el('th', { class: 'w-remove' }))),
        rows),
      el('div', { class: 'actions' }, el('button', { type: 'button', 'data-action': 'add-cash', t: 'cash.add',
        onclick: () => rows.append(row(-20000)) })),
    ],
    read: () => {
      const amounts = [];
      for (const tr of $$('tr.movement', rows)) {
        const v = parseMoney(tr.querySelector('[name=amount]').value);
        if (v === null || v <= 0) return { problem: msg('cash.notPositive') };
        if (most !== undefined && v > most) return { problem: msg('cash.tooMuch', { max: formatMoney(most) }) };
        amounts.push(tr.querySelector('[name=direction]').value === 'out' ? -v : v);
      }
      if (outside(amounts.length, { min: lim.minItems, max: lim.maxItems })) {
        return { problem: msg('cash.count', { range: range(lim.minItems, lim.maxItems) }) };
      }
      return { value: amounts };
    },
  };
}

function jsonField(kind, name, schema, value) {
  const box = el('textarea', { name, class: 'json', rows: 4, spellcheck: 'false' });
  box.value = value === undefined ? '' : JSON.stringify(value, null, 2);
  return {
    node: el('label', { class: 'field wide' }, el('span', { t: msg('fields.json', { title: titleOf(kind, name, schema) }) }), box),
    read: () => {
      if (!box.value.trim()) return { value: undefined };
      try {
        return { value: JSON.parse(box.value) };
      } catch (err) {
        return { problem: msg('fields.notJson', { title: titleOf(kind, name, schema), error: err.message }) };
      }
    },
  };
}

function fieldFor(kind, name, schema, value, required, widget) {
  if (widget === 'movements') return movementsField(kind, name, schema, value);
  if (schema.type === 'integer' || schema.type === 'number') return numberField(kind, name, schema, value, required);
  if (schema.type === 'string') return textField(kind, name, schema, value, required);
  if (schema.type === 'boolean') return checkField(kind, name, schema, value);
  if (schema.type === 'array' && schema.items?.type === 'string') return linesField(kind, name, schema, value);
  return jsonField(kind, name, schema, value);
}

// The fields of a kind's object schema, filled from the sample or the schema's defaults.
// read() answers the body, or {problem} with the message the form must show.
export function buildFields(kind, schema, sample = {}, widgets = {}) {
  const fields = Object.entries(schema?.properties || {}).map(([name, s]) => {
    const value = sample[name] !== undefined ? sample[name] : s.default;
    return { name, ...fieldFor(kind, name, s || {}, value, isRequired(schema, name), widgets[name]) };
  });
  return {
    nodes: fields.flatMap((f) => f.node),
    read() {
      const body = {};
      for (const f of fields) {
        const { value, problem } = f.read();
        if (problem) return { problem };
        if (value !== undefined) body[f.name] = value;
      }
      return { body };
    },
  };
}
