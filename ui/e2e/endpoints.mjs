// Every remote service the program knows, on a closed loopback port: a test's program sends
// nothing off the machine, not even a name look-up, unless the test serves that service itself.
// The names come from the program's own table, so a new service is covered without a change here.
import { readFileSync } from 'node:fs';

const table = readFileSync(new URL('../../src/net/endpoints.cpp', import.meta.url), 'utf8');
export const CLOSED_ENDPOINTS = Object.fromEntries(
  [...table.matchAll(/"(CORVALITH_[A-Z0-9_]+)", "([a-z]+):\/\//g)].map(([, name, scheme]) => [name, `${scheme}://127.0.0.1:9`]),
);
if (Object.keys(CLOSED_ENDPOINTS).length < 20) throw new Error('the endpoint table of src/net/endpoints.cpp was not read');
