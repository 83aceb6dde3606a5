// The interface in the real window under Xvfb: starts the program with a temporary HOME, waits
// until the interface has logged its start, and checks the launcher's log for policy refusals.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.CORVALITH_BINARY ?? resolve(here, '..', '..', 'build', 'corvalith');
const LIMIT_MS = Number(process.env.CORVALITH_E2E_STEP_MS ?? 90000);

if (!existsSync(binary)) {
  console.log(`window: no program at ${binary}; skipped`);
  process.exit(process.env.CORVALITH_E2E_REQUIRE_BACKEND ? 1 : 0);
}

const home = mkdtempSync(join(tmpdir(), 'corvalith-window-'));
const data = join(home, '.local', 'share');
const logFile = join(data, 'Corvalith', 'logs', 'corvalith.log');
// The update feed on a closed loopback port, so that the start's check never leaves the machine.
const env = { ...process.env, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: join(home, '.config'), CORVALITH_FILES_URL: 'https://127.0.0.1:9' };
const cmd = process.env.DISPLAY ? [binary] : ['xvfb-run', '-a', '-s', '-screen 0 1280x800x24', 'dbus-run-session', '--', binary];
const child = spawn(cmd[0], cmd.slice(1), { env, stdio: 'ignore', detached: true });

const read = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
const started = Date.now();
let log = '';
while (Date.now() - started < LIMIT_MS) {
  log = read();
  // Give the pages a moment after start-up, so that their own loads are judged too.
  if (log.includes('Corvalith frontend initialized')) {
    await new Promise((r) => setTimeout(r, 3000));
    log = read();
    break;
  }
  await new Promise((r) => setTimeout(r, 250));
}
try {
  process.kill(-child.pid, 'SIGTERM');
} catch {
  // Already gone.
}
rmSync(home, { recursive: true, force: true });

const failures = [];
if (!log.includes('Corvalith frontend initialized')) failures.push('the interface did not log its start in the window');
const refusals = log.split('\n').filter((l) => l.includes('[CSP]'));
if (refusals.length) failures.push(`policy refusals:\n${refusals.join('\n')}`);
for (const f of failures) console.log(`FAIL ${f}`);
console.log(failures.length ? 'window: failed' : 'window: the interface started in the window without a policy refusal');
process.exit(failures.length ? 1 : 0);
