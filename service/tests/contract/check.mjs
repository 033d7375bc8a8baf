// kovrad's OpenAPI contract, checked with validators from npm.
//   node check.mjs contract FILE  the file is valid OpenAPI 3.1 and every answer's schema compiles
//   node check.mjs answers FILE   reads answers, one JSON object a line on stdin
//                                 ({method, path, status, headers, body}; body null: a stream,
//                                 not read whole), and writes one line for
//                                 each: {"ok": true} or {"ok": false, "problems": [...]}
// An answer passes when its path and method are in the contract (or it is what kovrad answers to
// a path or method that is not), its status is declared there, its declared headers are present
// and valid, and its body has a declared media type and matches the closed schema.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import { Validator } from '@seriousme/openapi-schema-validator';

const [mode, file] = process.argv.slice(2);
const contract = JSON.parse(readFileSync(file, 'utf8'));

// The component schemas as one schema of their own, so that answers' $refs resolve into it.
const kSchemas = '#/components/schemas/';
function Rebased(value) {
  if (Array.isArray(value)) return value.map(Rebased);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const [k, v] of Object.entries(value)) {
    out[k] = k === '$ref' && typeof v === 'string' && v.startsWith(kSchemas)
      ? 'contract#/$defs/' + v.slice(kSchemas.length)
      : Rebased(v);
  }
  return out;
}

function Resolved(value) {
  while (value && typeof value.$ref === 'string') {
    const steps = value.$ref.replace(/^#\//, '').split('/');
    value = steps.reduce((at, step) => at?.[step.replace(/~1/g, '/').replace(/~0/g, '~')], contract);
  }
  return value;
}

const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
addFormats(ajv);
try {
  ajv.addSchema({ $id: 'contract', $defs: Rebased(contract.components?.schemas ?? {}) });
} catch (e) {
  console.error(`contract: FAILED: its schemas do not compile: ${e.message}`);
  process.exit(1);
}
const compiled = new Map();
function Compiled(schema) {
  const key = JSON.stringify(schema);
  if (!compiled.has(key)) compiled.set(key, ajv.compile(Rebased(schema)));
  return compiled.get(key);
}

const kMethods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

// Every answer the contract declares, with its schemas compiled: a schema that does not compile
// under strict rules is a fault of the contract itself.
function* Answers() {
  for (const [path, item] of Object.entries(contract.paths ?? {}))
    for (const method of kMethods)
      for (const [status, answer] of Object.entries(item[method]?.responses ?? {}))
        yield [`${method} ${path} ${status}`, Resolved(answer)];
  for (const [what, item] of Object.entries(contract['x-kovrad-undeclared'] ?? {}))
    for (const [status, answer] of Object.entries(item.responses))
      yield [`undeclared ${what} ${status}`, Resolved(answer)];
}

async function CheckContract() {
  const problems = [];
  const result = await new Validator().validate(contract);
  if (!result.valid) problems.push('not valid OpenAPI 3.1: ' + JSON.stringify(result.errors, null, 1));
  if (contract.openapi !== '3.1.0') problems.push(`openapi is ${contract.openapi}, not 3.1.0`);
  for (const [where, answer] of Answers()) {
    try {
      for (const media of Object.values(answer.content ?? {})) Compiled(media.schema);
      for (const header of Object.values(answer.headers ?? {})) Compiled(Resolved(header).schema);
    } catch (e) {
      problems.push(`${where}: ${e.message}`);
    }
  }
  for (const p of problems) console.error(p);
  console.log(problems.length ? 'contract: FAILED' : 'contract: valid OpenAPI 3.1');
  process.exit(problems.length ? 1 : 0);
}

// The contract's path for a request's path: literal segments before templated ones.
function Template(path) {
  const segments = path.split('/');
  let best = null;
  let bestLiterals = -1;
  for (const template of Object.keys(contract.paths)) {
    const parts = template.split('/');
    if (parts.length !== segments.length) continue;
    let literals = 0;
    const fits = parts.every((part, i) => {
      if (/^\{[^}]+\}$/.test(part)) return segments[i] !== '';
      literals++;
      return part === segments[i];
    });
    if (fits && literals > bestLiterals) {
      best = template;
      bestLiterals = literals;
    }
  }
  return best;
}

// Each fault with the field it is about, as "body/items/0 must NOT have additional properties
// (extra)".
function Errors(validate) {
  return validate.errors
    .map((e) => {
      const about = e.params?.additionalProperty ?? e.params?.missingProperty ?? e.params?.allowedValues;
      return `body${e.instancePath} ${e.message}${about === undefined ? '' : ` (${about})`}`;
    })
    .join(', ');
}

function CheckAnswer(x) {
  const problems = [];
  const path = x.path.split('?')[0];
  const method = x.method.toLowerCase();
  const template = Template(path);
  let responses;
  let where;
  if (!template) {
    // Outside the API (the console's files) nothing is promised.
    if (!path.startsWith('/v1/') && path !== '/v1') return problems;
    responses = contract['x-kovrad-undeclared'].path.responses;
    where = `${x.method} ${path} (no such path)`;
  } else {
    const item = contract.paths[template];
    const op = item[method] ?? (method === 'head' ? item.get : undefined);
    if (op) {
      responses = op.responses;
      where = `${x.method} ${template}`;
    } else {
      responses = contract['x-kovrad-undeclared'].method.responses;
      where = `${x.method} ${template} (no such operation)`;
      const declared = kMethods.filter((m) => item[m] && m !== 'options').map((m) => m.toUpperCase());
      if (x.status === 405 && x.headers.allow !== declared.join(', '))
        problems.push(`${where}: Allow is "${x.headers.allow}", the contract has ${declared.join(', ')}`);
    }
  }
  const declared = responses[String(x.status)];
  if (!declared) {
    problems.push(`${where}: status ${x.status} is not declared (declared: ${Object.keys(responses).join(' ')})`);
    return problems;
  }
  const answer = Resolved(declared);
  for (const [name, h] of Object.entries(answer.headers ?? {})) {
    const header = Resolved(h);
    const value = x.headers[name.toLowerCase()];
    if (value === undefined) {
      if (header.required) problems.push(`${where} ${x.status}: no ${name} header`);
      continue;
    }
    const validate = Compiled(header.schema);
    if (!validate(value)) problems.push(`${where} ${x.status}: ${name}: ${Errors(validate)}`);
  }
  const content = answer.content ?? {};
  const type = (x.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (x.method === 'HEAD' || Object.keys(content).length === 0) {
    if (Object.keys(content).length === 0 && x.body)
      problems.push(`${where} ${x.status}: a body where the contract has none`);
    return problems;
  }
  const media = content[type];
  if (!media) {
    problems.push(`${where} ${x.status}: Content-Type "${type}", the contract has ${Object.keys(content).join(', ')}`);
    return problems;
  }
  if (x.body === null) return problems;  // a stream: its body is not read whole
  let body = x.body;
  if (type === 'application/json') {
    try {
      body = JSON.parse(x.body);
    } catch {
      problems.push(`${where} ${x.status}: the body is not JSON`);
      return problems;
    }
  }
  const validate = Compiled(media.schema);
  if (!validate(body)) problems.push(`${where} ${x.status}: ${Errors(validate)}`);
  return problems;
}

function ServeAnswers() {
  const lines = createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    let problems;
    try {
      problems = CheckAnswer(JSON.parse(line));
    } catch (e) {
      problems = [`the check failed: ${e.stack}`];
    }
    process.stdout.write(JSON.stringify(problems.length ? { ok: false, problems } : { ok: true }) + '\n');
  });
}

if (mode === 'contract') await CheckContract();
else if (mode === 'answers') ServeAnswers();
else {
  console.error('usage: node check.mjs contract|answers FILE');
  process.exit(2);
}
