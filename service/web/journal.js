// The selected printer's journal, newest first, and what was sent under each key.
import { $, el, localTime, newKey, pretty, printerPath } from './util.js';
import { ui, on } from './state.js';
import { api } from './api.js';
import { msg, msgOr, setRaw, setText } from './i18n.js';

// A page of entries; older pages are asked for with the last key shown as the cursor.
const PAGE = 50;

const journal = {
  newest: [],    // the newest page, read again on each refresh
  older: [],     // entries of the pages asked for with "older", oldest last
  end: false,    // the last page asked for was the journal's last
  openEntries: new Set(),
  details: new Map(),
  busy: false,
  again: false,  // asked again while reading: read once more after
};

export async function refreshJournal() {
  const id = ui.selected;
  if (!id) return;
  if (journal.busy) {
    journal.again = true;
    return;
  }
  journal.busy = true;
  journal.again = false;
  try {
    const r = await api('GET', printerPath(id, `/documents?limit=${PAGE}`));
    if (id !== ui.selected) return;
    if (r.status !== 200 || !Array.isArray(r.data)) {
      if (r.status) $('#journal').replaceChildren(el('li', { class: 'muted', t: msg('journal.unreadable', { text: r.text }) }));
      return;
    }
    renderJournal(r.data);
  } finally {
    journal.busy = false;
    if (journal.again) refreshJournal();
  }
}

function renderJournal(newest) {
  journal.newest = newest;
  const list = $('#journal');
  const seen = new Set(newest.map((e) => e.key));
  const entries = newest.concat(journal.older.filter((e) => !seen.has(e.key)));
  if (!entries.length) {
    list.replaceChildren(el('li', { class: 'muted', t: 'journal.empty' }));
    return;
  }
  list.replaceChildren(...entries.map((e) => journalEntry(e)));
  const more = journal.older.length ? !journal.end : newest.length >= PAGE;
  if (more) {
    list.append(el('li', { class: 'more' }, el('button', { type: 'button', t: 'journal.older', onclick: () => older(entries[entries.length - 1].key) })));
  }
}

// The page before the last entry shown, kept below the newest ones.
async function older(before) {
  const id = ui.selected;
  const r = await api('GET', printerPath(id, `/documents?limit=${PAGE}&before=${encodeURIComponent(before)}`));
  if (id !== ui.selected || r.status !== 200 || !Array.isArray(r.data)) return;
  journal.older.push(...r.data);
  journal.end = r.data.length < PAGE;
  renderJournal(journal.newest || []);
}

function journalEntry(e) {
  const state = e.state || 'unknown';
  const li = el('li', { class: `entry ${state}`, 'data-key': e.key, tabindex: '0' },
    el('div', { class: 'entry-head' },
      el('span', { class: `badge ${state}`, t: msgOr(`state.${state}`, state) }),
      el('span', { class: 'entry-kind', t: msgOr(`journal.kind.${e.kind}`, e.kind || '') }),
      e.result !== undefined && e.result !== null ? el('span', { class: 'entry-result', t: msg('journal.result', { result: e.result }) }) : null,
      el('span', { class: 'entry-time', text: localTime(e.acceptedAt) })),
    // A key beginning with "~" is kovrad's own: the drawer was opened without one.
    e.key.startsWith('~') ? el('div', { class: 'entry-key', t: msg('journal.ownKey', { key: e.key }) })
      : el('div', { class: 'entry-key', text: e.key }),
    e.client ? el('div', { class: 'entry-client', t: msg('journal.client', { client: e.client }) }) : null,
    e.message ? el('div', { class: 'entry-message', text: e.message }) : null,
    e.settledAt ? el('div', { class: 'entry-settled', t: msg('journal.settled', { at: localTime(e.settledAt), how: settledHow(e.settledFrom) }) }) : null,
    state === 'unknown' ? el('div', { class: 'entry-advice', t: 'advice.unknownShort' }) : null,
    state === 'unknown' ? el('div', { class: 'entry-advice', t: 'advice.unknownSettling' }) : null,
    hasCopy(e) ? copyButton(e) : null);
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

// What settled a row: kovrad's words joined by "+", each said in the console's language.
function settledHow(from) {
  return (from || '').split('+').map((part) => msgOr(`journal.settledFrom.${part}`, part))
    .reduce((a, b) => msg('journal.and', { a, b }));
}

// kovrad prints a copy of a receipt or return that is done, and of nothing else.
function hasCopy(e) {
  return e.state === 'done' && (e.kind === 'receipt' || e.kind === 'return');
}

// A copy has a key of its own, as any document: a retried copy prints once.
function copyButton(e) {
  const said = el('span', { class: 'entry-copy-said' });
  const button = el('button', { type: 'button', class: 'entry-copy', t: 'journal.copy', onclick: async (ev) => {
    ev.stopPropagation();
    button.disabled = true;
    const r = await api('POST', `/v1/documents/${encodeURIComponent(e.key)}/copy`, { key: newKey('copy') });
    button.disabled = false;
    if (r.status === 200 && r.data && r.data.state === 'done') setText(said, 'journal.copied');
    else if (r.status === 0) setText(said, 'connection.unreachable');
    else setRaw(said, (r.data && (r.data.error || r.data.message)) || r.text);
    if (r.status === 200) refreshJournal();
  } });
  return el('div', { class: 'entry-actions' }, button, said);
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
      const said = pretty(r.data, r.text);
      detail.replaceChildren(said ? el('pre', { text: said }) : el('pre', { t: 'connection.unreachable' }));
      return;
    }
    full = r.data;
    journal.details.set(e.key, full);
  }
  detail.replaceChildren(
    el('h4', { t: 'journal.sent' }),
    sentOf(full),
    el('h4', { t: 'journal.entry' }),
    el('pre', { text: JSON.stringify({ ...full, request: undefined }, null, 2) }));
}

// kovrad keeps the JSON document, or the driver's XML as text, under each key.
function sentOf(entry) {
  const request = entry.request;
  if (request === undefined) return el('pre', { class: 'entry-sent', t: 'journal.notRead' });
  if (request === null) return el('pre', { class: 'entry-sent', t: 'journal.noBody' });
  return el('pre', { class: 'entry-sent', text: typeof request === 'string' ? request : JSON.stringify(request, null, 2) });
}

export function mountJournal() {
  $('#refresh-journal').addEventListener('click', () => {
    journal.details.clear();
    refreshJournal();
  });
  on('select', () => {
    journal.openEntries.clear();
    journal.details.clear();
    journal.older = [];
    journal.end = false;
    journal.newest = [];
    $('#journal').replaceChildren(el('li', { class: 'muted', t: 'journal.loading' }));
    refreshJournal();
  });
  // The journal shows the row as printing while the printer works.
  on('sending', (req) => setTimeout(() => { if (req.printer === ui.selected) refreshJournal(); }, 250));
  on('sent', ({ req }) => { if (req.printer === ui.selected) refreshJournal(); });
  // Whoever sent it (a till, curl), a document's outcome shows in its printer's journal.
  on('document', (e) => {
    if (e.printer !== ui.selected) return;
    journal.details.delete(e.key);
    refreshJournal();
  });
  // A document of another sender being printed: its row, as printing.
  on('printer', (p) => { if (p.id === ui.selected && p.state === 'printing') refreshJournal(); });
  on('live', (up) => { if (up) refreshJournal(); });
}
