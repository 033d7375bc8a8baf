// Reading the document schemas of GET /v1/kinds: the part of a schema under a path, and a
// field's limits as the form applies them.
import { msg } from './i18n.js';

// sub(schema, 'items', '[]', 'price'): '[]' steps into an array's items.
export function sub(schema, ...path) {
  let s = schema;
  for (const step of path) {
    if (!s || typeof s !== 'object') return null;
    s = step === '[]' ? s.items : s.properties?.[step];
  }
  return s && typeof s === 'object' ? s : null;
}

export function limits(schema) {
  const s = schema || {};
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
  return {
    min: num(s.minimum), max: num(s.maximum),
    minLength: num(s.minLength), maxLength: num(s.maxLength),
    minItems: num(s.minItems), maxItems: num(s.maxItems),
  };
}

// "from 1 to 65535", "at least 1", "at most 20": for the messages of the form's own checks.
export function range(lo, hi, show = String) {
  if (lo !== undefined && hi !== undefined) return msg('range.fromTo', { lo: show(lo), hi: show(hi) });
  if (lo !== undefined) return msg('range.atLeast', { lo: show(lo) });
  if (hi !== undefined) return msg('range.atMost', { hi: show(hi) });
  return msg('raw', { text: '' });
}

export const outside = (v, { min, max }) => (min !== undefined && v < min) || (max !== undefined && v > max);

export const isRequired = (schema, name) => Array.isArray(schema?.required) && schema.required.includes(name);

// A receipt is a document whose items are objects: it gets the receipt editor.
export const isReceipt = (schema) => sub(schema, 'items', '[]')?.type === 'object';
