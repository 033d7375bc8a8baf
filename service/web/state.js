// What the page knows, and the few happenings its parts tell each other about (a printer
// selected, a document sent, a token given), so that no part needs to import another.

export const ui = {
  selected: null,        // printer id
  printers: [],          // GET /v1/printers
  setup: '',             // what a kovrad with no printer asks to fill in (GET /v1/health)
  statuses: new Map(),   // id -> last GET .../status answer
  token: '',             // kept in this page only: a reload asks again
  last: null,            // the last document request, for the retry button
  sim: null,             // the live view of the selected virtual printer
};

const hub = new EventTarget();

// 'select' (a printer id), 'sending' and 'sent' (a request), 'token'.
export function emit(name, detail) {
  hub.dispatchEvent(new CustomEvent(name, { detail }));
}
export function on(name, fn) {
  hub.addEventListener(name, (ev) => fn(ev.detail));
}
