// Small helpers every part of the console uses: building elements, money and quantities as
// text, keys, times.
import { setText, setAttr } from './i18n.js';

// Attributes of el() that take a key (or a msg) of the language tables.
const KEYED = { t: null, tTitle: 'title', tLabel: 'aria-label', tPlaceholder: 'placeholder' };

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k === 't') setText(node, v);
    else if (k in KEYED) setAttr(node, KEYED[k], v);
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (k in node && typeof v !== 'string') node[k] = v;
    else node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c !== null && c !== undefined) node.append(c);
  }
  return node;
}

// Money travels as integer kopiykas; the forms show hryvnias. Converted as text, never as a
// binary fraction, so 0.29 stays 29.
export function formatMoney(kop) {
  if (typeof kop !== 'number' || !Number.isFinite(kop)) return '';
  const sign = kop < 0 ? '-' : '';
  const abs = Math.abs(Math.trunc(kop));
  return `${sign}${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, '0')}`;
}
export function parseMoney(text) {
  const m = /^\s*(-?)(\d{1,10})(?:[.,](\d{0,2}))?\s*$/.exec(String(text));
  if (!m) return null;
  const kop = Number(m[2]) * 100 + Number((m[3] || '').padEnd(2, '0'));
  return m[1] ? -kop : kop;
}
export function formatQuantity(q) {
  if (typeof q !== 'number' || !Number.isFinite(q)) return '';
  return `${Math.floor(q / 1000)}.${String(q % 1000).padStart(3, '0')}`;
}
export function parseQuantity(text) {
  const m = /^\s*(\d{1,7})(?:[.,](\d{0,3}))?\s*$/.exec(String(text));
  if (!m) return null;
  return Number(m[1]) * 1000 + Number((m[2] || '').padEnd(3, '0'));
}

// A fresh idempotency key: 1 to 64 of A-Z a-z 0-9 _ - . :
export function newKey(kind) {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  const rand = Array.from(bytes, (b) => b.toString(36).padStart(2, '0')).join('').slice(0, 8);
  return `console-${kind}-${Date.now().toString(36)}-${rand}`;
}

export function localTime(iso) {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const p = (n) => String(n).padStart(2, '0');
  const today = new Date();
  const time = `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  if (d.toDateString() === today.toDateString()) return time;
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${time}`;
}

export function isoDate(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export const pretty = (data, text) => (data !== undefined ? JSON.stringify(data, null, 2) : text);
export const printerPath = (id, rest = '') => `/v1/printers/${encodeURIComponent(id)}${rest}`;
