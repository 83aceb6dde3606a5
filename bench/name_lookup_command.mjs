// One command of the real program (`corvalith --serve-ui 0`, driven over its loopback
// transport) with every remote service at its compiled address, so that its name look-ups go
// to the machine's name servers: run by bench/name_lookup_bench.sh inside a network namespace.
// Usage: node bench/name_lookup_command.mjs <program> <home folder> <command> [<JSON arguments>]
// Prints "seconds=<n> ok=<true|false>": the time from the call to its answer.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { closeAnswers, invokeOn } from '../ui/e2e/backend.mjs';

const [binary, home, command, argText] = process.argv.slice(2);
mkdirSync(home, { recursive: true });
const child = spawn(binary, ['--serve-ui', '0'], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local', 'share'), XDG_CONFIG_HOME: join(home, '.config') },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const address = await new Promise((resolve, reject) => {
  let out = '';
  const timer = setTimeout(() => reject(new Error('no ready line from --serve-ui')), 60_000);
  child.stdout.on('data', (d) => {
    out += d;
    const m = /serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[\w-]+)/.exec(out);
    if (!m) return;
    clearTimeout(timer);
    child.stdout.removeAllListeners('data');
    child.stdout.resume();
    resolve(new URL(m[1]));
  });
  child.on('exit', (code) => reject(new Error(`--serve-ui exited with ${code}`)));
});
const backend = { origin: address.origin, token: address.searchParams.get('token') };
const start = process.hrtime.bigint();
let ok = true;
try {
  await invokeOn(backend, command, argText ? JSON.parse(argText) : {});
} catch {
  ok = false; // the commands fail on a dead network; their time is what is measured
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`seconds=${seconds.toFixed(2)} ok=${ok}`);
closeAnswers(backend);
const ended = new Promise((r) => child.on('exit', r));
child.kill('SIGTERM');
const kill = setTimeout(() => child.kill('SIGKILL'), 20_000);
await ended;
clearTimeout(kill);
