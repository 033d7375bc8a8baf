// The selected printer's journal, newest first, and what was sent under each key.
import { $, el, localTime, pretty, printerPath } from './util.js';
import { ui, on } from './state.js';
import { api } from './api.js';
import { ADVICE } from './requests.js';

const journal = {
  limit: 50,
  openEntries: new Set(),
  details: new Map(),
  busy: false,
};

export async function refreshJournal() {
  const id = ui.selected;
  if (!id || journal.busy) return;
  journal.busy = true;
  try {
    const r = await api('GET', printerPath(id, `/documents?limit=${journal.limit}`));
    if (id !== ui.selected) return;
    if (r.status !== 200 || !Array.isArray(r.data)) {
      if (r.status) $('#journal').replaceChildren(el('li', { class: 'muted', text: `The journal is not readable: ${r.text}` }));
      return;
    }
    renderJournal(r.data);
  } finally {
    journal.busy = false;
  }
}

function renderJournal(entries) {
  const list = $('#journal');
  if (!entries.length) {
    list.replaceChildren(el('li', { class: 'muted', text: 'Nothing printed yet.' }));
    return;
  }
  list.replaceChildren(...entries.map((e) => journalEntry(e)));
  if (entries.length >= journal.limit && journal.limit < 1000) {
    list.append(el('li', { class: 'more' }, el('button', { type: 'button', text: 'Show older', onclick: () => {
      journal.limit = Math.min(1000, journal.limit * 2);
      refreshJournal();
    } })));
  }
}

function journalEntry(e) {
  const state = e.state || 'unknown';
  const li = el('li', { class: `entry ${state}`, 'data-key': e.key, tabindex: '0' },
    el('div', { class: 'entry-head' },
      el('span', { class: `badge ${state}`, text: state }),
      el('span', { class: 'entry-kind', text: e.kind || '' }),
      e.result !== undefined && e.result !== null ? el('span', { class: 'entry-result', text: `result ${e.result}` }) : null,
      el('span', { class: 'entry-time', text: localTime(e.acceptedAt) })),
    el('div', { class: 'entry-key', text: e.key }),
    e.message ? el('div', { class: 'entry-message', text: e.message }) : null,
    state === 'unknown' ? el('div', { class: 'entry-advice', text: ADVICE.unknownShort }) : null);
  const toggle = (ev) => {
    if (ev.target.closest('.entry-detail')) return;
    if (journal.openEntries.has(e.key)) journal.openEntries.delete(e.key);
    else journal.openEntries.add(e.key);
    showEntryDetail(li, e);
  };
  li.addEventListener('click', toggle);
  li.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') toggle(ev); });
  if (journal.openEntries.has(e.key)) showEntryDetail(li, e);
  return li;
}

// The entry as kovrad keeps it, and what was sent under its key.
async function showEntryDetail(li, e) {
  const old = $('.entry-detail', li);
  if (old) old.remove();
  if (!journal.openEntries.has(e.key)) return;
  const detail = el('div', { class: 'entry-detail' });
  li.append(detail);
  let full = journal.details.get(e.key);
  if (!full || full.state === 'printing') {
    const r = await api('GET', `/v1/documents/${encodeURIComponent(e.key)}`);
    if (r.status !== 200 || !r.data) {
      detail.replaceChildren(el('pre', { text: pretty(r.data, r.text) || 'kovrad cannot be reached' }));
      return;
    }
    full = r.data;
    journal.details.set(e.key, full);
  }
  detail.replaceChildren(
    el('h4', { text: 'What was sent' }),
    el('pre', { class: 'entry-sent', text: sentOf(full) }),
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

export function mountJournal() {
  $('#refresh-journal').addEventListener('click', () => {
    journal.details.clear();
    refreshJournal();
  });
  on('select', () => {
    journal.openEntries.clear();
    journal.details.clear();
    journal.limit = 50;
    $('#journal').replaceChildren(el('li', { class: 'muted', text: 'Loading…' }));
    refreshJournal();
  });
  // The journal shows the row as printing while the printer works.
  on('sending', (req) => setTimeout(() => { if (req.printer === ui.selected) refreshJournal(); }, 250));
  on('sent', ({ req }) => { if (req.printer === ui.selected) refreshJournal(); });
}
