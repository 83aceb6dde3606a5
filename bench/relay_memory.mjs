// The program's memory while many large relay answers are under way: the real program as the
// loopback interface server (`corvalith --serve-ui 0`, ui/e2e/backend.mjs) with the maker's API
// on a loopback server of this driver, which answers every GET with one JSON document of about
// 7 MB (an array of partner-like objects). For each run "<calls>x<callers>", a program of its own:
// its resident size once idle, then its peak (VmHWM): that many fetch_api calls sent at once,
// spread over the callers, no caller reading its event stream until every call has been taken
// (202), as a script that never reads would; then each caller reads its answers (its call's own,
// or the dropped answer that stands in for one past the transport's bounds).
// Usage: CORVALITH_BINARY=... node bench/relay_memory.mjs <home folder> <calls>x<callers>...
// Prints "<run>_idle_mib=<n> <run>_mib=<n> <run>_s=<seconds> <run>_whole=<answers whole> ..."
// for each run "<calls>x<callers>".
import { mkdirSync, readFileSync } from 'node:fs';
import { Agent, createServer, request } from 'node:http';
import { startBackend } from '../ui/e2e/backend.mjs';

const [home, ...runs] = process.argv.slice(2);
mkdirSync(home, { recursive: true });

const entries = [];
for (let i = 0, size = 2; size < 7_000_000; ++i) {
  const e = { name: `Partner server ${i}`, ip: `play${i}.example.net`, port: 25565, description: 'x'.repeat(40), online: i % 7 };
  entries.push(e);
  size += JSON.stringify(e).length + 1;
}
const documentText = JSON.stringify(entries);
const api = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(documentText) });
  res.end(documentText);
});
api.maxConnections = 10_000;
await new Promise((r) => api.listen(0, '127.0.0.1', r));
const apiBase = `http://127.0.0.1:${api.address().port}`;

let backend;
const status = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${backend.pid}/status`, 'utf8'))[1]) / 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The calls share a pool of connections, as a script's HTTP client does: a call whose turn has
// not come holds its connection, and more than 256 connections opened at once without a
// request read would find the oldest closed (the transport's bound).
const pool = new Agent({ keepAlive: true, maxSockets: 128 });
// One call; answers its pending number.
const relay = (client, i) =>
  new Promise((resolve, reject) => {
    const body = JSON.stringify({ url: `${apiBase}/api/partners?i=${i}` });
    const req = request(`${backend.origin}/__ipc/fetch_api`, {
      method: 'POST',
      agent: pool,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), 'X-Corvalith-Token': backend.token, 'X-Corvalith-Client': client },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => (res.statusCode === 202 ? resolve(JSON.parse(text).pending) : reject(new Error(`${res.statusCode} ${text}`))));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });

// Reads `client`'s stream until every one of `ids` has its answer; counts the answers whole.
async function answers(client, ids) {
  const left = new Set(ids);
  let whole = 0;
  const stop = new AbortController();
  const res = await fetch(`${backend.origin}/__events?token=${encodeURIComponent(backend.token)}&client=${client}`, { signal: stop.signal });
  const decoder = new TextDecoder();
  let buffer = '';
  for await (const chunk of res.body) {
    buffer += decoder.decode(chunk, { stream: true });
    let cut;
    while ((cut = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, cut);
      buffer = buffer.slice(cut + 2);
      if (!block.startsWith('data: {"answer":')) continue;
      const id = Number(/^data: \{"answer":(\d+)/.exec(block)[1]);
      if (!left.delete(id)) continue;
      if (block.includes('"result":{"ok":true')) ++whole;
    }
    if (left.size === 0) break;
  }
  stop.abort();
  return whole;
}

// Each run on a program of its own (a fresh data folder), so that what one run's allocator
// kept is not counted in the next.
const out = [];
try {
  for (const [n, run] of runs.entries()) {
    const [calls, callers] = run.split('x').map(Number);
    const runHome = `${home}/run-${n}`;
    mkdirSync(runHome, { recursive: true });
    backend = await startBackend({ binary: process.env.CORVALITH_BINARY, home: runHome, env: { CORVALITH_API_URL: apiBase }, stepMs: 60_000 });
    try {
      await sleep(1000);
      const idle = status('VmRSS');
      const started = Date.now();
      const pending = await Promise.all(Array.from({ length: calls }, (_, i) => relay(`relay-${i % callers}`, i).then((id) => [i % callers, id])));
      const byCaller = Array.from({ length: callers }, () => []);
      for (const [c, id] of pending) byCaller[c].push(id);
      const whole = (await Promise.all(byCaller.map((ids, c) => answers(`relay-${c}`, ids)))).reduce((a, b) => a + b, 0);
      const seconds = (Date.now() - started) / 1000;
      out.push(`${run}_idle_mib=${idle.toFixed(1)} ${run}_mib=${status('VmHWM').toFixed(1)} ${run}_s=${seconds.toFixed(1)} ${run}_whole=${whole}`);
    } finally {
      await backend.close();
    }
  }
  console.log(out.join(' '));
} finally {
  api.close();
}
