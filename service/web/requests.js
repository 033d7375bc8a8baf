// Sending a document: the answer under the form with what to do next, and the retry of the
// same request under the same key.
import { $, newKey, pretty, printerPath } from './util.js';
import { ui, emit } from './state.js';
import { api } from './api.js';
import { msg, msgOr, setText, setRaw } from './i18n.js';

// What to do next, as a message; the printer's own message goes in as it is.
function adviceFor(state, r, d) {
  const message = typeof d.message === 'string' ? d.message : '';
  if (state === 'unknown') return msg('advice.unknown');
  if (state === 'failed') return msg('advice.failed', { message: message ? `${message}. ` : '' });
  if (r.status === 409) return msg('advice.stillPrinting');
  if (r.status === 503) return msg('advice.notReady', { message: message ? `: ${message}` : '' });
  if (r.status === 0) return msg('advice.noAnswer');
  return null;
}

function showResponse(req, r, pending) {
  $('#response').hidden = false;
  if (req.key) setRaw($('#response-key'), req.key);
  else setText($('#response-key'), 'response.noKey');
  const http = $('#response-http');
  const badge = $('#response-state');
  const advice = $('#response-advice');
  const body = $('#response-body');
  $('#retry').disabled = !!pending;
  advice.hidden = true;
  advice.className = 'advice';
  if (pending) {
    setRaw(http, `${req.method} ${req.path}`);
    badge.className = 'badge printing';
    setText(badge, 'state.sending');
    setRaw(body, '');
    return;
  }
  if (r.status) setRaw(http, `HTTP ${r.status}`);
  else setText(http, 'response.noAnswer');
  const d = r.data || {};
  let state = d.state || (r.status >= 200 && r.status < 300 ? 'done' : 'error');
  if (r.status >= 400 || r.status === 0) state = d.state === 'starting' ? 'starting' : 'error';
  badge.className = `badge ${state}`;
  const said = msgOr(`state.${state}`, state);
  setText(badge, d.replayed ? msg('state.replayed', { state: said }) : said);
  setRaw(body, pretty(r.data, r.text));
  const text = adviceFor(state, r, d);
  if (text) {
    setText(advice, text);
    advice.hidden = false;
    if (state === 'failed' || state === 'error') advice.classList.add('failed');
  }
}

export async function send(req) {
  ui.last = req;
  const button = req.form ? $('button[type=submit]', req.form) : null;
  if (button) button.disabled = true;
  showResponse(req, null, true);
  emit('sending', req);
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
  emit('sent', { req, r });
  return r;
}

// Every sending gets a key of its own, so that Retry can show a replay; a fiscal kind could
// not be sent without one.
export function documentRequest(form, kind, rest, body) {
  return {
    form, kind, printer: ui.selected, method: 'POST', path: printerPath(ui.selected, rest),
    body, key: newKey(kind),
  };
}

// problem: a message of what is wrong in the form.
export function showLocalError(problem) {
  $('#response').hidden = false;
  setText($('#response-http'), 'response.notSent');
  $('#response-state').className = 'badge error';
  setText($('#response-state'), 'response.checkForm');
  setRaw($('#response-key'), '');
  setText($('#response-body'), problem);
  $('#response-advice').hidden = true;
}

// Messages for the title, the text and the button that prints.
export function confirmDialog(title, text, okLabel) {
  const dialog = $('#confirm');
  setText($('#confirm-title'), title);
  setText($('#confirm-text'), text);
  setText($('#confirm-ok'), okLabel);
  dialog.returnValue = '';
  dialog.showModal();
  $('#confirm-cancel').focus();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
  });
}

export function mountRequests() {
  $('#retry').addEventListener('click', () => { if (ui.last) send(ui.last); });
}

