// The console's language: Ukrainian or English, a table of messages each. Every text the
// console writes itself is a key of those tables, and the node showing it keeps the key, so
// that a change of language says everything again in place (what is typed in the forms stays).
// What kovrad or the printer says (messages, the tape, replies) is shown as it comes.
import en from './lang-en.js';
import uk from './lang-uk.js';

export const LANGUAGES = { uk, en };
const STORE = 'kovrad-console-language';
const ATTRS = ['title', 'aria-label', 'placeholder'];

const has = (lang, key) => Object.hasOwn(LANGUAGES[lang], key);

// The first of the browser's languages the console has decides. A browser that asks for
// neither gets Ukrainian: the printer, its tape and its messages are Ukrainian, and so are
// the people at the till.
export function browserLanguage(list = navigator.languages?.length ? navigator.languages : [navigator.language]) {
  for (const tag of list) {
    const base = String(tag || '').toLowerCase().split('-')[0];
    if (Object.hasOwn(LANGUAGES, base)) return base;
  }
  return 'uk';
}

function storedLanguage() {
  try {
    const lang = localStorage.getItem(STORE);
    return lang && Object.hasOwn(LANGUAGES, lang) ? lang : null;
  } catch {
    return null;  // storage may be off in the browser
  }
}

export let language = storedLanguage() || browserLanguage();

// A message to be said later, in whatever language is chosen by then.
export const msg = (key, args) => ({ key, args });
// The key's message where the tables have one, else `text` as it stands (a kind or a field
// kovrad lists and the console does not know).
export const msgOr = (key, text) => (has('en', key) ? msg(key) : msg('raw', { text: text ?? '' }));

const isMsg = (v) => v !== null && typeof v === 'object' && typeof v.key === 'string';

export function t(key, args) {
  if (isMsg(key)) ({ key, args } = key);
  const entry = has(language, key) ? LANGUAGES[language][key] : key;
  const values = {};
  for (const [name, v] of Object.entries(args || {})) values[name] = isMsg(v) ? t(v) : v;
  if (typeof entry === 'function') return entry(values);
  return String(entry).replace(/\{(\w+)\}/g, (all, name) => (name in values ? String(values[name]) : all));
}

const stored = (text) => (text && text.startsWith('{') ? JSON.parse(text) : msg(text));

// A node's text, said from a key and kept on it; setRaw for what is shown as it comes.
export function setText(node, key, args) {
  const m = isMsg(key) ? key : msg(key, args);
  node.dataset.t = JSON.stringify(m);
  node.textContent = t(m);
}
export function setRaw(node, text) {
  delete node.dataset.t;
  node.textContent = text;
}
// title, aria-label or placeholder from a key.
export function setAttr(node, attr, key, args) {
  const m = isMsg(key) ? key : msg(key, args);
  node.setAttribute(`data-t-${attr}`, JSON.stringify(m));
  node.setAttribute(attr, t(m));
}

// Says every keyed text below root again in the language chosen now.
export function translate(root = document) {
  for (const node of root.querySelectorAll('[data-t]')) node.textContent = t(stored(node.dataset.t));
  for (const attr of ATTRS) {
    for (const node of root.querySelectorAll(`[data-t-${attr}]`)) {
      node.setAttribute(attr, t(stored(node.getAttribute(`data-t-${attr}`))));
    }
  }
  document.documentElement.lang = language;
  document.title = t('page.title');
  for (const b of root.querySelectorAll('[data-lang]')) b.setAttribute('aria-pressed', String(b.dataset.lang === language));
}

// The choice on the page, kept for the next visit.
export function setLanguage(lang) {
  if (!Object.hasOwn(LANGUAGES, lang)) return;
  language = lang;
  try {
    localStorage.setItem(STORE, lang);
  } catch {
    // kept for this page only
  }
  translate();
}
