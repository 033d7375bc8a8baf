// kovrad console: printers, their journals, a form for every document kind, and the virtual
// printer live. ES modules, no build step, nothing from outside: tills are often offline.
import { $, $$ } from './util.js';
import { translate, setLanguage } from './i18n.js';
import { ui, emit } from './state.js';
import { mountPrinters, refreshPrinters } from './printers.js';
import { mountRequests } from './requests.js';
import { mountForms, retryForms } from './forms.js';
import { mountJournal, refreshJournal } from './journal.js';
import { mountSim } from './sim.js';
import { live, followEvents } from './live.js';

// Only while kovrad's event stream is down: otherwise the events say what changed.
const POLL_PRINTERS_MS = 2000;
const POLL_JOURNAL_MS = 3000;

translate();
$$('[data-lang]').forEach((b) => b.addEventListener('click', () => setLanguage(b.dataset.lang)));

$('#token-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  ui.token = $('#token').value.trim();
  emit('token');
});

mountPrinters();
mountRequests();
mountJournal();
mountSim();
mountForms();

refreshPrinters();
followEvents();
setInterval(() => {
  if (document.hidden) return;
  if (!live.up) refreshPrinters();
  retryForms();
}, POLL_PRINTERS_MS);
setInterval(() => { if (!document.hidden && !live.up) refreshJournal(); }, POLL_JOURNAL_MS);
