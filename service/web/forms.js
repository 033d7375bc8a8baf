// A form for every document kind kovrad prints, made from GET /v1/kinds: a button for a kind
// without a body, fields from the schema for the others, the receipt editor for receipts.
// What the table does not say (samples, short tab labels, the buttons, the Z report's
// confirmation) is here, by kind, its words in the language tables; a kind this file does not
// know still gets its form, under kovrad's own titles.
import { $, $$, el, isoDate } from './util.js';
import { ui, on } from './state.js';
import { api, learnCaller, may } from './api.js';
import { send, documentRequest, showLocalError, confirmDialog } from './requests.js';
import { ReceiptEditor } from './receipt.js';
import { buildFields } from './fields.js';
import { sub, isReceipt } from './schema.js';
import { msg, msgOr } from './i18n.js';

const REPORTS = 'reports/';

function firstOfMonth() {
  const today = new Date();
  return { from: isoDate(new Date(today.getFullYear(), today.getMonth(), 1)), to: isoDate(today), detail: false };
}

// print, reset, note: keys of the language tables.
const LOOK = {
  receipt: { tab: 'sale', print: 'form.print.receipt', reset: 'form.reset.receipt' },
  return: { tab: 'return', print: 'form.print.return', reset: 'form.reset.return' },
  cash: { print: 'form.print.cash', widgets: { amounts: 'movements' },
    sample: () => ({ operator: 'Олена Коваль', amounts: [50000] }) },
  text: { print: 'form.print.text', sample: () => ({ lines: ['Дякуємо за покупку!', 'Гарного дня.'], cut: true, drawer: false }) },
  display: { print: 'form.print.display', sample: () => ({ lines: ['Разом до сплати:', '323.30 грн'] }),
    hint: (schema) => {
      const n = sub(schema, 'lines', '[]')?.maxLength;
      return n ? msg('form.hint.display', { n }) : null;
    } },
  drawer: { print: 'form.print.drawer', hint: () => msg('form.hint.drawer') },
  'report-z': { note: 'form.note.z', confirm: (printer) => [msg('confirm.z.title'),
    msg('confirm.z.text', { printer }), msg('confirm.z.ok')] },
  'report-numbers': { sample: () => ({ first: 1, last: 10 }) },
  'report-dates': { sample: firstOfMonth },
};
const lookOf = (kind) => (Object.hasOwn(LOOK, kind.kind) ? LOOK[kind.kind] : {});
const kindTitle = (kind) => msgOr(`kind.${kind.kind}`, kind.title || kind.kind);

// The body maker of one kind: () => {body, type} or {problem}, and the nodes that show it.
function bodyOf(kind, form) {
  const look = lookOf(kind);
  if (!kind.body) return { nodes: [], make: () => ({ body: undefined }) };
  if (isReceipt(kind.schema)) {
    const root = el('div', { class: 'receipt-editor', 'data-kind': kind.kind });
    const editor = new ReceiptEditor(root, kind.kind, kind.schema);
    form.resetSample = () => editor.reset();
    return {
      nodes: [root],
      make: () => {
        const body = editor.body();
        if (body === null) return null;  // the editor says why
        return { body, type: body.trimStart().startsWith('<') ? 'application/xml' : undefined };
      },
    };
  }
  const fields = buildFields(kind.kind, kind.schema?.properties ? kind.schema : { properties: { body: {} } },
    look.sample ? look.sample() : {}, look.widgets);
  return {
    nodes: fields.nodes,
    make: () => {
      const { body, problem } = fields.read();
      if (problem) return { problem };
      return { body: JSON.stringify(kind.schema?.properties ? body : body.body ?? {}) };
    },
  };
}

function printButtons(look, kind, form) {
  const print = look.print ? msg(look.print) : msg('form.send', { title: (kind.title || kind.kind).toLowerCase() });
  return el('div', { class: 'actions' },
    el('button', { type: 'submit', class: 'primary', t: print }),
    look.reset ? el('button', { type: 'button', 'data-action': 'reset-receipt', t: look.reset,
      onclick: () => form.resetSample() }) : null);
}

// Sends what make() answers for the kind, once confirmed where the kind asks for it.
async function submit(form, kind, made) {
  if (!ui.selected || !made) return;
  if (made.problem) { showLocalError(made.problem); return; }
  const look = lookOf(kind);
  if (look.confirm) {
    const printer = ui.selected;
    const ok = await confirmDialog(...look.confirm(printer));
    if (!ok || printer !== ui.selected) return;
  }
  const req = documentRequest(form, kind.kind, `/${kind.path}`, made.body);
  if (made.type) req.type = made.type;
  send(req);
}

function kindForm(kind, tab) {
  const look = lookOf(kind);
  const form = el('form', { class: 'request', 'data-form': tab, id: `form-${tab}` });
  const { nodes, make } = bodyOf(kind, form);
  const hint = look.hint ? look.hint(kind.schema) : null;
  form.append(...nodes, hint ? el('p', { class: 'hint', t: hint }) : '', printButtons(look, kind, form));
  form.addEventListener('submit', (ev) => { ev.preventDefault(); submit(form, kind, make()); });
  return form;
}

// The reports share a tab: a choice of report, each with its own fields.
function reportsForm(reports) {
  const form = el('form', { class: 'request', 'data-form': 'reports', id: 'form-reports' });
  const which = (kind) => kind.path.slice(REPORTS.length);
  const made = new Map();
  const choices = el('fieldset', { class: 'choices' }, el('legend', { t: 'form.report' }),
    reports.map((kind, i) => el('label', {},
      el('input', { type: 'radio', name: 'report', value: which(kind), checked: i === 0 }),
      ' ', el('span', { t: kindTitle(kind) }), lookOf(kind).note ? el('span', { t: lookOf(kind).note }) : null)));
  const args = reports.filter((kind) => kind.body).map((kind) => {
    const { nodes, make } = bodyOf(kind, form);
    made.set(kind, make);
    return el('div', { class: 'report-args', 'data-report': which(kind), hidden: true }, nodes);
  });
  form.append(choices, ...args, el('div', { class: 'actions' }, el('button', { type: 'submit', class: 'primary', t: 'form.print.report' })));
  form.addEventListener('change', () => {
    $$('.report-args', form).forEach((d) => { d.hidden = d.dataset.report !== form.elements.report.value; });
  });
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const kind = reports.find((k) => which(k) === form.elements.report.value);
    if (kind) submit(form, kind, made.has(kind) ? made.get(kind)() : { body: undefined });
  });
  return form;
}

function showTab(tab) {
  $$('#form-tabs button').forEach((t) => t.setAttribute('aria-selected', String(t.dataset.form === tab)));
  $$('#forms form.request').forEach((f) => { f.hidden = f.dataset.form !== tab; });
}

export function buildForms(kinds) {
  const tabs = [];
  const reports = kinds.filter((k) => typeof k.path === 'string' && k.path.startsWith(REPORTS));
  for (const kind of kinds) {
    if (typeof kind.kind !== 'string' || typeof kind.path !== 'string') continue;
    if (reports.includes(kind)) {
      if (kind === reports[0]) tabs.push({ tab: 'reports', title: msg('tab.reports'), form: reportsForm(reports) });
      continue;
    }
    const look = lookOf(kind);
    const tab = look.tab || kind.kind;
    tabs.push({ tab, title: msgOr(`tab.${kind.kind}`, kind.title || kind.kind), form: kindForm(kind, tab) });
  }
  $('#form-tabs').replaceChildren(...tabs.map((t) => el('button', { type: 'button', role: 'tab', 'data-form': t.tab,
    t: t.title, onclick: () => showTab(t.tab) })));
  $('#forms').replaceChildren(...tabs.map((t) => t.form));
  if (tabs.length) showTab(tabs[0].tab);
}

let loaded = false;
let unreachable = false;

// Asked again when a token is given, and while kovrad cannot be reached.
export async function loadForms() {
  if (loaded) return;
  const r = await api('GET', '/v1/kinds');
  unreachable = r.status === 0;
  if (r.status === 401 || loaded) return;
  if (r.status !== 200 || !Array.isArray(r.data?.kinds)) {
    $('#forms').replaceChildren(el('p', { class: 'muted',
      t: msg('forms.noKinds', { why: r.status ? `HTTP ${r.status}` : msg('response.noAnswer') }) }));
    return;
  }
  // Only what this token may print: a cashier's console has no reports, no cash movements.
  if (!(await learnCaller()) || loaded) return;
  loaded = true;
  buildForms(r.data.kinds.filter((kind) => may(kind.role)));
}

export function mountForms() {
  on('token', loadForms);
  loadForms();
}

export function retryForms() {
  if (unreachable) loadForms();
}
