// kovrad's API as the console calls it: the token on every request, the connection line at
// the top, and the event stream read with fetch.
import { $ } from './util.js';
import { ui } from './state.js';
import { setText } from './i18n.js';

export function authHeaders() {
  return ui.token ? { Authorization: `Bearer ${ui.token}` } : {};
}

// Answers {status, data, text}; status 0 when kovrad cannot be reached.
export async function api(method, path, { body, key, type, signal } = {}) {
  const headers = authHeaders();
  if (key) headers['Idempotency-Key'] = key;
  if (body !== undefined) headers['Content-Type'] = type || 'application/json';
  let res;
  try {
    res = await fetch(path, { method, headers, body, signal, cache: 'no-store' });
  } catch (err) {
    if (err.name === 'AbortError') throw err;
    setConnection(false, 'connection.unreachable');
    return { status: 0, data: undefined, text: String(err.message || err) };
  }
  // A body cut off (kovrad stopped, the request aborted) reads as empty.
  const text = await res.text().catch(() => '');
  let data;
  try {
    data = text ? JSON.parse(text) : undefined;
  } catch {
    data = undefined;
  }
  if (res.status === 401) askToken();
  else setConnection(true);
  return { status: res.status, data, text };
}

// why: the key that says what is wrong.
export function setConnection(up, why) {
  const node = $('#connection');
  node.classList.toggle('down', !up);
  const name = ui.caller?.name;
  if (up && name) setText(node, 'connection.upAs', { host: location.host, name, role: ui.caller.role });
  else if (up) setText(node, 'connection.up', { host: location.host });
  else setText(node, why);
}

const RANKS = { none: 0, cashier: 1, manager: 2 };

// Who the token is (kovrad without tokens: a manager); null while kovrad does not say.
export async function learnCaller() {
  const r = await api('GET', '/v1/whoami');
  ui.caller = r.status === 200 && typeof r.data?.role === 'string' ? r.data : null;
  if (ui.caller) setConnection(true);
  return ui.caller;
}

// Whether the caller's role may do what needs `role` (a kind's or a route's).
export function may(role) {
  const mine = RANKS[ui.caller?.role] ?? 0;
  return mine >= (RANKS[role] ?? RANKS.manager);
}

export function askToken() {
  const form = $('#token-form');
  form.hidden = false;
  setConnection(false, ui.token ? 'connection.tokenRefused' : 'connection.tokenNeeded');
}

// Reads Server-Sent Events with fetch (EventSource cannot send the Authorization header).
export async function readEvents(url, signal, onOpen, onEvent) {
  const res = await fetch(url, { headers: { ...authHeaders(), Accept: 'text/event-stream' }, signal, cache: 'no-store' });
  if (res.status === 401) askToken();
  if (!res.ok || !res.body) return res.status;
  onOpen();
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let event = '';
  let data = [];
  let id = '';
  const dispatch = () => {
    if (data.length) onEvent({ type: event || 'message', data: data.join('\n'), id });
    event = '';
    data = [];
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let nl;
    while ((nl = buffer.search(/\r\n|\n|\r(?!$)/)) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + (buffer.startsWith('\r\n', nl) ? 2 : 1));
      if (line === '') { dispatch(); continue; }
      if (line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let val = colon < 0 ? '' : line.slice(colon + 1);
      if (val.startsWith(' ')) val = val.slice(1);
      if (field === 'event') event = val;
      else if (field === 'data') data.push(val);
      else if (field === 'id') id = val;
    }
  }
  return 200;
}
