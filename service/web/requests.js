// Sending a document: the answer under the form with what to do next, and the retry of the
// same request under the same key.
import { $, newKey, pretty, printerPath } from './util.js';
import { ui, emit } from './state.js';
import { api } from './api.js';

export const ADVICE = {
  unknown: 'The line to the printer failed while this document was printing: it may or may not ' +
    'be on paper. Look at the paper tape or ask the printer for its status before you print it ' +
    'again, with a new key. kovrad never prints this key again.',
  unknownShort: 'It may or may not be on paper: look at the paper tape or ask the printer for ' +
    'its status, and print it again only if it is not there, with a new key.',
  failed: 'The printer or the driver refused the document and nothing fiscal was completed. ' +
    'Mend the cause in the message, then send it again.',
};

function adviceFor(state, r, d) {
  if (state === 'unknown') return ADVICE.unknown;
  if (state === 'failed') return `${d.message ? d.message + '. ' : ''}${ADVICE.failed}`;
  if (r.status === 409) return 'This key is still printing; wait for it and retry the same key to read its outcome.';
  if (r.status === 503) return `The printer is not ready${d.message ? ': ' + d.message : ''}. Nothing was printed; send again when it is ready.`;
  if (r.status === 0) return 'No answer from kovrad: retry the same key, it never prints twice.';
  return '';
}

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
  const text = adviceFor(state, r, d);
  if (text) {
    advice.textContent = text;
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

export function showLocalError(text) {
  $('#response').hidden = false;
  $('#response-http').textContent = 'not sent';
  $('#response-state').className = 'badge error';
  $('#response-state').textContent = 'check the form';
  $('#response-key').textContent = '';
  $('#response-body').textContent = text;
  $('#response-advice').hidden = true;
}

export function confirmDialog(title, text, okLabel) {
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

export function mountRequests() {
  $('#retry').addEventListener('click', () => { if (ui.last) send(ui.last); });
}

