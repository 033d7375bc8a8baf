// kovrad's own events (GET /v1/events): every printer's state and every document's outcome
// as they happen, so that the printers and the journal follow what the tills do without a
// Refresh. While the stream is down the page asks now and then instead.
import { emit, on } from './state.js';
import { readEvents } from './api.js';

const RECONNECT_MS = 1500;

export const live = { up: false };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Until a token is given: a stream refused for the want of one would only be refused again.
const tokenGiven = () => new Promise((resolve) => on('token', resolve));

function onEvent(ev) {
  let data;
  try {
    data = JSON.parse(ev.data);
  } catch {
    return;
  }
  if (ev.type === 'printer') emit('printer', data);
  else if (ev.type === 'document') emit('document', data);
  // Events were lost while away: everything is read again.
  else if (ev.type === 'lost') emit('live', true);
}

export async function followEvents() {
  for (;;) {
    let status = 0;
    try {
      status = await readEvents('/v1/events', undefined, () => {
        live.up = true;
        emit('live', true);
      }, onEvent);
    } catch {
      // the connection broke: again after a pause
    }
    const wasUp = live.up;
    live.up = false;
    if (wasUp) emit('live', false);
    if (status === 401) await tokenGiven();
    else await sleep(RECONNECT_MS);
  }
}
