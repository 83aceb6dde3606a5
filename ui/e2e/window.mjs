// The interface in the real window under Xvfb: starts the program with a temporary HOME of a
// player who has set up before (settings, an offline account and a profile), waits until the Home
// page shows the player's model (or tells why it could not), keeps a picture of the screen, and
// checks the launcher's log for policy refusals. It reports the times from start to the window
// and to the first page, taken as the program's own lines arrive on its standard output.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { xwdToPng } from './xwd.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.CORVALITH_BINARY ?? resolve(here, '..', '..', 'build', 'corvalith');
const artifacts = process.env.CORVALITH_E2E_ARTIFACTS ?? join(here, 'artifacts');
const LIMIT_MS = Number(process.env.CORVALITH_E2E_STEP_MS ?? 90000);

if (!existsSync(binary)) {
  console.log(`window: no program at ${binary}; skipped`);
  process.exit(process.env.CORVALITH_E2E_REQUIRE_BACKEND ? 1 : 0);
}
mkdirSync(artifacts, { recursive: true });

const home = mkdtempSync(join(tmpdir(), 'corvalith-window-'));
const data = join(home, '.local', 'share');
const launcher = join(data, 'Corvalith');
const logFile = join(launcher, 'logs', 'corvalith.log');
mkdirSync(launcher, { recursive: true });
const created = '2024-01-01T00:00:00.000Z';
const write = (name, value) => writeFileSync(join(launcher, name), JSON.stringify(value, null, 2));
write('settings.json', {
  javaPath: 'auto',
  defaultMemory: 2048,
  closeOnLaunch: false,
  gameDirectory: join(data, '.corvalith'),
  showSnapshots: false,
  javaSetupComplete: true,
  useSystemJava: true,
});
write('accounts.json', {
  accounts: [{ id: 'offline-window', type: 'OFFLINE', profile: { username: 'Alex', uuid: 'window' }, authState: 'offline', createdAt: created }],
  activeAccountId: 'offline-window',
});
write('profiles.json', {
  profiles: [{ id: 'Main', name: 'Main', accountId: '', version: '1.20.1', javaPath: 'auto', memory: 2048, createdAt: created, modLoader: null, modPreset: null }],
  selectedProfile: 'Main',
});

// Our own X server when there is no display, so that the screen can be read with xwd.
let xvfb;
let display = process.env.DISPLAY;
if (!display) {
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1366x900x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  display = await new Promise((res, rej) => {
    let got = '';
    xvfb.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) res(`:${got.trim()}`);
    });
    xvfb.on('exit', (c) => rej(new Error(`Xvfb exited with ${c}`)));
  });
}

// A session bus of our own, up before the program starts as a desktop's is: the times below
// are the program's, not the bus's.
const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
const busAddress = await new Promise((res, rej) => {
  let got = '';
  bus.stdout.on('data', (d) => {
    got += d;
    if (got.includes('\n')) res(got.trim());
  });
  bus.on('exit', (c) => rej(new Error(`dbus-daemon exited with ${c}`)));
});

// The update feed on a closed loopback port, so that the start's check never leaves the machine.
const env = { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: data, XDG_CONFIG_HOME: join(home, '.config'), CORVALITH_FILES_URL: 'https://127.0.0.1:9', DBUS_SESSION_BUS_ADDRESS: busAddress };
const started = performance.now();
const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });

const read = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
const seenAt = {};
const marks = {
  window: 'Main window initialized',
  initialized: 'Corvalith frontend initialized',
  page: /Loaded \d+ profiles/,
  model: '[Home] 3D skin viewer ready',
  noModel: '[Home] Failed to initialize skin3d viewer:',
};
await new Promise((resolve) => {
  const timer = setTimeout(resolve, LIMIT_MS);
  let pending = '';
  child.stdout.on('data', (chunk) => {
    const at = Math.round(performance.now() - started);
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      for (const [name, m] of Object.entries(marks)) {
        if (seenAt[name] === undefined && (typeof m === 'string' ? line.includes(m) : m.test(line))) seenAt[name] = at;
      }
    }
    if (seenAt.model !== undefined || seenAt.noModel !== undefined) {
      clearTimeout(timer);
      resolve();
    }
  });
  child.on('exit', () => {
    clearTimeout(timer);
    resolve();
  });
});

let shot = '';
if (xvfb && (seenAt.model !== undefined || seenAt.noModel !== undefined)) {
  // The window paints slowly on a software display; the picture is for people, the checks
  // above do not depend on it.
  await new Promise((r) => setTimeout(r, 5000));
  try {
    const dump = execFileSync('xwd', ['-root', '-silent', '-display', display], { maxBuffer: 64 * 1024 * 1024 });
    shot = join(artifacts, 'window-home.png');
    writeFileSync(shot, xwdToPng(dump));
  } catch (e) {
    console.log(`window: no screen picture (${e.message.split('\n')[0]})`);
  }
}
const log = read();
try {
  process.kill(-child.pid, 'SIGTERM');
} catch {
  // Already gone.
}
bus.kill('SIGTERM');
xvfb?.kill('SIGTERM');
rmSync(home, { recursive: true, force: true });

const failures = [];
if (seenAt.initialized === undefined) failures.push('the interface did not log its start in the window');
if (seenAt.page === undefined) failures.push('the pages did not show in the window');
if (seenAt.model === undefined && seenAt.noModel === undefined) failures.push('the Home page did not draw the player (neither the model nor its failure was logged)');
const refusals = log.split('\n').filter((l) => l.includes('[CSP]'));
if (refusals.length) failures.push(`policy refusals:\n${refusals.join('\n')}`);
for (const f of failures) console.log(`FAIL ${f}`);
const why = seenAt.noModel ? log.split('\n').find((l) => l.includes(marks.noModel)) : '';
console.log(
  `window: start to first page ${seenAt.page ?? '?'} ms (interface up at ${seenAt.initialized ?? '?'} ms); ` +
    (seenAt.model ? `the 3D model drew at ${seenAt.model} ms` : `no 3D model: ${why}`) +
    (shot ? `; picture in ${shot}` : ''),
);
console.log(`window-times main_window_ms=${seenAt.window ?? -1} first_page_ms=${seenAt.page ?? -1} interface_ms=${seenAt.initialized ?? -1} model_ms=${seenAt.model ?? -1}`);
console.log(failures.length ? 'window: failed' : 'window: the Home page showed in the window without a policy refusal');
process.exit(failures.length ? 1 : 0);
