// The selected virtual printer live: its tape, the customer display, the drawer, and the
// switches that put faults on it.
import { $, $$, pretty, printerPath } from './util.js';
import { ui, on } from './state.js';
import { api, readEvents, learnCaller, may } from './api.js';
import { TapeView } from './tape.js';
import { msg, setText, setRaw } from './i18n.js';

const POLL_SIM_STATE_MS = 4000;
const RECONNECT_MS = 1500;
const DRAWER_OPEN_MS = 2500;

class SimView {
  constructor(id) {
    this.id = id;
    this.abort = new AbortController();
    this.drawerTimer = 0;
    this.openings = null;
    this.tape = new TapeView($('#tape'), id, this.abort.signal);
    // Nothing is said of the tape until the printer is known to be a virtual one.
    $('#live').hidden = true;
    setRaw($('#control-reply'), '');
    this.start();
  }

  stop() {
    this.abort.abort();
    clearInterval(this.stateTimer);
    clearTimeout(this.drawerTimer);
  }

  get stopped() { return this.abort.signal.aborted; }

  setLive(on) {
    const live = $('#live');
    live.hidden = false;
    live.classList.toggle('on', on);
    setText(live, on ? 'sim.live' : 'sim.offline');
  }

  async start() {
    const first = await this.tape.pull();
    // What was on the tape before the console opened is not highlighted as new.
    this.tape.fresh = true;
    if (this.stopped) return;
    // A real printer has no tape kovrad can show; it may well be ready.
    const virtual = first !== 404;
    $('#sim-none').hidden = virtual;
    $('#sim-body').hidden = !virtual;
    setText($('#sim-kind'), virtual ? 'sim.virtual' : 'sim.real');
    if (!virtual) {
      const live = $('#live');
      live.hidden = false;
      live.classList.remove('on');
      setText(live, 'sim.noTape');
      return;
    }
    this.setLive(false);
    // The switches are a manager's; a cashier's console shows the tape and the display only.
    if (!ui.caller) await learnCaller();
    if (this.stopped) return;
    const switches = may('manager');
    $('#sim-body fieldset.faults').hidden = !switches;
    if (!switches) {
      this.listen();
      return;
    }
    this.readState();
    this.stateTimer = setInterval(() => { if (!document.hidden) this.readState(); }, POLL_SIM_STATE_MS);
    this.listen();
  }

  async listen() {
    while (!this.stopped) {
      try {
        await readEvents(printerPath(this.id, '/sim/events'), this.abort.signal,
          () => { this.setLive(true); this.tape.pull(); },
          (ev) => this.onEvent(ev));
      } catch (err) {
        if (this.stopped) return;
      }
      this.setLive(false);
      await new Promise((r) => setTimeout(r, RECONNECT_MS));
    }
  }

  onEvent(ev) {
    let data = ev.data;
    try { data = JSON.parse(ev.data); } catch { /* plain text */ }
    const type = ev.type;
    if (type === 'tape' || type === 'message') this.tape.pull();
    else if (type === 'display') this.showDisplay(data);
    else if (type === 'drawer') this.openDrawer(data);
    else if (type === 'state') this.applyState(data);
  }

  showDisplay(data) {
    const lines = Array.isArray(data?.lines) ? data.lines : null;
    if (lines) {
      $('#display-0').textContent = lines[0] ?? '';
      $('#display-1').textContent = lines[1] ?? '';
    } else if (data && Number.isInteger(data.line)) {
      $(`#display-${data.line ? 1 : 0}`).textContent = data.text ?? '';
    }
  }

  openDrawer(data) {
    const drawer = $('#drawer');
    drawer.classList.add('open');
    if (data && Number.isInteger(data.openings)) this.openings = data.openings;
    else if (this.openings !== null) this.openings += 1;
    setText($('#drawer-text'), 'drawer.open');
    clearTimeout(this.drawerTimer);
    this.drawerTimer = setTimeout(() => {
      drawer.classList.remove('open');
      this.showDrawerCount();
    }, DRAWER_OPEN_MS);
  }

  showDrawerCount() {
    if ($('#drawer').classList.contains('open')) return;
    setText($('#drawer-text'), this.openings === null ? msg('drawer.closed') : msg('drawer.closedCount', { n: this.openings }));
  }

  async control(line) {
    const r = await api('POST', printerPath(this.id, '/sim/control'), { body: JSON.stringify({ line }) });
    if (this.stopped) return r;
    const reply = $('#control-reply');
    const text = typeof r.data?.reply === 'string' ? r.data.reply
      : (r.data?.error ?? pretty(r.data, r.text));
    setRaw(reply, `${line} → ${text}`);
    reply.classList.toggle('error', r.status !== 200 || /^error/.test(text));
    this.readState();
    return r;
  }

  async readState() {
    const r = await api('POST', printerPath(this.id, '/sim/control'), { body: JSON.stringify({ line: 'state' }) });
    if (this.stopped || r.status !== 200) return;
    const text = typeof r.data?.reply === 'string' ? r.data.reply : r.text;
    const state = {};
    for (const line of text.split('\n')) {
      const eq = line.indexOf('=');
      if (eq > 0) state[line.slice(0, eq).trim()] = line.slice(eq + 1);
    }
    this.applyState(state);
  }

  applyState(s) {
    if (!s || typeof s !== 'object') return;
    if ('paper' in s) setSwitch('#switch-paper', s.paper === 'out');
    if ('powered' in s) setSwitch('#switch-power', s.powered === 'no');
    if ('display0' in s) $('#display-0').textContent = s.display0;
    if ('display1' in s) $('#display-1').textContent = s.display1;
    if ('drawer_openings' in s) {
      this.openings = Number(s.drawer_openings);
      this.showDrawerCount();
    }
  }
}

function setSwitch(sel, on) {
  const sw = $(sel);
  sw.setAttribute('aria-pressed', String(on));
  if (sw.id === 'switch-paper') setText(sw, on ? 'switch.paperIn' : 'switch.paperOut');
  else setText(sw, on ? 'switch.powerOn' : 'switch.powerOff');
}

function restartSim() {
  if (ui.sim) ui.sim.stop();
  ui.sim = ui.selected ? new SimView(ui.selected) : null;
}

export function mountSim() {
  on('select', restartSim);
  on('token', restartSim);
  $$('.switch').forEach((sw) => sw.addEventListener('click', () => {
    if (!ui.sim) return;
    const pressed = sw.getAttribute('aria-pressed') === 'true';
    setSwitch(`#${sw.id}`, !pressed);
    ui.sim.control(pressed ? sw.dataset.off : sw.dataset.on);
  }));
  $$('[data-fault]').forEach((b) => b.addEventListener('click', () => {
    if (!ui.sim) return;
    const n = Math.max(1, Math.min(99, Math.trunc(Number($('#fault-count').value)) || 1));
    ui.sim.control(`${b.dataset.fault}:${n}`);
  }));
  // A burst of line noise: stray SYNs, a letter and random bytes, sent at once.
  $('#noise').addEventListener('click', () => {
    if (!ui.sim) return;
    const bytes = [0x16, 0x16, 0x41, ...crypto.getRandomValues(new Uint8Array(5))];
    ui.sim.control(`emit ${bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ')}`);
  });
  $('#control-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const line = $('#control-line').value.trim();
    if (line && ui.sim) ui.sim.control(line);
  });
  $('#clear-faults').addEventListener('click', () => { if (ui.sim) ui.sim.control('clear-faults'); });
  $('#tape-tear').addEventListener('click', () => { if (ui.sim) ui.sim.tape.tear(); });
}
