// A long session in the real window (ui/e2e/window.mjs with CORVALITH_WINDOW_SESSION=1), with a
// script given as the profile's Java as its game, told by files in a control folder what to do:
// - the console open with the game running and writing nothing, idle, against Home idle
//   without a game, the sides taking turns;
// - page switches (Home and Settings) while the game writes 100 lines a second with the
//   console open, against the same switches without a game, round by round;
// - each dialog (Skins on Home, the profile editor, the Accounts page's skins and capes, the
//   advanced Java options, the crash dialog) opened and closed 50 times: the memory of the
//   program and its web processes after the 50th against after the first;
// - a long session: every page, then every page and every dialog in turn for 20 minutes, and a
//   minute idle: the memory then against after every page.
// The figures go on a `window-session` line.
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServices } from './services.mjs';

export const OPENINGS = Number(process.env.CORVALITH_SESSION_OPENINGS ?? 50);
const ROUNDS = Number(process.env.CORVALITH_SESSION_ROUNDS ?? 3);
const SWITCHES = 4;
// Which parts run (all by default): idle, switches, dialogs, long.
const PARTS = (process.env.CORVALITH_SESSION_PARTS ?? 'idle switches dialogs long').split(/\s+/);
// How long the long session switches pages and opens dialogs.
const MINUTES = Number(process.env.CORVALITH_SESSION_MINUTES ?? 20);

/** The loopback services (a version mirror for the profile's version) and the stand-in game. */
export async function prepareSession(home) {
  const control = join(home, 'session-game');
  mkdirSync(control, { recursive: true });
  const java = join(control, 'java');
  writeFileSync(
    java,
    `#!/usr/bin/env python3
import os, sys, time
ctl = ${JSON.stringify(control)}
if '-version' in sys.argv:
    print('openjdk version "21.0.2"', file=sys.stderr)
    sys.exit(0)
def read(name, default=''):
    try:
        return open(os.path.join(ctl, name)).read().strip()
    except OSError:
        return default
open(os.path.join(ctl, 'pid'), 'w').write(str(os.getpid()))
# The launcher reads a log on from where it left the last one unless the new one is shorter:
# each run's start is a line shorter than the last run's, so that the console shows it.
runs = int(read('runs', '0') or 0) + 1
open(os.path.join(ctl, 'runs'), 'w').write(str(runs))
os.makedirs('logs', exist_ok=True)
log = open('logs/latest.log', 'w')
for i in range(500 - runs % 250):
    log.write(f'[12:00:00] [Render thread/INFO]: starting up {i}\\n')
log.flush()
if read('mode') == 'crash':
    log.write('[12:00:01] [Render thread/ERROR]: crashed\\n')
    log.close()
    sys.exit(1)
n = 0
while not os.path.exists(os.path.join(ctl, 'stop')):
    rate = int(read('rate', '0') or 0)
    if rate:
        for _ in range(max(1, rate // 10)):
            log.write(f'[12:00:02] [Render thread/INFO]: tick {n}\\n')
            n += 1
        log.flush()
        time.sleep(0.1)
    else:
        time.sleep(0.25)
`,
  );
  chmodSync(java, 0o755);
  const services = await startServices(join(home, 'session-services'), { versions: ['1.20.1'] });
  const set = (name, value) => writeFileSync(join(control, name), String(value));
  return {
    java,
    env: services.env,
    control,
    set,
    stopGame: () => set('stop', ''),
    clearStop: () => rmSync(join(control, 'stop'), { force: true }),
    close: () => services.close(),
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return -1;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/**
 * The measures, with window.mjs's own means in `t`: the program and its window, `go` (a page by
 * its top bar entry), its process readers, its settle script, the session from prepareSession,
 * and `results`, whose `session` gets the figures.
 */
export async function sessionBench(t) {
  const { program, win, session } = t;
  const s = (t.results.session = {});
  const page = (body, what) => program.script(body, what);
  const pressed = (selector, what) => page(`const e = ${selector}; if (!e) throw new Error('no ' + ${JSON.stringify(what)}); e.click(); return 'true';`, what);
  const gamePid = () => {
    try {
      return Number(readFileSync(join(session.control, 'pid'), 'utf8'));
    } catch {
      return 0;
    }
  };
  // The program and its web processes, the game left out.
  const ours = () => t.family(program.pid).filter((p) => p !== gamePid() && !t.family(gamePid() || -1).includes(p));
  const idle = async () => {
    const pids = ours();
    const before = pids.map((p) => t.procStat(p)?.ticks ?? 0);
    await new Promise((r) => setTimeout(r, t.IDLE_MS));
    const each = pids.map((p, i) => Math.max(0, (t.procStat(p)?.ticks ?? 0) - before[i]));
    const pct = (ticks) => Math.round((1000 * ticks) / t.TICKS / (t.IDLE_MS / 1000)) / 10;
    return pct(each.reduce((a, b) => a + b, 0));
  };
  const settled = (what) => page(`${t.SETTLE} return 'true';`, `${what} settled`);
  const face = (name) => program.until(`document.querySelector('[data-testid=play-button][data-face=${name}]')`, `the Play button's ${name} face`);
  // Play, or Download & Play before the first start downloads the version.
  const ready = () => program.until(`document.querySelector('[data-testid=play-button][data-face=play], [data-testid=play-button][data-face=download]')`, 'the Play button ready');
  const toHome = async () => {
    await t.go(program, win, 'Home', '/');
    await program.until(`document.querySelector('[data-testid=page-home]')`, 'Home');
  };
  const startGame = async (rate) => {
    session.clearStop();
    session.set('mode', 'run');
    session.set('rate', rate);
    await ready();
    await pressed(`document.querySelector('[data-testid=play-button]')`, 'the Play button');
    await face('running');
  };
  const stopGame = async () => {
    session.stopGame();
    await face('play');
  };
  const openConsole = async () => {
    await pressed(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Console')`, 'the Console button');
    await program.until(`document.querySelector('[data-testid=log-area] [data-row-key]')`, 'lines in the console');
    await settled('the console');
  };
  const closeConsole = async () => {
    await pressed(`document.querySelector('[aria-label="Close panel (Esc)"]')`, 'the console close button');
    await program.until(`!document.querySelector('[data-testid=log-viewer]')`, 'the console gone');
  };

  // ---- idle: the console with a silent game against Home without one ----
  if (PARTS.includes('idle')) {
    await toHome();
    await settled('Home');
    const idleHome = [];
    const idleConsole = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const withGame of round % 2 ? [true, false] : [false, true]) {
        if (withGame) {
          await startGame(0);
          await openConsole();
          idleConsole.push(await idle());
          await closeConsole();
          await stopGame();
        } else {
          await settled('Home');
          idleHome.push(await idle());
        }
      }
    }
    s.idle_home = median(idleHome);
    s.idle_console = median(idleConsole);
    console.log(`window-session: idle on Home ${idleHome.join(' / ')} %, the console with a silent game ${idleConsole.join(' / ')} % of one core`);
  }

  // ---- page switches while the game writes 100 lines a second ----
  if (PARTS.includes('switches')) {
    await page(
      `if (!window.__switchProbe) {
        const p = (window.__switchProbe = { run: null });
        const look = () => {
          const r = p.run;
          if (!r || r.clickAt == null) return;
          const text = document.querySelector('[data-testid=page-area]')?.textContent ?? '';
          if (text !== r.text) { r.text = text; r.textAt = performance.now(); }
          if (r.drawnAt == null && !r.waiting && document.querySelector(r.marker)) { r.waiting = true; requestAnimationFrame(() => (r.drawnAt = performance.now())); }
        };
        new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
        const tick = (r) => { if (p.run !== r) return; const now = performance.now(); if (r.stillAt == null && r.drawnAt != null && now - r.textAt >= 100) r.stillAt = now; setTimeout(() => tick(r), 5); };
        document.addEventListener('click', (e) => { const r = p.run; if (r && r.clickAt == null) { r.clickAt = performance.now(); r.textAt = r.clickAt; look(); tick(r); } }, true);
      }
      return 'true';`,
      'the switch probe',
    );
    const timedSwitch = async (label, route, marker) => {
      await page(`window.__switchProbe.run = { marker: ${JSON.stringify(marker)}, clickAt: null, drawnAt: null, stillAt: null, text: null, textAt: 0, waiting: false }; return 'true';`, 'the switch armed');
      await t.go(program, win, label, route);
      const r = await program.until(`window.__switchProbe.run.stillAt != null && window.__switchProbe.run`, `${label} still`);
      return r.stillAt - r.clickAt;
    };
    const switches = async () => {
      const ms = [];
      for (let i = 0; i < SWITCHES; i++) {
        ms.push(await timedSwitch('Settings', '/settings', '[data-testid=settings-java]'));
        ms.push(await timedSwitch('Home', '/', '[data-testid=profile-card], [data-testid=no-profile-card]'));
      }
      return ms;
    };
    const quiet = [];
    const busy = [];
    await toHome();
    // The first visit of Settings loads its code.
    await t.go(program, win, 'Settings', '/settings');
    await toHome();
    for (let round = 0; round < ROUNDS; round++) {
      for (const withGame of round % 2 ? [true, false] : [false, true]) {
        if (withGame) {
          await startGame(100);
          await openConsole();
          busy.push(...(await switches()));
          await closeConsole();
          await stopGame();
        } else quiet.push(...(await switches()));
      }
    }
    s.switch_quiet_ms = Math.round(median(quiet));
    s.switch_busy_ms = Math.round(median(busy));
    console.log(`window-session: page switches without a game ${quiet.map(Math.round).join(' ')} ms; with 100 lines a second in the open console ${busy.map(Math.round).join(' ')} ms`);
  }

  // ---- each dialog opened and closed OPENINGS times ----
  const memory = () => Math.round(ours().reduce((sum, p) => sum + t.pssKib(p), 0) / 1024);
  const kinds = (p) => {
    const by = {};
    let name = '';
    for (const line of readFileSync(`/proc/${p}/smaps`, 'utf8').split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) name = head[1].startsWith('/memfd:') ? 'memfd' : head[1] === '' ? 'anon' : head[1].startsWith('[') ? head[1] : 'file';
      const pss = /^Pss:\s+(\d+) kB/.exec(line);
      if (pss) by[name] = (by[name] ?? 0) + Number(pss[1]);
    }
    return Object.entries(by).filter(([, v]) => v > 1024).map(([k, v]) => `${k} ${Math.round(v / 1024)}`).join(' ');
  };
  const split = () =>
    ours()
      .map((p) => `${readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${Math.round(t.pssKib(p) / 1024)} (${kinds(p)})`)
      .join(', ');
  const rest = async () => {
    await settled('the page');
    await new Promise((r) => setTimeout(r, 3000));
  };
  const button = (text) => `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
  const advanced = `[...document.querySelectorAll('[data-testid=settings-java] button')].find((b) => b.textContent.trim() === 'Advanced Java Options')`;
  const dialogs = [
    {
      name: 'skins',
      at: ['Home', '/'],
      open: async () => {
        await pressed(button('Skins'), 'the Skins button');
        await program.until(`document.querySelector('[data-testid=texture-manager]')`, 'the skins dialog');
      },
      close: async () => {
        await pressed(`document.querySelector('[data-testid=texture-manager] button[aria-label]')`, 'the skins dialog close');
        await program.until(`!document.querySelector('[data-testid=texture-manager]')`, 'the skins dialog gone');
      },
    },
    {
      name: 'editor',
      at: ['Profiles', '/profiles'],
      open: async () => {
        await pressed(`[...document.querySelectorAll('[data-testid=page-profiles] button')].find((b) => b.textContent.trim() === 'Edit')`, 'the Edit button');
        await program.until(`document.querySelector('[data-testid=profile-editor]')`, 'the profile editor');
      },
      close: async () => {
        await pressed(`[...document.querySelectorAll('[data-testid=profile-editor] button')].find((b) => b.textContent.trim() === 'Cancel')`, 'the editor Cancel');
        await program.until(`!document.querySelector('[data-testid=profile-editor]')`, 'the editor gone');
      },
    },
    {
      name: 'account_skins',
      at: ['Accounts', '/accounts'],
      open: async () => {
        await pressed(button('Skins & Capes'), 'the Skins & Capes button');
        await program.until(`document.querySelector('[data-testid=texture-manager]')`, 'the skins dialog');
      },
      close: async () => {
        await pressed(`document.querySelector('[data-testid=texture-manager] button[aria-label]')`, 'the skins dialog close');
        await program.until(`!document.querySelector('[data-testid=texture-manager]')`, 'the skins dialog gone');
      },
    },
    {
      name: 'advanced_java',
      at: ['Settings', '/settings'],
      open: async () => {
        await pressed(`${advanced}`, 'Advanced Java Options');
        await program.until(`${advanced}.getAttribute('aria-expanded') === 'true'`, 'the options open');
        await settled('the options');
      },
      close: async () => {
        await pressed(`${advanced}`, 'Advanced Java Options');
        await program.until(`${advanced}.getAttribute('aria-expanded') === 'false'`, 'the options closed');
        await settled('the options closed');
      },
    },
    {
      name: 'crash',
      at: ['Home', '/'],
      open: async () => {
        session.clearStop();
        session.set('mode', 'crash');
        await ready();
        await pressed(`document.querySelector('[data-testid=play-button]')`, 'the Play button');
        await program.until(`document.querySelector('[data-testid=crash-dialog]')`, 'the crash dialog');
        await settled('the crash dialog');
      },
      close: async () => {
        await pressed(`[...document.querySelectorAll('[data-testid=crash-dialog] button')].find((b) => b.textContent.trim() === 'Close')`, 'the crash dialog Close');
        await program.until(`!document.querySelector('[data-testid=crash-dialog]')`, 'the crash dialog gone');
      },
    },
  ];
  const only = process.env.CORVALITH_SESSION_DIALOGS?.split(/\s+/);
  for (const d of PARTS.includes('dialogs') ? dialogs : []) {
    if (only && !only.includes(d.name)) continue;
    await t.go(program, win, ...d.at);
    await program.until(`location.pathname === ${JSON.stringify(d.at[1])}`, d.at[0]);
    await rest();
    const before = memory();
    await d.open();
    await d.close();
    await rest();
    const first = memory();
    const firstSplit = process.env.CORVALITH_SESSION_SPLIT ? split() : '';
    // Every tenth opening's figure: a growth that levels off is a cache, one that goes on is kept.
    const path = [];
    for (let i = 1; i < OPENINGS; i++) {
      await d.open();
      await d.close();
      if ((i + 1) % 10 === 0 && i + 1 < OPENINGS) path.push(memory());
    }
    await rest();
    const last = memory();
    if (process.env.CORVALITH_SESSION_COLLECT) {
      for (let k = 0; k < 20; k++) await page(`let n = 0; for (let i = 0; i < 20; i++) { const a = []; for (let j = 0; j < 50000; j++) a.push({ j, s: 'x' + j }); n += a.length; } return String(n);`, 'garbage');
      await rest();
      await rest();
      console.log(`window-session: ${d.name} after some collections: ${memory()} MiB; ${split()}`);
    }
    s[`${d.name}_first_mib`] = first;
    s[`${d.name}_last_mib`] = last;
    console.log(`window-session: ${d.name}: ${before} MiB before, ${first} MiB after the first opening, ${[...path, last].join(', ')} MiB after every 10th (${last - first >= 0 ? '+' : ''}${last - first} MiB)${firstSplit ? `; ${firstSplit} -> ${split()}` : ''}`);
  }

  // ---- a long session of page switches and dialogs ----
  if (PARTS.includes('long')) {
    const everyPage = async () => {
      for (const [label, route, marker] of t.PAGES) {
        await t.go(program, win, label, route);
        await program.until(`document.querySelector(${JSON.stringify(marker)})`, label);
        await settled(label);
      }
    };
    await everyPage();
    await rest();
    const start = memory();
    const end = Date.now() + MINUTES * 60_000;
    let cycles = 0;
    for (; Date.now() < end; cycles++) {
      await everyPage();
      for (const d of dialogs) {
        await t.go(program, win, ...d.at);
        await program.until(`location.pathname === ${JSON.stringify(d.at[1])}`, d.at[0]);
        await rest();
        await d.open();
        await d.close();
      }
    }
    await new Promise((r) => setTimeout(r, 60_000));
    await rest();
    s.long_start_mib = start;
    s.long_end_mib = memory();
    s.long_minutes = MINUTES;
    console.log(`window-session: ${MINUTES} minutes of pages and dialogs (${cycles} rounds) and a minute idle: ${start} MiB after every page, ${s.long_end_mib} MiB at the end`);
  }
}
