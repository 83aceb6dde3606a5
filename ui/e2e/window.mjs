// The interface in the program's own window under Xvfb, judged by what reaches the screen.
//
// First start of a new player (no account, no profile): the interface goes to Accounts, the first
// offline account is added and the page goes on to Profiles. Then a start with a profile: Home
// is timed from the start to its picture on the screen (every picture before it must be black or
// the splash, never the toolkit's light grey), and every page is visited twice. Each time the
// window's picture (read back with xwd) is compared with Chromium's picture of the same route at
// the same size, served by the real program (`corvalith --serve-ui 0`) from a data folder of its
// own that is given the window's files before each picture (one program runs per data folder).
// On its second visit each page is also checked for what makes scrolling slow here (large boxes
// with blurred shadows, rounded clips or see-through rounded borders) and for endless CSS animations. Then the "Select Java
// Executable" dialog of the profile editor is drawn, takes a typed path and gives it to the page,
// and Escape leaves it; the tray's fallback window is destroyed by another client and the program
// goes on with a new one; a second start hands over to the first, whose hidden window shows
// again; the window manager's close, sent while that dialog is open again, ends the program and
// its web processes (the first start ends by SIGTERM).
//
// Every wait is on a state (a log line, the page's DOM, a window on the display, a screen that
// stopped changing), bounded only by CORVALITH_E2E_STEP_MS per step. With CORVALITH_WINDOW_BENCH=1
// (./dev bench) only the start with a profile runs, without Chromium, and measures besides the
// times the idle CPU over 30 s on Home and on Settings and the memory after every page, then with
// twelve profiles the wheel's scrolling of every page that scrolls (frames a second while it
// moves) and the idle CPU on Partners (whose partner list never comes here), printed on a
// `window-bench` line; CORVALITH_WINDOW_SIZE=1920x1080 resizes the window first.
import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { invokeOn, startBackend } from './backend.mjs';
import { COSTLY_PAINT } from './costly-paint.mjs';
import { CLOSED_ENDPOINTS } from './endpoints.mjs';
import { CHROMIUM_ARGS, outsideRequests, outsideText } from './loopback.mjs';
import { closeByWindowManager, scrollRate } from './window-tools.mjs';
import { writeBarePage } from './bare-page.mjs';
import { prepareSession, sessionBench } from './window-session.mjs';
import { comparePictures, differencePicture, readPng, readXwd, samePicture, toPng } from './xwd.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.CORVALITH_BINARY ?? resolve(here, '..', '..', 'build', 'corvalith');
const artifacts = process.env.CORVALITH_E2E_ARTIFACTS ?? join(here, 'artifacts');
const STEP_MS = Number(process.env.CORVALITH_E2E_STEP_MS ?? 180000);
// CORVALITH_WINDOW_SESSION=1: the bench's long session instead of its start, idle and scroll parts.
const SESSION = process.env.CORVALITH_WINDOW_SESSION === '1';
const BENCH = process.env.CORVALITH_WINDOW_BENCH === '1' || SESSION;
const IDLE_MS = Number(process.env.CORVALITH_WINDOW_IDLE_MS ?? 30000);
// The window's size (the built-in 1248x810 unless asked otherwise) and the screen around it.
const [WIDTH, HEIGHT] = (process.env.CORVALITH_WINDOW_SIZE ?? '1248x810').split('x').map(Number);
// A page matches Chromium's when at most this share of its 32x32 blocks differ by more than 6 of
// 255 in their mean: text drawn by two engines differs at its edges and lines sit a pixel apart
// (up to 4 % seen); another page differs in 7 % or more, the black window before Home in 45 %.
const MATCH = Number(process.env.CORVALITH_WINDOW_MATCH ?? 0.05);
const BLOCKS = { block: 32, tolerance: 6 };

if (!existsSync(binary)) {
  console.log(`window: no program at ${binary}; skipped`);
  process.exit(process.env.CORVALITH_E2E_REQUIRE_BACKEND ? 1 : 0);
}
mkdirSync(artifacts, { recursive: true });

const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
  return ok;
};
const within = (promise, what) =>
  Promise.race([promise, new Promise((_, rej) => setTimeout(() => rej(new Error(`no ${what} within ${STEP_MS} ms`)), STEP_MS).unref())]);

// ---- the player's data ----

const home = mkdtempSync(join(tmpdir(), 'corvalith-window-'));
const data = join(home, '.local', 'share');
const launcher = join(data, 'Corvalith');
mkdirSync(launcher, { recursive: true });
writeFileSync(
  join(launcher, 'settings.json'),
  JSON.stringify({ javaPath: 'auto', defaultMemory: 2048, closeOnLaunch: false, gameDirectory: join(data, '.corvalith'), showSnapshots: false, javaSetupComplete: true, useSystemJava: true }, null, 2),
);
// A Java of the player's own, chosen in the file dialog by its path.
const ownJava = join(home, 'jdk', 'bin', 'java');
mkdirSync(dirname(ownJava), { recursive: true });
writeFileSync(ownJava, '#!/bin/sh\necho \'openjdk version "21.0.2"\' >&2\n');
chmodSync(ownJava, 0o755);

// The long session's loopback services and its stand-in game, given as the profile's Java.
const session = SESSION ? await prepareSession(home) : null;

// ---- the display and the session bus ----

let xvfb;
let display = process.env.DISPLAY;
// The window opens smaller on a screen its size does not fit (1280x800 among them): the pages
// are compared at the size they are made for, on a screen of the test's own.
const fits = (name) => {
  const root = /(\d+)x(\d+)/.exec(spawnSync('xwininfo', ['-root'], { env: { ...process.env, DISPLAY: name }, encoding: 'utf8' }).stdout?.match(/-geometry (\S+)/)?.[1] ?? '');
  return root && Number(root[1]) >= WIDTH && Number(root[2]) >= HEIGHT;
};
if (!display || BENCH || !fits(display)) {
  const screen = `${Math.max(WIDTH + 118, 1366)}x${Math.max(HEIGHT + 90, 900)}x24`;
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  display = await new Promise((res, rej) => {
    let got = '';
    xvfb.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) res(`:${got.trim()}`);
    });
    xvfb.on('exit', (c) => rej(new Error(`Xvfb exited with ${c}`)));
  });
}
const xenv = { ...process.env, DISPLAY: display };
const x = (tool, args) => execFileSync(tool, args, { env: xenv, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
const xdotool = (...args) => x('xdotool', args.map(String));

// A session bus of our own, up before the program starts as a desktop's is.
const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
const busAddress = await new Promise((res, rej) => {
  let got = '';
  bus.stdout.on('data', (d) => {
    got += d;
    if (got.includes('\n')) res(got.trim());
  });
  bus.on('exit', (c) => rej(new Error(`dbus-daemon exited with ${c}`)));
});

// Every remote service on a closed loopback port: nothing leaves the machine.
const env = {
  ...process.env,
  ...CLOSED_ENDPOINTS,
  DISPLAY: display,
  HOME: home,
  XDG_DATA_HOME: data,
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_CACHE_HOME: join(home, '.cache'),
  DBUS_SESSION_BUS_ADDRESS: busAddress,
};
delete env.WAYLAND_DISPLAY;

// ---- processes ----

const procStat = (pid) => {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { state: f[0], ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
};
const alive = (pid) => {
  const s = procStat(pid);
  return s !== null && s.state !== 'Z' && s.state !== 'X';
};
/** The program and every process below it. */
function family(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const s = procStat(name);
    if (s && s.state !== 'Z') parents.set(Number(name), s.ppid);
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parents) if (ppid === out[i]) out.push(pid);
  return out.filter(alive);
}
const rssKib = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
};
/** The process's proportional share: a page shared by n processes counts 1/n in each. */
const pssKib = (pid) => {
  try {
    return Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
};
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// ---- the program with the window test's view into its page ----

class WindowProgram {
  static count = 0;

  constructor(extraEnv = {}) {
    this.lines = [];
    this.waiters = [];
    this.nextId = 1;
    this.started = performance.now();
    this.startedAt = Date.now(); // the page's clock is the wall clock
    // The program's standard error (the toolkit's warnings) is kept for people.
    const err = openSync(join(artifacts, `window-program-${++WindowProgram.count}.err`), 'w');
    this.child = spawn(binary, [], { env: { ...env, CORVALITH_SHELL_PROBE_SCRIPTS: '1', ...extraEnv }, stdio: ['pipe', 'pipe', err], detached: true });
    closeSync(err);
    this.exited = new Promise((r) => this.child.on('exit', (code, signal) => r({ code, signal, at: performance.now() })));
    let pending = '';
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      const got = pending.split('\n');
      pending = got.pop();
      for (const line of got) {
        const entry = { line, at: performance.now() - this.started };
        this.lines.push(entry);
        this.waiters = this.waiters.filter((w) => !(w.test(line) && (w.resolve(entry), true)));
      }
    });
  }

  get pid() {
    return this.child.pid;
  }

  /** The first line of the program's log that passes `test` (a text it holds, or a pattern). */
  line(m, what = String(m)) {
    const test = typeof m === 'string' ? (l) => l.includes(m) : (l) => m.test(l);
    const seen = this.lines.find((e) => test(e.line));
    if (seen) return Promise.resolve(seen);
    return within(
      new Promise((resolve, reject) => {
        this.waiters.push({ test, resolve });
        this.exited.then(() => reject(new Error(`the program ended before ${what}`)));
      }),
      what,
    );
  }

  /** Runs an async function body in the page; answers what it returns. */
  async script(body, what = 'a page script') {
    const id = this.nextId++;
    // Its keys come in any order; a failed script's answer names its error first.
    const answer = this.line(new RegExp(`\\[probe\\] answer \\{.*"id":${id}[,}]`), `${what}'s answer`);
    this.child.stdin.write(`${JSON.stringify({ id, body })}\n`);
    const { line } = await answer.catch(async (e) => {
      throw e.message.startsWith('no ') && what !== WHAT_PAGE ? new Error(`${e.message}; ${await this.state()}`) : e;
    });
    const a = JSON.parse(line.slice(line.indexOf('[probe] answer ') + 15));
    if (!a.ok) throw new Error(`${what}: ${a.error}`);
    return a.value === null ? null : JSON.parse(a.value);
  }

  /**
   * What the page is at, asked without waiting on a frame: a wait that loops on frames also
   * never answers when the page stops drawing, and the press log tells a lost press from a
   * click the page did not act on.
   */
  async state() {
    const body = `const frameWithin1s = await Promise.race([new Promise((r) => requestAnimationFrame(() => r(true))), new Promise((r) => setTimeout(() => r(false), 1000))]);
      return JSON.stringify({ path: location.pathname, visibility: document.visibilityState, focus: document.hasFocus(), frameWithin1s, presses: window.__presses ?? [] });`;
    const asked = this.script(body, WHAT_PAGE).then((s) => `the page: ${JSON.stringify(s)}`, (e) => `the page does not answer (${e.message})`);
    return Promise.race([asked, new Promise((r) => setTimeout(() => r('the page does not answer a frame-free script within 10 s'), 10000).unref())]);
  }

  /** Waits in the page until `condition` (an expression) holds; answers its value. */
  until(condition, what) {
    // A found element stands for true: React's fields on it make it cyclic for JSON.
    return this.script(`${FRAME} for (;;) { const v = (${condition}); if (v) return JSON.stringify(v instanceof Node || v); await frame(); }`, what);
  }

  /** SIGTERM, as the desktop sends at log-out; answers the time until the program and its web processes are gone. */
  async stop() {
    const all = family(this.pid);
    const began = performance.now();
    this.child.kill('SIGTERM');
    await within(this.exited, 'end after SIGTERM');
    while (all.some(alive)) await new Promise((r) => setTimeout(r, 10));
    const ms = Math.round(performance.now() - began);
    try {
      process.kill(-this.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
    return { ms, processes: all.length, code: (await this.exited).code };
  }
}

const FRAME = 'const frame = () => new Promise((r) => requestAnimationFrame(() => r()));';
const WHAT_PAGE = 'the page state';
// Every finite animation and transition over, fonts and pictures loaded, two frames drawn.
const SETTLE = `${FRAME}
  await document.fonts.ready;
  for (;;) {
    const moving = document.getAnimations().some((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations !== Infinity);
    const loading = [...document.images].some((i) => !i.complete);
    if (!moving && !loading) break;
    await frame();
  }
  await frame();
  await frame();`;
// What legitimately differs between two engines or two moments: pulsing dots, canvases (the
// 3D skin, the player's head), spinners and other endless animations.
const MASKS = `
  const rects = [...document.querySelectorAll('[data-pulse], canvas')].map((e) => e.getBoundingClientRect());
  for (const a of document.getAnimations())
    if (a.effect && a.effect.target && a.effect.getComputedTiming().iterations === Infinity) rects.push(a.effect.target.getBoundingClientRect());
  return JSON.stringify(rects.filter((r) => r.width > 0 && r.height > 0).map((r) => ({ x: Math.floor(r.x) - 2, y: Math.floor(r.y) - 2, width: Math.ceil(r.width) + 4, height: Math.ceil(r.height) + 4 })));`;

// ---- the window on the screen ----

// The window tree, read again when a window went away while xwininfo walked it.
function windowTree() {
  for (let tries = 1; ; tries++) {
    try {
      return x('xwininfo', ['-root', '-tree']);
    } catch (e) {
      if (tries >= 20) throw e;
    }
  }
}
function mainWindow() {
  const tree = windowTree();
  const m = /(0x[0-9a-f]+) "Corvalith Launcher": \("com\.corvalith\.launcher" "Com\.corvalith\.launcher"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(tree);
  return m && { id: m[1], width: Number(m[2]), height: Number(m[3]), x: Number(m[4]), y: Number(m[5]) };
}
function trayWindows() {
  const tree = windowTree();
  return [...tree.matchAll(/(0x[0-9a-f]+) "[^"]*": \("(corvalith-launcher[-\d]*)" "[^"]*"\)\s+16x16/g)].map((m) => ({ id: m[1], name: m[2] }));
}
async function captureDump(id) {
  const { stdout } = await run('xwd', ['-id', id, '-silent'], { env: xenv, encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}
async function capture(id) {
  return readXwd(await captureDump(id));
}
/** Captures until two pictures in a row are the same outside `masks`. */
async function stableCapture(id, masks) {
  let last = await capture(id);
  for (;;) {
    const next = await capture(id);
    if (samePicture(last, next, masks)) return next;
    last = next;
  }
}
/** Captures until the picture differs from `from`, then until it holds still. */
async function changedCapture(id, from) {
  let next = await capture(id);
  while (samePicture(from, next)) next = await capture(id);
  return stableCapture(id, []);
}
const save = (name, picture) => writeFileSync(join(artifacts, `${name}.png`), toPng(picture));
/** The share of a box's pixels bright enough to be the player's skin rather than the dark card. */
const playerDrawn = (p, box) => {
  let bright = 0;
  let all = 0;
  for (let y = Math.max(0, box.y); y < Math.min(p.height, box.y + box.height); y++) {
    for (let x = Math.max(0, box.x); x < Math.min(p.width, box.x + box.width); x++, all++) {
      const i = (y * p.width + x) * 3;
      if (Math.max(p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]) > 110) bright++;
    }
  }
  return all ? bright / all : 0;
};
const lightShare = (p) => {
  let light = 0;
  for (let i = 0; i < p.rgb.length; i += 3) if (p.rgb[i] > 200 && p.rgb[i + 1] > 200 && p.rgb[i + 2] > 200) light++;
  return light / (p.rgb.length / 3);
};

/**
 * The share of pixels bright enough to be something drawn (a tile, a text, also half faded as
 * the splash hands over), not a dark ground (the splash's ground and grid stay below 20).
 */
const contentShare = (p) => {
  let bright = 0;
  for (let i = 0; i < p.rgb.length; i += 3) if (Math.max(p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]) > 48) bright++;
  return bright / (p.rgb.length / 3);
};
// Below this the window shows nothing (black, or a ground without its content): the splash's
// tile alone is five times as much.
const EMPTY = 0.001;

/** Processes that keep every processor the test may use busy, as other work on a loaded machine does. */
function busyProcessors() {
  const hogs = Array.from({ length: availableParallelism() }, () => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  return () => hogs.forEach((h) => h.kill('SIGKILL'));
}

async function click(program, win, selector, what) {
  const r = await program.until(
    `(() => { const e = ${selector}; if (!e) return null; const b = e.getBoundingClientRect(); return b.width > 0 ? { x: b.x + b.width / 2, y: b.y + b.height / 2 } : null; })()`,
    what,
  );
  // Where the window is now: under load it can still be placed after it first showed.
  const at = mainWindow() ?? win;
  if (at.x !== win.x || at.y !== win.y) {
    console.log(`window: the window moved from +${win.x}+${win.y} to +${at.x}+${at.y}`);
    Object.assign(win, { x: at.x, y: at.y });
  }
  xdotool('mousemove', Math.round(at.x + r.x), Math.round(at.y + r.y));
  // The press goes once the page has seen the pointer arrive: a press sent with the move could
  // reach the page before it, and was lost now and then. The page logs the presses that reach
  // it from here on, for a click that seems lost.
  const over = await program.script(`${FRAME} ${PRESS_LOG} for (let i = 0; i < 240; ++i) { const e = ${selector}; if (e && e.matches(':hover')) return 'true'; await frame(); } return 'false';`, `the pointer over ${what}`);
  if (!over) console.log(`window: the pointer is not over ${what} (page point ${Math.round(r.x)},${Math.round(r.y)}, window +${at.x}+${at.y}, pointer ${x('xdotool', ['getmouselocation']).trim()}, there: ${await program.script(`const e = document.elementFromPoint(${r.x}, ${r.y}); return JSON.stringify(e ? e.nodeName + '.' + String(e.className).slice(0, 60) : null);`, 'the element there')})`);
  xdotool('click', 1);
  // The pointer leaves for a corner of the footer, where it hovers over nothing.
  xdotool('mousemove', win.x + 6, win.y + win.height - 6);
  xdotool('mousemove', win.x + 5, win.y + win.height - 5);
}
// Each press, release and click that reaches the document: its type, the button it is on, the path then.
const PRESS_LOG = `window.__presses = [];
  if (!window.__pressLogged) {
    window.__pressLogged = true;
    for (const type of ['pointerdown', 'pointerup', 'click'])
      document.addEventListener(type, (e) => window.__presses.push({ type, on: e.target?.closest?.('button')?.textContent.trim() ?? e.target?.nodeName, path: location.pathname }), true);
  }`;
const navButton = (label) => `[...document.querySelectorAll('header button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
/** Opens a page from the top bar. A click that has not changed the route after a couple of
 *  hundred frames is given again (a repeated click on the same button is harmless) and said. */
async function go(program, win, label, route) {
  for (let attempt = 1; ; ++attempt) {
    await click(program, win, navButton(label), `the ${label} button`);
    const moved = await program.script(`${FRAME} for (let i = 0; i < 240; ++i) { if (location.pathname === ${JSON.stringify(route)}) return 'true'; await frame(); } return 'false';`, `the way to ${label}`);
    if (moved || attempt === 3) return;
    console.log(`window: the ${label} button's click did not move the page (attempt ${attempt}; ${await program.state()}); clicking again`);
  }
}

// ---- Chromium's pictures of the same routes ----

// The loopback server has a data folder of its own: a second program on the window's would end
// at once. The player's files go over before each picture, each whole (the reader never sees
// half of one).
const picturesHome = mkdtempSync(join(tmpdir(), 'corvalith-window-pictures-'));
const picturesLauncher = join(picturesHome, '.local', 'share', 'Corvalith');
mkdirSync(picturesLauncher, { recursive: true });
function copyPlayerFiles(from, to) {
  for (const name of ['settings.json', 'profiles.json', 'accounts.json']) {
    if (!existsSync(join(from, name))) {
      rmSync(join(to, name), { force: true });
      continue;
    }
    copyFileSync(join(from, name), join(to, `.${name}.copy`));
    renameSync(join(to, `.${name}.copy`), join(to, name));
  }
}
copyPlayerFiles(launcher, picturesLauncher);
const backend = BENCH ? null : await startBackend({ binary, home: picturesHome, stepMs: STEP_MS });
const browser = BENCH ? null : await chromium.launch({
  // Scroll bars shown, as the window shows them.
  ignoreDefaultArgs: ['--hide-scrollbars'],
  executablePath: process.env.CORVALITH_CHROMIUM ?? '/usr/bin/chromium',
  args: CHROMIUM_ARGS,
});
const browserContext = await browser?.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
const outside = browserContext ? outsideRequests(browserContext) : [];

async function chromiumPicture(route, marker) {
  copyPlayerFiles(launcher, picturesLauncher);
  const page = await browserContext.newPage();
  page.setDefaultTimeout(STEP_MS);
  try {
    await page.goto(`${backend.origin}${route}?token=${backend.token}`);
    await page.waitForSelector(marker);
    await page.waitForFunction(() => !document.getElementById('splash') && !document.querySelector('[role=status][data-type]'));
    await page.mouse.move(6, HEIGHT - 6);
    await page.mouse.move(5, HEIGHT - 5);
    await page.evaluate(`(async () => { ${SETTLE} })()`);
    const masks = JSON.parse(await page.evaluate(`(() => { ${MASKS} })()`));
    let last = readPng(await page.screenshot());
    for (;;) {
      const next = readPng(await page.screenshot());
      if (samePicture(last, next, masks)) return { picture: next, masks };
      last = next;
    }
  } finally {
    await page.close();
  }
}

const pictures = [];
/** The window's page (settled, its screen stable) against Chromium's picture of `route`. */
async function compare(program, win, name, route, marker) {
  await program.until(`!!document.querySelector(${JSON.stringify(marker)}) && !document.getElementById('splash') && !document.querySelector('[role=status][data-type]') && location.pathname === ${JSON.stringify(route)}`, `${name}'s page`);
  await program.script(`${SETTLE} return 'true';`, `${name} settled`);
  const masks = await program.script(MASKS, `${name}'s masks`);
  const shown = await stableCapture(win.id, masks);
  if (BENCH) return { shown, masks };
  const other = await chromiumPicture(route, marker);
  const all = [...masks, ...other.masks];
  const result = comparePictures(shown, other.picture, all, BLOCKS);
  save(`window-${name}`, shown);
  save(`chromium-${name}`, other.picture);
  pictures.push({ name, route, shown, masks: all });
  if (!check(result.fraction <= MATCH, `${name}: the window draws the page as Chromium does (${(100 * result.fraction).toFixed(1)} % of blocks differ)`))
    writeFileSync(join(artifacts, `window-${name}-difference.png`), differencePicture(shown, result));
  return { shown, chromium: other.picture, masks: all };
}

const PAGES = [
  ['Home', '/', '[data-testid=page-home]'],
  ['Accounts', '/accounts', '[data-testid=page-accounts]'],
  ['Profiles', '/profiles', '[data-testid=page-profiles]'],
  ['Partners', '/partners', '[data-testid=page-partners]'],
  ['Settings', '/settings', '[data-testid=page-settings]'],
];

function seedPlayer() {
  const created = '2024-01-01T00:00:00.000Z';
  const write = (name, value) => writeFileSync(join(launcher, name), JSON.stringify(value, null, 2));
  write('accounts.json', {
    accounts: [{ id: 'offline-window', type: 'OFFLINE', profile: { username: 'Alex', uuid: 'window' }, authState: 'offline', createdAt: created }],
    activeAccountId: 'offline-window',
  });
  write('profiles.json', {
    profiles: [{ id: 'Main', name: 'Main', accountId: '', version: '1.20.1', javaPath: session?.java ?? 'auto', memory: 2048, createdAt: created, modLoader: null, modPreset: null }],
    selectedProfile: 'Main',
  });
}

async function waitForWindow(program) {
  for (;;) {
    const w = mainWindow();
    if (w && /IsViewable/.test(x('xwininfo', ['-id', w.id]))) {
      if (w.width === WIDTH && w.height === HEIGHT) return w;
      xdotool('windowsize', '--sync', w.id, WIDTH, HEIGHT);
      continue;
    }
    if (program.child.exitCode !== null) throw new Error('the program ended before its window showed');
    await new Promise((r) => setImmediate(r));
  }
}

/**
 * Pictures of the window from the moment it maps until the page says Home is up and the screen
 * holds still; answers them with the time each was taken (ms after start) and the window.
 */
async function watchStart(program, ready) {
  const win = await within(waitForWindow(program), 'window on the screen');
  const shots = [];
  let done = false;
  const up = within(ready, 'Home in the page').finally(() => {
    done = true;
  });
  up.catch(() => {});
  // Dumps are read after the start, so that pictures follow each other as fast as xwd takes them.
  while (!done) {
    const at = performance.now() - program.started;
    try {
      shots.push({ at, dump: await captureDump(win.id) });
    } catch {
      // Not mapped yet.
    }
  }
  await up;
  for (const shot of shots) {
    shot.picture = readXwd(shot.dump);
    delete shot.dump;
  }
  // The page is up; the screen follows when its pictures have been drawn and hold still.
  for (;;) {
    const at = performance.now() - program.started;
    shots.push({ at, picture: await capture(win.id) });
    if (shots.length > 1 && samePicture(shots.at(-2).picture, shots.at(-1).picture, [])) break;
  }
  return { win, shots };
}

/**
 * The bench's scroll and spinner measures, with twelve profiles: every page that scrolls is
 * moved by the wheel, and the Partners page (its partner list unreachable here) is idle.
 */
async function scrollBench(program, win, idle) {
  await program.script(`
    const call = (cmd, args) => window.webkit.messageHandlers.corvalith.postMessage(JSON.stringify({ cmd, args }));
    for (let i = 2; i <= 12; i++)
      await call('create_profile', { name: 'Profile-' + i, accountId: '', version: '1.20.1', javaPath: 'auto', memory: 2048, modLoader: null, modPreset: null });
    return 'true';`, 'eleven more profiles');
  await program.script(`window.__beforeReload = true; setTimeout(() => location.reload(), 0); return 'true';`, 'the reload');
  // A wait sent to the document that the reload replaces is never answered: ask again.
  for (;;) {
    try {
      await program.until(`!window.__beforeReload && document.querySelector('[data-testid^=page-]:not([data-testid=page-area])') && !document.getElementById('splash')`, 'a page after the reload');
      break;
    } catch (e) {
      if (!/no longer reachable/.test(e.message)) throw e;
    }
  }
  results.scroll = {};
  for (const [label, route, marker] of PAGES) {
    await go(program, win, label, route);
    await program.until(`document.querySelector(${JSON.stringify(marker)})`, label);
    await program.script(`${SETTLE} return 'true';`, `${label} settled`);
    // The page as it stands before it scrolls, for people comparing two builds.
    save(`bench-${label.toLowerCase()}`, await stableCapture(win.id, await program.script(MASKS, `${label}'s masks`)));
    // The processors' time per moved frame says what a frame costs even on a busy machine,
    // where the frames a second mostly say how much of a core the page got.
    const pids = family(program.pid);
    const ticks = () => pids.reduce((sum, p) => sum + (procStat(p)?.ticks ?? 0), 0);
    const before = ticks();
    const rate = await scrollRate(program, win, xdotool);
    if (!rate) continue;
    rate.cpu_ms_per_frame = Math.round((1000 * (ticks() - before)) / TICKS / Math.max(rate.frames, 1));
    results.scroll[label.toLowerCase()] = rate;
    console.log(`window: scrolling ${label}: ${rate.fps} frames a second, ${rate.cpu_ms_per_frame} ms of processor time a frame, ${rate.first_ms} ms to the first move (${rate.frames} frames)`);
  }
  await go(program, win, 'Partners', '/partners');
  await program.until(`document.querySelector('[data-testid=partners-loading], [data-testid=partners-failed]')`, 'Partners without partners');
  await program.script(`${SETTLE} return 'true';`, 'Partners settled');
  await idle('idle_partners');
}

// The bench's anchor: a bare WebKitGTK window drawing a page of the interface's weight from memory.
const BARE = process.env.CORVALITH_BARE_WINDOW ?? resolve(here, '..', '..', 'build', 'bench', 'bare_window');

/**
 * The time from its start until the bare window shows its page as it finally looks, measured as
 * Home's is: the first of the screen's pictures that matches the settled one.
 */
async function bareWindowMs(accelerated) {
  const dir = join(home, 'bare-page');
  writeBarePage(dir, resolve(here, '..', 'public'));
  const started = performance.now();
  const child = spawn(BARE, [dir, `${WIDTH}x${HEIGHT}`, accelerated ? 'on' : 'off'], { env: xenv, stdio: ['ignore', 'pipe', 'ignore'] });
  let said = '';
  child.stdout.on('data', (d) => (said += d));
  const alive = () => {
    if (child.exitCode !== null) throw new Error(`the bare window ended with ${child.exitCode}`);
    if (performance.now() - started > STEP_MS) throw new Error(`the bare window drew nothing within ${STEP_MS} ms`);
  };
  try {
    let id;
    while (!id) {
      alive();
      id = /(0x[0-9a-f]+) "Bare WebKitGTK"/.exec(windowTree())?.[1];
      if (id && !/IsViewable/.test(x('xwininfo', ['-id', id]))) id = undefined;
    }
    const shots = [];
    while (!said.includes('bare: drawn')) {
      const at = performance.now() - started;
      try {
        shots.push({ at, dump: await captureDump(id) });
      } catch {
        // Not mapped yet.
      }
      alive();
    }
    for (;;) {
      shots.push({ at: performance.now() - started, dump: await captureDump(id) });
      const [a, b] = shots.slice(-2).map((s) => (s.picture ??= readXwd(s.dump)));
      if (shots.length > 1 && samePicture(a, b, [])) break;
    }
    const final = shots.at(-1).picture;
    const first = shots.find((s) => comparePictures((s.picture ??= readXwd(s.dump)), final, [], BLOCKS).fraction <= MATCH);
    return Math.round(first.at);
  } finally {
    child.kill('SIGTERM');
  }
}

/** A display of its own (Xvfb) of the given size; answers its name and its stop. */
async function ownDisplay(size) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const name = await new Promise((res, rej) => {
    let got = '';
    server.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) res(`:${got.trim()}`);
    });
    server.on('exit', (c) => rej(new Error(`Xvfb exited with ${c}`)));
  });
  return { name, stop: () => server.kill('SIGTERM') };
}

/**
 * A home folder of its own for one more program (the window test's own is held by its
 * program), with the player's settings unless `bare`.
 */
function otherHome(name, { bare = false } = {}) {
  const dir = join(home, name);
  mkdirSync(join(dir, '.local', 'share'), { recursive: true });
  if (!bare) {
    mkdirSync(join(dir, '.local', 'share', 'Corvalith'), { recursive: true });
    copyFileSync(join(launcher, 'settings.json'), join(dir, '.local', 'share', 'Corvalith', 'settings.json'));
  }
  return { HOME: dir, XDG_DATA_HOME: join(dir, '.local', 'share'), XDG_CONFIG_HOME: join(dir, '.config'), XDG_CACHE_HOME: join(dir, '.cache') };
}

/**
 * The first size on screens smaller than the built-in one: under X on a 1280x720 screen the
 * window is as high as the screen; on Wayland (weston's headless screen of 1280x800, where the
 * toolkit draws the title bar) its page leaves room for the title bar.
 */
async function smallScreens() {
  const small = await ownDisplay('1280x720');
  const smallEnv = { DISPLAY: small.name };
  const tools = (tool, args) => execFileSync(tool, args, { env: { ...process.env, ...smallEnv }, encoding: 'utf8' });
  const p = new WindowProgram({ ...otherHome('small-screen'), ...smallEnv });
  try {
    await p.line('Main window initialized');
    let geometry;
    for (;;) {
      const id = (() => {
        try {
          return tools('xdotool', ['search', '--onlyvisible', '--name', '^Corvalith Launcher$']).trim().split('\n')[0];
        } catch {
          return '';
        }
      })();
      if (id) {
        const info = tools('xwininfo', ['-id', id]);
        geometry = Object.fromEntries(['Absolute upper-left Y', 'Width', 'Height'].map((k) => [k, Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(info)[1])]));
        break;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    await p.until(`document.querySelector('[data-testid^=page-]:not([data-testid=page-area])') && !document.getElementById('splash')`, 'a page on the small screen');
    await p.script(`${SETTLE} return 'true';`, 'the page on the small screen settled');
    save('window-small-screen-1280x720', readXwd(execFileSync('xwd', ['-root', '-silent'], { env: { ...process.env, ...smallEnv }, maxBuffer: 64 * 1024 * 1024 })));
    const bottom = geometry['Absolute upper-left Y'] + geometry.Height;
    check(geometry.Width === WIDTH && geometry.Height <= 720 && bottom <= 720, `on a 1280x720 screen the window fits: ${geometry.Width}x${geometry.Height}, its bottom at ${bottom}`);
  } finally {
    await p.stop().catch(() => {});
    small.stop();
  }

  let weston;
  try {
    execFileSync('sh', ['-c', 'command -v weston']);
  } catch {
    console.log('window: no weston here; the Wayland screen is not tried');
    return;
  }
  const runtime = mkdtempSync(join(tmpdir(), 'corvalith-wayland-'));
  chmodSync(runtime, 0o700);
  const socket = 'corvalith-window-test';
  weston = spawn('weston', ['--backend=headless-backend.so', '--width=1280', '--height=800', `--socket=${socket}`, '--idle-time=0'], { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: 'ignore' });
  try {
    while (!existsSync(join(runtime, socket))) await new Promise((r) => setTimeout(r, 50));
    const w = new WindowProgram({ ...otherHome('wayland'), XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket, GDK_BACKEND: 'wayland', DISPLAY: '' });
    try {
      await w.line('Main window initialized');
      const opened = w.lines.find((e) => e.line.includes('The window opens at'));
      const [pw, ph] = opened ? /opens at (\d+)x(\d+)/.exec(opened.line).slice(1).map(Number) : [WIDTH, HEIGHT];
      check(pw === WIDTH && ph < 800 && ph >= 650, `on a 1280x800 Wayland screen the page opens at ${pw}x${ph}, with room for the title bar the toolkit draws`);
    } finally {
      await w.stop().catch(() => {});
    }
  } finally {
    weston.kill('SIGTERM');
    rmSync(runtime, { recursive: true, force: true });
  }
}

/**
 * A launcher folder the start cannot use (a plain file in its place; as root a folder without
 * rights would do): a message dialog names the folder and the cause, and closing it ends the
 * start with 101 after the line on standard error.
 */
async function unusableFolder() {
  const where = otherHome('unusable', { bare: true });
  const folder = join(where.XDG_DATA_HOME, 'Corvalith');
  writeFileSync(folder, 'a plain file where the launcher folder belongs');
  const child = spawn(binary, [], { env: { ...env, ...where }, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const ended = new Promise((r) => child.on('exit', (code) => r(code)));
  try {
    const id = await within(
      (async () => {
        for (;;) {
          try {
            const found = x('xdotool', ['search', '--onlyvisible', '--name', '^Corvalith cannot start$']).trim();
            if (found) return found.split('\n')[0];
          } catch {
            // Not there yet.
          }
          if (child.exitCode !== null) throw new Error(`the start ended (${child.exitCode}) without a dialog: ${err}`);
          await new Promise((r) => setTimeout(r, 50));
        }
      })(),
      'the dialog of the unusable folder',
    );
    const shot = await stableCapture(id, []);
    save('window-unusable-folder', shot);
    const colours = new Set();
    for (let i = 0; i < shot.rgb.length; i += 3 * 31) colours.add((shot.rgb[i] << 16) | (shot.rgb[i + 1] << 8) | shot.rgb[i + 2]);
    check(colours.size > 4 && lightShare(shot) > 0.2, `a launcher folder that cannot be used: its dialog is drawn (${shot.width}x${shot.height})`);
    xdotool('windowfocus', '--sync', id);
    xdotool('key', 'Return');
    const code = await within(ended, 'the end of the start after its dialog');
    check(code === 101 && err.includes('error while running the application: '), `closing the dialog ends the start with 101 after its line on standard error (${code}: ${err.trim()})`);
  } finally {
    if (child.exitCode === null) child.kill('SIGKILL');
  }
}

const results = { times: {} };
let program;
try {
  // ---- a new player: Accounts, then the first account ----
  if (!BENCH) {
  program = new WindowProgram();
  const firstStart = await watchStart(program, program.until(`location.pathname === '/accounts' && document.querySelector('[data-testid=page-accounts]') && !document.getElementById('splash')`, 'Accounts at the first start'));
  const win = firstStart.win;
  check(win.width === WIDTH && win.height === HEIGHT, `the window is ${WIDTH}x${HEIGHT} (${win.width}x${win.height})`);
  const grey = firstStart.shots.filter((s) => lightShare(s.picture) > 0.2);
  check(firstStart.shots.length > 0 && grey.length === 0, `the window is dark from its first picture (${firstStart.shots.length} pictures, ${grey.length} light)`);
  if (grey.length) save('window-first-light', grey[0].picture);
  const policy = await program.line('Hardware acceleration ');
  console.log(`window: ${policy.line.slice(policy.line.indexOf('Hardware acceleration '))}`);
  await compare(program, win, 'accounts-first-start', '/accounts', '[data-testid=page-accounts]');
  // The first account leads to Profiles, where the player makes a profile.
  await click(program, win, `document.querySelector('[data-testid=quick-offline]')`, 'the offline button');
  await program.until(`document.activeElement && document.activeElement.tagName === 'INPUT'`, 'the name field focused');
  xdotool('windowfocus', '--sync', win.id);
  xdotool('type', '--delay', 30, 'Steve_window');
  await program.until(`document.activeElement.value === 'Steve_window'`, 'the typed name');
  xdotool('key', 'Return');
  await program.until(`location.pathname === '/profiles'`, 'the way on to Profiles');
  await compare(program, win, 'profiles-after-first-account', '/profiles', '[data-testid=page-profiles]');
  const firstQuit = await program.stop();
  check(firstQuit.code === 0, `SIGTERM ends the program with exit code 0 (${firstQuit.code})`);
  console.log(`window: SIGTERM ended the program and its ${firstQuit.processes - 1} web processes in ${firstQuit.ms} ms`);
  await smallScreens();
  await unusableFolder();
  }

  // ---- a player with a profile ----
  if (BENCH) seedPlayer();
  else {
    copyPlayerFiles(launcher, picturesLauncher);
    await invokeOn(backend, 'create_profile', { name: 'Main', accountId: '', version: '1.20.1', javaPath: 'auto', memory: 2048, modLoader: null, modPreset: null });
    copyPlayerFiles(picturesLauncher, launcher);
  }
  // Beside a process that wants every processor, as on a loaded machine (not in the bench: its
  // times are measured beside an anchor on the same machine, and nothing here is timed).
  const idleAgain = BENCH ? () => {} : busyProcessors();
  program = new WindowProgram(session?.env);
  const start = await watchStart(
    program,
    // Home is up when its account is read and its pictures are in and still.
    program
      .until(`document.querySelector('[data-testid=page-home]') && !document.querySelector('[data-testid=page-home]').textContent.includes('Unknown') && !document.getElementById('splash') && document.querySelector('[data-testid=app-version]')?.textContent !== '...'`, 'Home')
      .then(() => program.script(`${SETTLE} return 'true';`, 'Home settled')),
  );
  idleAgain();
  const homeShot = await compare(program, start.win, 'home-with-profile', '/', '[data-testid=page-home]');
  // Where the window shows WebGL the player's model is on the card; where it paints in software a
  // WebGL canvas would run without ever reaching the screen, so no model is made and the card
  // shows its background alone. Canvases are masked in the comparisons: their pixels are read here.
  const showsWebGL = await program.script(`return JSON.stringify(window.__CORVALITH__.showsWebGL);`, 'the WebGL flag');
  const skinLine = await program.line(/\[Home\] (3D skin viewer ready|Failed to initialize skin3d viewer)/, 'the skin on Home');
  if (showsWebGL) {
    const box = await program.script(`const r = document.querySelector('[data-testid=page-home] canvas')?.getBoundingClientRect(); return JSON.stringify(r && { x: Math.round(r.x + r.width / 3), y: Math.round(r.y), width: Math.round(r.width / 3), height: Math.round(r.height * 0.6) });`, 'the model');
    const shot = await stableCapture(start.win.id, []);
    check(box && playerDrawn(shot, box) > 0.05, `the player's model is drawn on Home (${box ? (100 * playerDrawn(shot, box)).toFixed(1) : 0} % of its middle)`);
  } else {
    const canvases = await program.script(`return JSON.stringify(document.querySelectorAll('[data-testid=page-home] canvas').length);`, 'the canvases');
    check(canvases === 0 && /Failed to initialize/.test(skinLine.line), `painting in software, Home makes no model it cannot show (${canvases} canvases)`);
    // The program itself never draws with GL here, so it maps no GL driver (Mesa's and LLVM
    // are some 45 MiB); the page's process needs EGL and keeps it.
    const drivers = [...new Set(readFileSync(`/proc/${program.pid}/maps`, 'utf8').split('\n').map((l) => l.split(/\s+/)[5] ?? '').filter((f) => /(_dri\.so|libgallium|libLLVM)/.test(f)))];
    check(drivers.length === 0, `painting in software, the program maps no GL driver (${drivers.map((f) => f.replace(/.*\//, '')).join(', ') || 'none'})`);
  }
  // Home is on the screen from the first picture that matches the settled one.
  // Home is on the screen once the window looks as it finally does, its model included: only
  // the pulsing dots are left out.
  const dots = await program.script(`return JSON.stringify([...document.querySelectorAll('[data-pulse]')].map((e) => { const r = e.getBoundingClientRect(); return { x: r.x - 2, y: r.y - 2, width: r.width + 4, height: r.height + 4 }; }));`, 'the dots');
  const fractions = start.shots.map((s) => comparePictures(s.picture, homeShot.shown, dots, BLOCKS).fraction);
  const first = start.shots.find((s, i) => fractions[i] <= MATCH);
  start.shots.forEach((s, i) => save(`window-start-${i}`, s.picture));
  console.log(`window: the start's pictures (ms: share of blocks unlike Home): ${start.shots.map((s, i) => `${Math.round(s.at)}: ${(100 * fractions[i]).toFixed(1)} %`).join(', ')}; masks ${JSON.stringify(homeShot.masks)}`);
  results.times.home_on_screen_ms = first ? Math.round(first.at) : -1;
  results.times.main_window_ms = Math.round((await program.line('Main window initialized')).at);
  results.times.page_ms = Math.round((await program.line(/Loaded \d+ profiles/)).at);
  // The start's path, each step in ms after the program's start: the log's lines as they came,
  // the page's own timings (navigation, document, first paint) on the wall clock.
  const steps = await program.script(`
    const nav = performance.getEntriesByType('navigation')[0];
    const at = (t) => (t ? Math.round(performance.timeOrigin + t) : null);
    const bundle = performance.getEntriesByType('resource').find((r) => /\\/assets\\/index-[^/]*\\.js$/.test(r.name));
    const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
    return JSON.stringify({ 'web process up, page asked for': Math.round(performance.timeOrigin), 'document loaded': at(nav && nav.responseEnd),
      'bundle fetched': at(bundle && bundle.responseEnd), 'document parsed': at(nav && nav.domContentLoadedEventEnd), 'first paint': at(paint && paint.startTime) });`, 'the page timings');
  const timeline = [['window made', 'Hardware acceleration '], ['window shown', 'Main window initialized'], ['bundle running', 'Corvalith frontend starting'], ['first bridge call', '[Updater] Checking for updates'],
    ['update check over', '[Updater] No updates available'], ['profiles answered', /Loaded \d+ profiles/], ['interface drawn', 'Corvalith frontend initialized']]
    .map(([name, m]) => [name, program.lines.find((e) => (typeof m === 'string' ? e.line.includes(m) : m.test(e.line)))?.at]);
  for (const [name, epoch] of Object.entries(steps)) timeline.push([name, epoch === null ? undefined : epoch - program.startedAt]);
  timeline.push(['Home on the screen', first?.at]);
  // CORVALITH_WINDOW_TRACE=1: the program's log up to Home, each line with its time, for people.
  if (process.env.CORVALITH_WINDOW_TRACE === '1')
    for (const e of program.lines.filter((e) => e.at <= (first?.at ?? Infinity))) console.log(`window-trace ${Math.round(e.at)} ${e.line.slice(0, 160)}`);
  console.log(`window: the start's path (ms after start): ${timeline.filter(([, t]) => t !== undefined).sort((a, b) => a[1] - b[1]).map(([n, t]) => `${n} ${Math.round(t)}`).join(', ')}`);
  // From the first picture with anything on it until Home, each shows the splash, the update
  // screen or Home: never an empty or black window.
  const firstContent = start.shots.findIndex((s) => contentShare(s.picture) >= EMPTY);
  const homeAt = first ? start.shots.indexOf(first) : start.shots.length;
  const between = firstContent < 0 ? [] : start.shots.slice(firstContent, homeAt);
  const empty = between.filter((s) => contentShare(s.picture) < EMPTY);
  if (empty.length) save('window-start-empty', empty[0].picture);
  check(firstContent >= 0 && empty.length === 0, `from the first content to Home no picture is empty or black (${empty.length} of ${between.length}${empty.length ? `, at ${empty.map((s) => Math.round(s.at)).join(', ')} ms` : ''})`);
  const grey2 = start.shots.filter((s) => lightShare(s.picture) > 0.2);
  check(grey2.length === 0, `the window is dark until Home shows (${start.shots.length} pictures, ${grey2.length} light)`);
  console.log(`window: Home on the screen ${results.times.home_on_screen_ms} ms after start ("Loaded 1 profiles" at ${results.times.page_ms} ms)`);
  // Twice, right after Home's start, with the rendering the program chose.
  if (BENCH && existsSync(BARE)) {
    const accelerated = / on \(/.test((await program.line('Hardware acceleration ')).line);
    const bare = [await bareWindowMs(accelerated), await bareWindowMs(accelerated)];
    results.bare_page_ms = Math.round((bare[0] + bare[1]) / 2);
    console.log(`window: a bare WebKitGTK window draws its page from memory in ${bare.join(' and ')} ms; Home took ${(results.times.home_on_screen_ms / results.bare_page_ms).toFixed(2)}x that`);
  }
  // Every page twice: its first visit loads its code, the second comes from memory.
  if (!BENCH) {
    for (const round of [1, 2]) {
      for (const [label, route, marker] of PAGES) {
        if (label === 'Home' && round === 1) continue; // compared above
        await go(program, start.win, label, route);
        await compare(program, start.win, `${label.toLowerCase()}-${round}`, route, marker);
        if (round === 2) {
          // What the page is built of, for its scrolling here: see costly-paint.mjs.
          const costly = await program.script(`return JSON.stringify(${COSTLY_PAINT});`, `${label}'s costly boxes`);
          check(costly.length === 0, `${label} scrolls without large boxes with blurred shadows, rounded clips or see-through rounded borders${costly.length ? `: ${costly.join(' | ')}` : ''}`);
          // Endless motion steps on a timer here: a CSS animation would be serviced 60 times a second.
          const endless = await program.script(
            `return JSON.stringify(document.getAnimations().filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations === Infinity).map((a) => (a.animationName ?? 'animation') + ' on ' + String(a.effect.target?.getAttribute?.('class') ?? '').slice(0, 50)));`,
            `${label}'s endless animations`,
          );
          check(endless.length === 0, `${label} runs no endless CSS animation${endless.length ? `: ${endless.join(' | ')}` : ''}`);
        }
      }
    }
  }

  if (SESSION)
    await sessionBench({ program, win: start.win, go, family, procStat, pssKib, TICKS, IDLE_MS, SETTLE, PAGES, session, results });
  if (BENCH && !SESSION) {
    const idle = async (what) => {
      const pids = family(program.pid);
      const before = pids.map((p) => procStat(p)?.ticks ?? 0);
      await new Promise((r) => setTimeout(r, IDLE_MS));
      const after = pids.map((p) => procStat(p)?.ticks ?? 0);
      const ticks = after.reduce((s, t, i) => s + Math.max(0, t - before[i]), 0);
      results[what] = Math.round((1000 * ticks) / TICKS / (IDLE_MS / 1000)) / 10;
      console.log(`window: idle on ${what.replace('idle_', '')}: ${results[what]} % of one core over ${IDLE_MS / 1000} s (${pids.length} processes)`);
    };
    await idle('idle_home');
    await go(program, start.win, 'Settings', '/settings');
    await program.until(`document.querySelector('[data-testid=page-settings]')`, 'Settings');
    await program.script(`${SETTLE} return 'true';`, 'Settings settled');
    await idle('idle_settings');
    for (const [label, route, marker] of PAGES) {
      await go(program, start.win, label, route);
      await program.until(`document.querySelector(${JSON.stringify(marker)})`, label);
      await program.script(`${SETTLE} return 'true';`, `${label} settled`);
    }
    results.rss_mib = Math.round(family(program.pid).reduce((s, p) => s + rssKib(p), 0) / 1024);
    // Resident counts the libraries that the processes share (WebKit's, Mesa's LLVM) once in each.
    results.pss_mib = Math.round(family(program.pid).reduce((s, p) => s + pssKib(p), 0) / 1024);
    // For people who look into where the memory goes: each process's mappings at this moment.
    if (process.env.CORVALITH_WINDOW_SMAPS) {
      mkdirSync(process.env.CORVALITH_WINDOW_SMAPS, { recursive: true });
      for (const p of family(program.pid)) {
        try {
          const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
          writeFileSync(join(process.env.CORVALITH_WINDOW_SMAPS, `${name}-${p}.smaps`), readFileSync(`/proc/${p}/smaps`));
        } catch {
          // Gone meanwhile.
        }
      }
    }
    console.log(`window: memory after every page: ${results.rss_mib} MiB resident, ${results.pss_mib} MiB proportional (the program and its web processes)`);
    await scrollBench(program, start.win, idle);
  }

  if (!BENCH) {
  // The file dialog of the profile editor: drawn, a typed path reaches the page, Escape leaves.
  await click(program, start.win, navButton('Profiles'), 'the Profiles button');
  await click(program, start.win, `[...document.querySelectorAll('[data-testid=page-profiles] button')].find((b) => b.textContent.trim() === 'Edit')`, 'the Edit button');
  await click(program, start.win, `[...document.querySelectorAll('[role=tab], button')].find((b) => b.textContent.trim() === 'Performance')`, 'the Performance tab');
  // The field shows a chosen file as "Custom: java" with its whole path under it.
  const javaField = `document.querySelector('[data-testid=java-status]')`;
  await program.until(`${javaField} !== null`, 'the Java field');
  await click(program, start.win, `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Browse')`, 'the Browse button');
  const dialogId = () => x('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Select Java Executable$']).trim().split('\n')[0];
  let dialog = dialogId();
  // Drawn: the dialog's picture holds still and is not one flat colour.
  const dialogShot = await stableCapture(dialog, []);
  save('window-file-dialog', dialogShot);
  const colours = new Set();
  for (let i = 0; i < dialogShot.rgb.length; i += 3 * 97) colours.add((dialogShot.rgb[i] << 16) | (dialogShot.rgb[i + 1] << 8) | dialogShot.rgb[i + 2]);
  check(colours.size > 8 && lightShare(dialogShot) > 0.2, `the file dialog is drawn (${dialogShot.width}x${dialogShot.height}, ${colours.size} colours)`);
  xdotool('windowfocus', '--sync', dialog);
  // The location field opens with Ctrl+L; typed into before it shows, keys go to the file list.
  xdotool('key', 'ctrl+l');
  await within(changedCapture(dialog, dialogShot), 'the location field');
  xdotool('type', '--delay', 30, ownJava);
  const typed = await changedCapture(dialog, dialogShot);
  save('window-file-dialog-typed', typed);
  // Its Open button, at the dialog's lower right corner.
  xdotool('mousemove', '--window', dialog, typed.width - 49, typed.height - 24, 'click', 1);
  const chosen = await program.until(`${javaField}.textContent.includes(${JSON.stringify(ownJava)}) && ${javaField}.textContent`, 'the chosen path in the field');
  check(true, `the typed path reaches the page (the field shows "${chosen}")`);
  // The dialog's window can stay on the screen a while after it answered, and while it does the
  // window takes no click: the next Browse waits for it to go, and its search finds the new one.
  const dialogShown = () => {
    try {
      return x('xdotool', ['search', '--onlyvisible', '--name', '^Select Java Executable$']).trim() !== '';
    } catch {
      return false; // xdotool answers 1 when it finds none
    }
  };
  while (dialogShown()) await new Promise((r) => setImmediate(r));
  await click(program, start.win, `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Browse')`, 'the Browse button');
  dialog = dialogId();
  await stableCapture(dialog, []);
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', 'Escape');
  while (dialogShown()) await new Promise((r) => setImmediate(r));
  const after = await program.script(`${SETTLE} return JSON.stringify(${javaField}.textContent);`, 'the field after Escape');
  check(after === chosen, `Escape closes the dialog and keeps the field (${after})`);
  xdotool('windowfocus', '--sync', start.win.id);
  xdotool('key', 'Escape');

  // A second start hands over to the first and ends with 0: the first shows its window again.
  xdotool('windowunmap', '--sync', start.win.id);
  const second = spawnSync(binary, [], { env, encoding: 'utf8', timeout: STEP_MS });
  check(second.status === 0 && second.stderr.includes('; its window is shown'), `a second start hands over to the first and ends with 0 (${second.status}: ${second.stderr.trim()})`);
  await program.line('Another start of the program handed over to this one: showing the window');
  while (!/IsViewable/.test(x('xwininfo', ['-id', start.win.id]))) await new Promise((r) => setImmediate(r));
  check(true, 'the hidden window shows again');

  // The tray's fallback window destroyed by another client: the program goes on with a new one.
  const trays = trayWindows();
  if (check(trays.length === 1, `the tray's fallback window is there (${trays.map((t) => t.name).join(', ')})`)) {
    xdotool('windowclose', trays[0].id);
    await program.line("The tray icon's window was destroyed; building the tray again");
    while (!trayWindows().some((t) => t.id !== trays[0].id)) await new Promise((r) => setImmediate(r));
    const answer = await program.script(`return JSON.stringify(document.title);`, 'a page call after the tray went');
    check(answer === 'Corvalith Launcher' && program.child.exitCode === null, 'the program goes on after losing its tray window, with a new one');
  }
  }
  if (BENCH) {
    const quit = await program.stop();
    results.quit_ms = quit.ms;
    check(quit.code === 0, `SIGTERM ends the program with exit code 0 (${quit.code})`);
    console.log(`window: SIGTERM ended the program and its ${quit.processes - 1} web processes in ${quit.ms} ms`);
  } else {
    // The window closed by the window manager's close while the file dialog is open: the
    // close is not lost, the program ends as a close without the dialog ends it.
    await click(program, start.win, `[...document.querySelectorAll('[data-testid=page-profiles] button')].find((b) => b.textContent.trim() === 'Edit')`, 'the Edit button');
    await click(program, start.win, `[...document.querySelectorAll('[role=tab], button')].find((b) => b.textContent.trim() === 'Performance')`, 'the Performance tab');
    await click(program, start.win, `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Browse')`, 'the Browse button');
    const open = x('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Select Java Executable$']).trim().split('\n')[0];
    await stableCapture(open, []);
    const screen = () => readXwd(execFileSync('xwd', ['-root', '-silent'], { env: xenv, maxBuffer: 64 * 1024 * 1024 }));
    save('window-close-with-dialog-before', screen());
    const all = family(program.pid);
    const began = performance.now();
    closeByWindowManager(start.win.id, xenv);
    const ended = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r(null), STEP_MS).unref())]);
    if (check(ended !== null && ended.code === 0, `closing the window while the file dialog is open ends the program with exit code 0 (${ended ? `code ${ended.code}` : `still running after ${STEP_MS / 1000} s`})`)) {
      while (all.some(alive)) await new Promise((r) => setTimeout(r, 10));
      results.quit_ms = Math.round(performance.now() - began);
      console.log(`window: the close with the file dialog open ended the program and its ${all.length - 1} web processes in ${results.quit_ms} ms`);
    }
    save('window-close-with-dialog-after', screen());
  }
  const log = program.lines.map((l) => l.line);
  const refusals = log.filter((l) => l.includes('[CSP]'));
  check(refusals.length === 0, `no policy refusals${refusals.length ? `:\n${refusals.join('\n')}` : ''}`);
  if (browserContext) check(outside.length === 0, outsideText("Chromium's pictures", outside));
  // The checks can tell pages apart: Settings is not Profiles.
  const settings = pictures.find((p) => p.name === 'settings-2');
  const profiles = pictures.find((p) => p.name === 'profiles-2');
  if (settings && profiles)
    check(comparePictures(settings.shown, profiles.shown, [...settings.masks, ...profiles.masks], BLOCKS).fraction > MATCH, 'the comparison tells two pages apart');
} catch (e) {
  check(false, e.message);
  if (program) {
    console.log(program.lines.slice(-40).map((l) => l.line).join('\n'));
    const w = mainWindow();
    if (w) await capture(w.id).then((p) => save('window-failure', p), () => {});
  }
} finally {
  if (program?.child.exitCode === null) {
    try {
      process.kill(-program.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await browser?.close();
  await backend?.close();
  bus.kill('SIGTERM');
  xvfb?.kill('SIGTERM');
  await session?.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(picturesHome, { recursive: true, force: true });
}

const t = results.times;
console.log(`window-times main_window_ms=${t.main_window_ms ?? -1} first_page_ms=${t.page_ms ?? -1} home_on_screen_ms=${t.home_on_screen_ms ?? -1} quit_ms=${results.quit_ms ?? -1}`);
if (BENCH) {
  const fps = Object.entries(results.scroll ?? {}).map(([page, r]) => ` scroll_${page}_fps=${r.fps} scroll_${page}_cpu_ms=${r.cpu_ms_per_frame}`).join('');
  console.log(`window-bench idle_home=${results.idle_home ?? -1} idle_settings=${results.idle_settings ?? -1} idle_partners=${results.idle_partners ?? -1} rss_mib=${results.rss_mib ?? -1} pss_mib=${results.pss_mib ?? -1} bare_page_ms=${results.bare_page_ms ?? -1}${fps}`);
}
if (SESSION) console.log(`window-session ${Object.entries(results.session ?? {}).map(([k, v]) => `${k}=${v}`).join(' ')}`);
console.log(failures.length ? `window: failed (${failures.length})` : 'window: every page drawn as in Chromium; the file dialog, the tray and the quit behave');
process.exit(failures.length ? 1 : 0);
