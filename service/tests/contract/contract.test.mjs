// The contract's own checks: check.mjs refuses what drifts from the contract, and a client
// generated from docs/openapi.json compiles and holds kovrad's answers and bodies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const contract = join(here, '..', '..', '..', 'docs', 'openapi.json');
const check = join(here, 'check.mjs');
const bin = (name) => join(here, 'node_modules', '.bin', name);

function Verdicts(answers) {
  const run = spawnSync('node', [check, 'answers', contract], {
    input: answers.map((a) => JSON.stringify(a)).join('\n') + '\n',
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim().split('\n').map((line) => JSON.parse(line));
}

const json = { 'content-type': 'application/json' };
const printer = { id: 'sim', port: '/tmp/sim/tty', state: 'ready', message: '', serial: 'KV5T-1', sim: true, queued: 0 };

test('answers that drift from the contract are refused, naming what drifted', () => {
  const cases = [
    [{ method: 'GET', path: '/v1/printers/sim', status: 200, headers: json, body: JSON.stringify(printer) }, null],
    [{ method: 'HEAD', path: '/v1/printers/sim', status: 200, headers: json, body: '' }, null],
    [{ method: 'GET', path: '/v1/printers/sim', status: 200, headers: json, body: JSON.stringify({ ...printer, extra: 1 }) },
      /additional properties \(extra\)/],
    [{ method: 'GET', path: '/v1/printers/sim', status: 200, headers: json, body: JSON.stringify({ ...printer, state: 'asleep' }) },
      /body\/state must be equal to one of the allowed values/],
    [{ method: 'GET', path: '/v1/printers/sim', status: 418, headers: json, body: '{"error":"x"}' }, /status 418 is not declared/],
    [{ method: 'GET', path: '/v1/printers/sim', status: 200, headers: { 'content-type': 'text/html' }, body: '<p>' },
      /Content-Type "text\/html"/],
    [{ method: 'GET', path: '/v1/printers/sim/sim/tape?from=0', status: 200, headers: { 'content-type': 'text/plain; charset=utf-8' }, body: 'x' },
      /no X-Tape-Size header/],
    [{ method: 'GET', path: '/v1/printers/sim/sim/tape', status: 200, headers: { 'content-type': 'text/plain', 'x-tape-size': '12' }, body: 'x' }, null],
    [{ method: 'GET', path: '/v1/printers', status: 401, headers: json, body: '{"error":"no token"}' }, /no WWW-Authenticate header/],
    [{ method: 'POST', path: '/v1/printers/sim', status: 405, headers: { ...json, allow: 'GET' }, body: '{"error":"x"}' }, null],
    [{ method: 'POST', path: '/v1/printers/sim', status: 405, headers: { ...json, allow: 'GET, POST' }, body: '{"error":"x"}' },
      /Allow is "GET, POST", the contract has GET/],
    [{ method: 'POST', path: '/v1/printers/sim', status: 200, headers: json, body: '{}' }, /no such operation\): status 200 is not declared/],
    [{ method: 'GET', path: '/v1/nothing/here', status: 404, headers: json, body: '{"error":"no such path"}' }, null],
    [{ method: 'GET', path: '/v1/nothing/here', status: 200, headers: json, body: '{}' }, /no such path\): status 200/],
    [{ method: 'OPTIONS', path: '/v1/printers/sim/receipt', status: 204, headers: {}, body: '' }, null],
    [{ method: 'OPTIONS', path: '/v1/printers/sim/receipt', status: 204, headers: {}, body: 'x' }, /a body where the contract has none/],
    // An event stream: its head is checked, its body is never read whole.
    [{ method: 'GET', path: '/v1/printers/sim/sim/events', status: 200, headers: { 'content-type': 'text/event-stream', 'cache-control': 'no-store' }, body: null }, null],
    [{ method: 'GET', path: '/v1/printers/sim/sim/events', status: 200, headers: { 'content-type': 'text/plain', 'cache-control': 'no-store' }, body: null },
      /Content-Type "text\/plain"/],
    // The console's own files are not the API's.
    [{ method: 'GET', path: '/console.js', status: 200, headers: { 'content-type': 'text/javascript' }, body: 'x' }, null],
  ];
  const verdicts = Verdicts(cases.map(([answer]) => answer));
  cases.forEach(([answer, fault], i) => {
    const what = `${answer.method} ${answer.path} ${answer.status}`;
    if (fault === null) assert.deepEqual(verdicts[i], { ok: true }, what);
    else assert.match(verdicts[i].problems?.join('\n') ?? '', fault, what);
  });
});

test('a contract that is not valid OpenAPI 3.1 fails its check', () => {
  const dir = mkdtempSync(join(tmpdir(), 'kovrad-contract-'));
  try {
    const broken = JSON.parse(readFileSync(contract, 'utf8'));
    delete broken.paths['/v1/kinds'].get.responses['200'].description;
    writeFileSync(join(dir, 'broken.json'), JSON.stringify(broken));
    const run = spawnSync('node', [check, 'contract', join(dir, 'broken.json')], { encoding: 'utf8' });
    assert.equal(run.status, 1);
    assert.match(run.stdout, /contract: FAILED/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// What an integrator in TypeScript does: types generated from the file, a client written
// against them. A wrong field, a missing key or an unknown answer field does not compile.
const client = `
import type { paths } from './kovrad';
type Sale = paths['/v1/printers/{id}/receipt']['post'];
type Body = Sale['requestBody']['content']['application/json'];
type Answer = Sale['responses'][200]['content']['application/json'];
type Conflict = Sale['responses'][409]['content']['application/json'];
export const body: Body = {
  operator: 'Олена Коваль',
  items: [{ name: 'Хлiб', price: 2450, quantity: 1000, tax: 0, discounts: [{ name: 'Акцiя', amount: -500 }] }],
  payments: [{ type: 0, amount: 5000 }],
};
export const headers: Sale['parameters']['header'] = { 'Idempotency-Key': 'pos7-000125' };
export const answer: Answer = {
  key: 'pos7-000125', printer: 'sim', kind: 'receipt', state: 'done', result: 0, message: '',
  replayed: false, acceptedAt: '2026-12-24T10:15:02.113+02:00',
  finishedAt: '2026-12-24T10:15:04.020+02:00', client: '127.0.0.1', token: 'till1', settledAt: null, settledFrom: null,
};
export const conflict: Conflict = { error: 'still printing', key: 'pos7-000125', state: 'printing' };
// @ts-expect-error a fiscal document needs its key
export const noKey: Sale['parameters']['header'] = {};
// @ts-expect-error a receipt needs items
export const noItems: Body = { payments: [] };
// @ts-expect-error kovrad never answers a field the contract does not name
export const extra: Answer = { ...answer, printedTwice: true };
// @ts-expect-error the states are kovrad's
export const state: Answer['state'] = 'lost';
`;

test('a TypeScript client generated from the contract compiles against its answers', () => {
  const dir = mkdtempSync(join(tmpdir(), 'kovrad-client-'));
  try {
    execFileSync(bin('openapi-typescript'), [contract, '-o', join(dir, 'kovrad.d.ts')], { stdio: 'pipe' });
    writeFileSync(join(dir, 'client.ts'), client);
    const run = spawnSync(bin('tsc'), ['--noEmit', '--strict', '--target', 'es2022', '--module', 'es2022',
      '--moduleResolution', 'bundler', join(dir, 'client.ts')], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
