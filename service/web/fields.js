// A document's fields made from its schema: integers, strings (dates among them), booleans,
// lists of lines, cash movements; anything else as JSON. Each field reads itself back into the
// body, or names what is wrong.
import { $$, el, formatMoney, parseMoney } from './util.js';
import { limits, range, outside, isRequired } from './schema.js';

const isDate = (schema, value) => schema.format === 'date' || /^\d{4}-\d{2}-\d{2}$/.test(String(value ?? ''));
const titleOf = (name, schema) => schema.title || name.charAt(0).toUpperCase() + name.slice(1);

function numberField(name, schema, value, required) {
  const lim = limits(schema);
  const input = el('input', { name, type: 'number', step: '1', min: lim.min, max: lim.max, required,
    value: value ?? '' });
  return {
    node: el('label', { class: 'field' }, `${titleOf(name, schema)} `, input),
    read: () => ({ value: input.value === '' && !required ? undefined : Number(input.value) }),
  };
}

function textField(name, schema, value, required) {
  const lim = limits(schema);
  const input = el('input', { name, type: isDate(schema, value) ? 'date' : 'text', required,
    maxlength: lim.maxLength, minlength: lim.minLength, value: value ?? '' });
  return {
    node: el('label', { class: 'field' }, `${titleOf(name, schema)} `, input),
    read: () => ({ value: input.value === '' && !required ? undefined : input.value }),
  };
}

function checkField(name, schema, value) {
  const input = el('input', { name, type: 'checkbox', checked: !!value });
  return { node: el('label', { class: 'check' }, input, ` ${titleOf(name, schema)}`), read: () => ({ value: input.checked }) };
}

// A few lines (a display) get an input each; more get one box, a line per line.
function linesField(name, schema, value) {
  const lim = limits(schema);
  const line = limits(schema.items);
  const lines = Array.isArray(value) ? value : [];
  if (lim.maxItems !== undefined && lim.maxItems <= 4) {
    const inputs = Array.from({ length: lim.maxItems }, (_, i) =>
      el('input', { name: `${name}${i + 1}`, maxlength: line.maxLength, value: lines[i] ?? '' }));
    return {
      node: inputs.map((input, i) => el('label', { class: 'field wide' }, `Line ${i + 1} `, input)),
      read: () => ({ value: inputs.map((n) => n.value) }),
    };
  }
  const box = el('textarea', { name, rows: 5, spellcheck: 'false' });
  box.value = lines.join('\n');
  const hint = line.maxLength !== undefined ? `${titleOf(name, schema)}: at most ${line.maxLength} characters each` : null;
  return {
    node: el('label', { class: 'field wide', title: hint }, titleOf(name, schema), box),
    read: () => {
      const list = box.value.replace(/\r/g, '').split('\n');
      if (list.length > 1 && list[list.length - 1] === '') list.pop();
      if (outside(list.length, { min: lim.minItems, max: lim.maxItems })) {
        return { problem: `${titleOf(name, schema)}: ${range(lim.minItems, lim.maxItems)} lines` };
      }
      const long = list.findIndex((l) => line.maxLength !== undefined && [...l].length > line.maxLength);
      if (long >= 0) return { problem: `${titleOf(name, schema)}, line ${long + 1}: at most ${line.maxLength} characters` };
      return { value: list };
    },
  };
}

// Cash in and out: positive sums in hryvnias with a direction, sent as signed kopiykas.
function movementsField(name, schema, value) {
  const lim = limits(schema);
  const each = limits(schema.items);
  const most = Math.max(Math.abs(each.min ?? 0), Math.abs(each.max ?? 0)) || undefined;
  const rows = el('tbody', { class: 'cash-rows' });
  const row = (amount) => {
    const tr = el('tr', { class: 'movement' },
      el('td', {}, el('select', { name: 'direction', 'aria-label': 'Cash in or out' },
        el('option', { value: 'in', text: 'Cash in', selected: amount >= 0 }),
        el('option', { value: 'out', text: 'Cash out', selected: amount < 0 }))),
      el('td', {}, el('input', { name: 'amount', class: 'num', inputmode: 'decimal', value: formatMoney(Math.abs(amount)), 'aria-label': 'Amount' })),
      el('td', { class: 'remove' }, el('button', { type: 'button', class: 'remove', text: '×', title: 'Remove', onclick: () => tr.remove() })));
    return tr;
  };
  rows.append(...(Array.isArray(value) ? value : []).map(row));
  return {
    node: [
      el('table', { class: 'grid' },
        el('thead', {}, el('tr', {}, el('th', { text: 'Movement' }), el('th', { class: 'num', text: 'Amount, ₴' }), el('th', { class: 'w-remove' }))),
        rows),
      el('div', { class: 'actions' }, el('button', { type: 'button', 'data-action': 'add-cash', text: 'Add movement',
        onclick: () => rows.append(row(-20000)) })),
    ],
    read: () => {
      const amounts = [];
      for (const tr of $$('tr.movement', rows)) {
        const v = parseMoney(tr.querySelector('[name=amount]').value);
        if (v === null || v <= 0) return { problem: 'Each amount is a positive sum like 500.00; choose "Cash out" to take money out.' };
        if (most !== undefined && v > most) return { problem: `Each amount is at most ${formatMoney(most)}.` };
        amounts.push(tr.querySelector('[name=direction]').value === 'out' ? -v : v);
      }
      if (outside(amounts.length, { min: lim.minItems, max: lim.maxItems })) {
        return { problem: `Movements: ${range(lim.minItems, lim.maxItems)}` };
      }
      return { value: amounts };
    },
  };
}

function jsonField(name, schema, value) {
  const box = el('textarea', { name, class: 'json', rows: 4, spellcheck: 'false' });
  box.value = value === undefined ? '' : JSON.stringify(value, null, 2);
  return {
    node: el('label', { class: 'field wide' }, `${titleOf(name, schema)} (JSON)`, box),
    read: () => {
      if (!box.value.trim()) return { value: undefined };
      try { return { value: JSON.parse(box.value) }; } catch (err) { return { problem: `${titleOf(name, schema)}: ${err.message}` }; }
    },
  };
}

function fieldFor(name, schema, value, required, widget) {
  if (widget === 'movements') return movementsField(name, schema, value);
  if (schema.type === 'integer' || schema.type === 'number') return numberField(name, schema, value, required);
  if (schema.type === 'string') return textField(name, schema, value, required);
  if (schema.type === 'boolean') return checkField(name, schema, value);
  if (schema.type === 'array' && schema.items?.type === 'string') return linesField(name, schema, value);
  return jsonField(name, schema, value);
}

// The fields of an object schema, filled from the sample or the schema's defaults. read()
// answers the body, or {problem} with what the form must say.
export function buildFields(schema, sample = {}, widgets = {}) {
  const fields = Object.entries(schema?.properties || {}).map(([name, s]) => {
    const value = sample[name] !== undefined ? sample[name] : s.default;
    return { name, ...fieldFor(name, s || {}, value, isRequired(schema, name), widgets[name]) };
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
