// A virtual printer's paper tape: its tail first, older lines as the reader scrolls back, new
// ones as they print. The tape can be tens of megabytes (it grows across restarts), so the
// view reads it in bounded ranges and keeps a bounded number of lines.
import { el, printerPath } from './util.js';
import { authHeaders } from './api.js';

const TAPE_MAX_LINES = 5000;        // kept below the newest line while following the tape
const TAPE_MAX_BACK = 4 * TAPE_MAX_LINES;  // with older lines scrolled back to
const TAPE_CHUNK_BYTES = 64 * 1024; // one request
const TAPE_JUMP_CHUNKS = 8;         // further behind than this, show the tail instead
const NEAR_EDGE_PX = 40;

// The whole lines of bytes, which start at byte `at` of the tape: [{at, text}] and the bytes
// they take. A range with no line end that is a piece of a longer line is taken as it is.
function linesOf(bytes, at, piece) {
  const decoder = new TextDecoder();
  const lines = [];
  let start = 0;
  for (let nl = bytes.indexOf(10); nl >= 0; nl = bytes.indexOf(10, start)) {
    lines.push({ at: at + start, text: decoder.decode(bytes.subarray(start, nl)).replace(/\r/g, '') });
    start = nl + 1;
  }
  if (!lines.length && piece && bytes.length) {
    lines.push({ at, text: decoder.decode(bytes) });
    start = bytes.length;
  }
  return { lines, used: start };
}

export class TapeView {
  constructor(node, id, signal) {
    this.node = node;
    this.id = id;
    this.signal = signal;
    this.fresh = false;        // lines from now on are highlighted as new
    this.fetching = false;
    this.again = false;
    this.olderBusy = false;
    this.clear(0);
    node.onscroll = () => this.onScroll();
  }

  // Shows nothing, from byte `at` on: the tape's start, its tail, or where it was torn off.
  clear(at) {
    this.node.replaceChildren();
    this.head = at;    // the first line shown starts here
    this.floor = at;   // nothing before this is read back
    this.offset = at;  // the end of the last whole line shown
    this.generation = (this.generation || 0) + 1;
  }

  tear() { this.clear(this.offset); }

  get atBottom() {
    const n = this.node;
    return n.scrollTop + n.clientHeight >= n.scrollHeight - NEAR_EDGE_PX;
  }

  // {status, size, bytes, piece}; status 0 when kovrad cannot be reached.
  async range(from, limit) {
    try {
      const res = await fetch(printerPath(this.id, `/sim/tape?from=${from}&limit=${limit}`), {
        headers: authHeaders(), signal: this.signal, cache: 'no-store' });
      if (!res.ok) return { status: res.status };
      const size = Number(res.headers.get('X-Tape-Size'));
      const bytes = new Uint8Array(await res.arrayBuffer());
      return { status: res.status, size, bytes, piece: bytes.length === limit && from + limit < size };
    } catch {
      return { status: 0 };
    }
  }

  // The tape endpoint is the source of truth: each event says "there is more", and the view
  // asks for the bytes after what it has. Nothing is shown twice or lost across reconnects.
  async pull() {
    if (this.fetching) { this.again = true; return 0; }
    this.fetching = true;
    let status = 0;
    try {
      do {
        this.again = false;
        const r = await this.range(this.offset, TAPE_CHUNK_BYTES);
        status = r.status;
        if (r.status !== 200 || this.signal.aborted) return status;
        if (r.size < this.offset) {
          // A tape shorter than what is shown is a new one (kovrad started afresh).
          this.clear(0);
          this.again = true;
        } else if (r.size - this.offset > TAPE_JUMP_CHUNKS * TAPE_CHUNK_BYTES) {
          await this.showTail(r.size);
          this.again = true;
        } else {
          const { lines, used } = linesOf(r.bytes, this.offset, r.piece);
          this.offset += used;
          this.append(lines);
          if (used && this.offset < r.size) this.again = true;
        }
      } while (this.again && !this.signal.aborted);
    } finally {
      this.fetching = false;
    }
    return status;
  }

  // The last lines of a tape of `size` bytes, in place of what is shown.
  async showTail(size) {
    // One byte more than the range says whether it starts a line.
    const from = Math.max(this.floor, size - TAPE_CHUNK_BYTES - 1);
    const r = await this.range(from, size - from);
    if (r.status !== 200 || this.signal.aborted) return;
    const skip = from > this.floor ? r.bytes.indexOf(10) + 1 : 0;
    const floor = this.floor;
    this.clear(from + skip);
    this.floor = floor;  // what is before the tail is still there to scroll back to
    const { lines, used } = linesOf(r.bytes.subarray(skip), this.offset, false);
    this.offset += used;
    this.append(lines);
  }

  append(lines) {
    if (!lines.length) return;
    const follow = this.atBottom;
    // Lines that would be trimmed at once are not made at all.
    if (follow && lines.length > TAPE_MAX_LINES) lines = lines.slice(-TAPE_MAX_LINES);
    const cls = this.fresh ? 'line new' : 'line';
    const batch = document.createDocumentFragment();
    for (const l of lines) batch.appendChild(this.lineNode(l, cls));
    this.node.appendChild(batch);
    if (follow || this.node.childElementCount > TAPE_MAX_BACK) this.trimTop(follow ? TAPE_MAX_LINES : TAPE_MAX_BACK);
    if (follow) this.node.scrollTop = this.node.scrollHeight;
  }

  lineNode(l, cls) {
    const div = el('div', { class: cls, text: l.text || '\u00a0' });
    div.at = l.at;
    return div;
  }

  // Removes the oldest lines in one step, keeping `keep`.
  trimTop(keep) {
    const excess = this.node.childElementCount - keep;
    if (excess <= 0) return;
    const cut = document.createRange();
    cut.setStartBefore(this.node.firstElementChild);
    cut.setEndBefore(this.node.children[excess]);
    cut.deleteContents();
    this.head = this.node.firstElementChild.at;
  }

  onScroll() {
    if (this.node.scrollTop < NEAR_EDGE_PX && this.head > this.floor) this.loadOlder();
    else if (this.atBottom) this.trimTop(TAPE_MAX_LINES);
  }

  // The lines before the first one shown, above it, without moving what the reader sees.
  async loadOlder() {
    if (this.olderBusy || this.node.childElementCount >= TAPE_MAX_BACK) return;
    this.olderBusy = true;
    try {
      const generation = this.generation;
      const end = this.head;
      const from = Math.max(this.floor, end - TAPE_CHUNK_BYTES - 1);
      const r = await this.range(from, end - from);
      if (r.status !== 200 || generation !== this.generation || end !== this.head) return;
      let skip = from > this.floor ? r.bytes.indexOf(10) + 1 : 0;
      if (skip >= r.bytes.length) skip = 0;  // one line longer than the range: its last part
      const { lines } = linesOf(r.bytes.subarray(skip), from + skip, true);
      if (!lines.length) return;
      const batch = document.createDocumentFragment();
      for (const l of lines) batch.appendChild(this.lineNode(l, 'line'));
      const height = this.node.scrollHeight;
      this.node.prepend(batch);
      this.node.scrollTop += this.node.scrollHeight - height;
      this.head = from + skip;
    } finally {
      this.olderBusy = false;
    }
  }
}
