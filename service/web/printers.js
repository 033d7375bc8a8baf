// The printers: their states, what each said when last asked for its status, and which one
// the page works with.
import { $, $$, el, formatMoney, localTime, printerPath } from './util.js';
import { ui, emit, on } from './state.js';
import { api } from './api.js';
import { msg, msgOr } from './i18n.js';

export async function refreshPrinters() {
  const r = await api('GET', '/v1/printers');
  if (r.status !== 200 || !Array.isArray(r.data)) return;
  ui.printers = r.data;
  // A kovrad waiting for its first printer says in its health what to fill in.
  ui.setup = '';
  if (!ui.printers.length) {
    const h = await api('GET', '/v1/health');
    if (h.status === 200 && h.data && typeof h.data.setup === 'string') ui.setup = h.data.setup;
  }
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

function printerRow(p) {
  const st = ui.statuses.get(p.id);
  const shiftIs = st && st.result === 0 ? st.shift || (st.shiftOpen ? 'open' : 'closed') : '';
  const shift = msgOr(`shift.${shiftIs}`, shiftIs);
  const cash = st && st.result === 0 ? formatMoney(st.cashInDrawer) : '';
  // Shift and cash are what the printer said when last asked; a document since may have
  // changed them.
  const asked = st ? msg(st.stale ? 'printers.askedStale' : 'printers.asked', { time: localTime(st.askedAt.toISOString()) })
    : msg('raw', { text: '' });
  const stale = st && st.stale ? ' stale' : '';
  // The printer's and kovrad's own words stay as they are.
  const statusProblem = st && st.result !== undefined && st.result !== 0
    ? msg('printers.statusProblem', { result: st.result, message: st.message || '' })
    : st && st.error ? msg('raw', { text: st.error }) : null;
  return el('tr', {
    class: `printer${p.id === ui.selected ? ' selected' : ''}`,
    'data-printer': p.id,
    onclick: () => selectPrinter(p.id),
  },
  el('td', {}, el('span', { class: 'pid', text: p.id }), el('span', { class: 'port', text: p.port || '' })),
  el('td', {},
    el('span', { class: `badge ${p.state}`, t: msgOr(`state.${p.state}`, p.state) }),
    p.message ? el('span', { class: 'pmessage', text: p.message }) : null,
    statusProblem ? el('span', { class: 'pmessage', t: statusProblem }) : null),
  el('td', { class: 'serial', text: p.serial || (st && st.serial) || '' }),
  el('td', { class: `shift${stale}${st && st.shift === 'expired' ? ' expired' : ''}`, t: shift, tTitle: asked }),
  el('td', { class: `num cash${stale}`, text: cash, tTitle: asked }));
}

function renderPrinters() {
  const rows = ui.printers.map(printerRow);
  const body = $('#printer-rows');
  if (rows.length) body.replaceChildren(...rows);
  else {
    body.replaceChildren(el('tr', {}, el('td', { colspan: 5, class: 'muted' },
      el('span', { t: 'printers.none' }),
      ui.setup ? el('span', { class: 'pmessage setup', text: ui.setup }) : null)));
  }
}

function selectPrinter(id) {
  if (ui.selected === id) return;
  ui.selected = id;
  history.replaceState(null, '', `#printer=${encodeURIComponent(id)}`);
  $$('.printer-name').forEach((n) => { n.textContent = id; });
  renderPrinters();
  emit('select', id);
  const p = ui.printers.find((x) => x.id === id);
  if (p && p.state !== 'starting' && !ui.statuses.has(id)) refreshStatus(id);
}

export function mountPrinters() {
  $('#refresh-printers').addEventListener('click', async () => {
    await refreshPrinters();
    await Promise.all(ui.printers.filter((p) => p.state !== 'starting').map((p) => refreshStatus(p.id)));
  });
  on('sent', ({ req, r }) => {
    const st = ui.statuses.get(req.printer);
    if (st && r.status === 200) st.stale = true;
    refreshPrinters();
  });
  on('token', refreshPrinters);
  // A printer's change as kovrad tells it: its row at once.
  on('printer', (p) => {
    const at = ui.printers.findIndex((x) => x.id === p.id);
    if (at < 0) return;
    ui.printers[at] = p;
    renderPrinters();
  });
  // A document printed by anyone may have moved the shift and the cash.
  on('document', (e) => {
    const st = ui.statuses.get(e.printer);
    if (!st || e.state !== 'done' || st.stale) return;
    st.stale = true;
    renderPrinters();
  });
  // Back on the stream: what changed while away.
  on('live', (up) => { if (up) refreshPrinters(); });
}
