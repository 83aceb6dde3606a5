// Page switches from the top bar, in Chromium against the real program. In the page, a probe
// notes the click, the first frame in which the page's own content (its heading and its first
// card or list, empty or filled) is there, where that content stands then, and the last change
// of the page area's text. The check holds the backend's answers that fill a page in until the
// first frame is drawn, lets them go, and looks that nothing drawn has moved; the benchmark
// (run as a script) times the switches.
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openRoad } from './first-road.mjs';
import { CHROMIUM_ARGS } from './loopback.mjs';

// Each page: its top bar label, its path, and what makes up its own content.
export const PAGES = [
  { name: 'Profiles', path: '/profiles', id: 'page-profiles', card: '[data-testid=profile-tile], [data-testid=profiles-welcome]' },
  { name: 'Accounts', path: '/accounts', id: 'page-accounts', card: '[data-testid=account-card], [data-testid=accounts-welcome]' },
  {
    name: 'Partners',
    path: '/partners',
    id: 'page-partners',
    card: '[data-testid=partner-card], [data-testid=partners-loading], [data-testid=partners-failed]',
    filled: () => [...document.querySelectorAll('[data-testid=partner-status]')].every((e) => e.getAttribute('data-state') !== 'checking'),
  },
  {
    name: 'Settings',
    path: '/settings',
    id: 'page-settings',
    card: '[data-testid=settings-java]',
    // The cards below the Java list and the folder paths move if either changes height.
    keep: ['[data-testid=settings-java]', '[data-testid=settings-directories]', '[data-testid=settings-clear]'],
    filled: () => [...document.querySelectorAll('[data-testid=folder-path]')].every((e) => e.textContent !== '...'),
  },
  // Home has no page heading: the profile's name stands at the top of its card.
  { name: 'Home', path: '/', id: 'page-home', heading: 'h2', card: '[data-testid=profile-card], [data-testid=no-profile-card]' },
];

/** The probe, installed in every document of the context before its scripts run. */
export function probeScript() {
  const probe = { armed: null, last: null, tasks: [], webglContexts: 0 };
  window.__switch = probe;
  // WebGL contexts made by the page (a canvas's first one), to see that a 3D view is made once.
  const withContext = new WeakSet();
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    const got = getContext.call(this, type, ...rest);
    if (got && /^(webgl|webgl2|experimental-webgl)$/.test(type) && !withContext.has(this)) {
      withContext.add(this);
      probe.webglContexts++;
    }
    return got;
  };
  // Every task that held the page's thread 50 ms or more, as the browser reports it.
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) probe.tasks.push({ at: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // No long task timing in this browser: none is reported.
  }
  // The page's text has stood still for STILL_MS since its last change, as the page's own timer
  // sees it: a long task delays the moment, as it delays a player's next click. A later change
  // starts the wait again.
  const STILL_MS = 100;
  const watchStill = (run) => {
    const tick = () => {
      if (probe.last !== run) return;
      const now = performance.now();
      if (run.stillAt != null && run.textAt > run.stillAt - STILL_MS) run.stillAt = null;
      if (run.stillAt == null && now - run.textAt >= STILL_MS) run.stillAt = now;
      setTimeout(tick, 5);
    };
    setTimeout(tick, 5);
  };
  const rectOf = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
  };
  // Home's content as the interface starts, before any click: the frame that shows it.
  // (as PAGES has it: the probe runs in the page, apart from this module)
  const home = { id: 'page-home', heading: 'h2', card: '[data-testid=profile-card], [data-testid=no-profile-card]' };
  let startSeen = false;
  const look = () => {
    if (!startSeen && !probe.last) {
      const root = document.querySelector(`[data-testid=${home.id}]`);
      if (root?.querySelector(home.heading) && root.querySelector(home.card)) {
        startSeen = true;
        requestAnimationFrame(() => (window.__startDrawnAt = performance.now()));
      }
    }
    const run = probe.last;
    if (!run || run.clickAt == null) return;
    const area = document.querySelector('[data-testid=page-area]');
    const text = area?.textContent ?? '';
    if (text !== run.text) {
      run.text = text;
      run.textAt = performance.now();
    }
    if (run.drawnAt != null || run.waiting) return;
    const root = document.querySelector(`[data-testid=${run.id}]`);
    const heading = root?.querySelector(run.heading ?? 'h1');
    const card = root?.querySelector(run.card);
    if (!heading || !card) return;
    run.waiting = true;
    // The frame that shows them: a callback of the next frame runs just before it is painted.
    requestAnimationFrame(() => {
      run.drawnAt = performance.now();
      run.first = probe.now();
    });
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  document.addEventListener(
    'click',
    (e) => {
      if (!probe.armed) return;
      probe.last = { ...probe.armed, clickAt: e.timeStamp, drawnAt: null, textAt: e.timeStamp, text: null, first: null, waiting: false, stillAt: null };
      probe.armed = null;
      look();
      watchStill(probe.last);
    },
    true,
  );
  /** Where the heading and the card of the last switch stand now. */
  probe.now = () => {
    const run = probe.last;
    const root = document.querySelector(`[data-testid=${run.id}]`);
    const kept = run.keep ?? [run.card];
    return { heading: rectOf(root.querySelector(run.heading ?? 'h1')), cards: kept.map((k) => { const el = root.querySelector(k); return el ? rectOf(el) : null; }) };
  };
}

/** Clicks the page's top bar entry and waits until its own content is on the screen. */
export async function switchTo(page, target) {
  const { id, heading, card, keep } = target;
  await page.evaluate((armed) => (window.__switch.armed = armed), { id, heading, card, keep });
  await page.getByRole('button', { name: target.name, exact: true }).click();
  await page.waitForFunction(() => window.__switch.last?.drawnAt != null);
  return page.evaluate(() => {
    const r = window.__switch.last;
    return { drawnMs: r.drawnAt - r.clickAt, first: r.first };
  });
}

/**
 * Once the page's text has been still for `quietMs`: milliseconds from the click to its last
 * change (`settled`), to the moment the page saw it still for 100 ms (`still`), and the longest
 * task after the page's own content was drawn (`longest`, 0 for none of 50 ms or more).
 */
async function textSettled(page, quietMs) {
  await page.waitForFunction((quiet) => performance.now() - window.__switch.last.textAt >= quiet && window.__switch.last.stillAt != null, quietMs, { polling: 50 });
  return page.evaluate(() => {
    const r = window.__switch.last;
    const after = window.__switch.tasks.filter((t) => t.at + t.ms > r.drawnAt);
    return { settled: r.textAt - r.clickAt, still: r.stillAt - r.clickAt, longest: Math.max(0, ...after.map((t) => t.ms)) };
  });
}

// The commands whose answers fill a page in after it is drawn.
const FILLERS = [
  'get_install_directory',
  'get_config_directory',
  'get_game_directory',
  'get_java_directory',
  'get_logs_directory',
  'get_total_memory_mb',
  'get_hardware_metadata',
  'detect_java_installations',
  'ping_minecraft_server',
];

/**
 * Holds every answer a page waits for after it is drawn: the calls to `commands` wait in the
 * browser until `release`, so that a check sees the page before and after they arrive.
 */
async function holdCalls(context, commands) {
  let open;
  let gate = new Promise((r) => (open = r));
  const held = [];
  const pattern = new RegExp(`/__ipc/(${commands.join('|')})$`);
  await context.route(pattern, async (route) => {
    held.push(route.request());
    await gate;
    await route.continue().catch(() => {});
  });
  return {
    held: () => [...new Set(held.map((r) => new URL(r.url()).pathname.split('/').pop()))],
    /** Until every held call has had its first answer. */
    answered: () => Promise.all(held.map((r) => r.response().catch(() => null))),
    release: () => open(),
    close: () => context.unroute(pattern),
  };
}

const same = (a, b) => !!a && !!b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
const show = (r) => (r ? `${r.x},${r.y} ${r.w}x${r.h}` : 'none');

/** A road with a player who has set up: an account, a profile, three partners whose pings fail at once. */
export async function preparedRoad(options) {
  const road = await openRoad(options);
  const settings = await road.invoke('get_settings');
  await road.invoke('save_settings', { settings: { ...settings, javaSetupComplete: true, useSystemJava: true } });
  await road.invoke('save_accounts', {
    accountsData: {
      accounts: [{ id: 'offline-switch', type: 'OFFLINE', profile: { username: 'Alex', uuid: 'switch' }, authState: 'offline', createdAt: new Date().toISOString() }],
      activeAccountId: 'offline-switch',
    },
  });
  await road.invoke('create_profile', { name: 'Main', accountId: '', version: '1.20.1', javaPath: 'auto', memory: 1024, modLoader: null, modPreset: null });
  road.services.setPartners(
    [1, 2, 3].map((id) => ({ id, name: `Partner ${id}`, serverIp: '127.0.0.1', serverPort: 9, description: `Partner number ${id}`, logoUrl: null })),
  );
  await road.context.addInitScript(probeScript);
  await road.page.goto(road.backend.url);
  await road.page.waitForSelector('[data-testid=page-home]');
  return road;
}

/**
 * The check: on each page, with the answers that fill it in held back, the heading and the first
 * card are drawn; once the answers have come and the page is still, they stand where they were.
 */
export async function pageSwitches(options, check) {
  const road = await preparedRoad({ ...options, check });
  try {
    const { page, context } = road;
    for (const target of PAGES) {
      const hold = await holdCalls(context, FILLERS);
      try {
        const { first } = await switchTo(page, target);
        check(true, `${target.name}: the heading and first card are drawn with its answers still held (${hold.held().join(', ') || 'none asked'})`);
        hold.release();
        await hold.answered();
        if (target.filled) await page.waitForFunction(target.filled);
        await textSettled(page, 500);
        const now = await page.evaluate(() => window.__switch.now());
        check(
          same(first.heading, now.heading) && first.cards.every((c, n) => same(c, now.cards[n])),
          `${target.name}: nothing drawn moves when its answers arrive (heading ${show(first.heading)} → ${show(now.heading)}, cards ${first.cards.map(show).join(' | ')} → ${now.cards.map(show).join(' | ')})`,
        );
      } finally {
        hold.release();
        await hold.close();
      }
    }
    await homeModelKept(page, check, road.stepMs);
  } finally {
    await road.close();
  }
}

/** Home's 3D model is made once: later visits show it again (its still frame) without a new WebGL context. */
async function homeModelKept(page, check, stepMs) {
  const home = PAGES.find((p) => p.name === 'Home');
  const away = PAGES.find((p) => p.name === 'Accounts');
  // The model at rest is a still copy of its last frame, on a 2D canvas.
  const shown = () =>
    page.waitForFunction(() => {
      const c = document.querySelector('[data-testid=page-home] [data-testid=skin-viewer-3d] canvas');
      const ctx = c?.width ? c.getContext('2d') : null;
      if (!ctx) return false;
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < d.length; i += 4 * 7) if (d[i] > 0) return true;
      return false;
    }, null, { polling: 100, timeout: stepMs }).then(() => true, () => false);
  if (!(await page.evaluate(() => window.__switch.webglContexts > 0))) {
    check(true, 'Home: this browser shows no WebGL, so no model is made');
    return;
  }
  let seen = await shown();
  const before = await page.evaluate(() => window.__switch.webglContexts);
  for (let visit = 0; visit < 2 && seen; visit++) {
    await switchTo(page, away);
    await switchTo(page, home);
    seen = await shown();
  }
  const after = await page.evaluate(() => window.__switch.webglContexts);
  check(seen && after === before, `Home: the model is shown at rest on every visit (${seen ? 'yes' : 'no'}), its viewer made once (${after - before} more WebGL contexts)`);
}

// The anchor: a page of static text with the same top bar, in place of the Partners page (its
// code is answered by this module instead), reached by the same button. It imports nothing, so
// its elements are made the way React's own runtime makes them.
const STATIC = {
  name: 'Partners',
  label: 'Static',
  replaces: 'Partners',
  path: '/partners',
  id: 'page-static',
  card: '[data-testid=static-card]',
};
const STATIC_MODULE = `
const el = (type, props, ...children) => ({ $$typeof: Symbol.for('react.transitional.element'), type, key: null, ref: null,
  props: { ...props, children: children.length === 1 ? children[0] : children }, _owner: null, _store: {} });
export default function StaticPage() {
  return el('div', { 'data-testid': 'page-static', className: 'mx-auto w-full max-w-7xl px-6 py-8' },
    el('header', { className: 'mb-6' }, el('h1', { className: 'text-3xl font-bold' }, 'A static page')),
    el('div', { 'data-testid': 'static-card', className: 'rounded-2xl border bg-cv-dark-800/80 p-6' }, 'Text that stays as it is.'));
}
`;
// How long the interface is left to start before the passes, and what Home's start is measured over.
const START_QUIET_MS = 5000;

/** A fresh start of the interface, with the anchor page in place of the Partners page or not. */
async function reloadWith(road, anchor) {
  const pattern = /\/assets\/Partners-[\w-]+\.js$/;
  await road.context.unroute(pattern).catch(() => {});
  if (anchor) await road.context.route(pattern, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: STATIC_MODULE }));
  await road.page.reload();
  await road.page.waitForSelector('[data-testid=page-home]');
  await road.page.waitForTimeout(START_QUIET_MS);
}

// The benchmark: BENCH_PAGE_PASSES passes (2), each BENCH_PAGE_ROUNDS rounds (5) over every page
// and then over the same pages with the anchor in place of Partners; one line per switch.
const here = dirname(fileURLToPath(import.meta.url));
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { chromium } = await import('playwright-core');
  const binary = process.env.CORVALITH_BINARY ?? resolve(here, '..', '..', 'build', 'corvalith');
  const artifacts = process.env.CORVALITH_E2E_ARTIFACTS ?? join(here, 'artifacts');
  const rounds = Number(process.env.BENCH_PAGE_ROUNDS ?? 5);
  const passes = Number(process.env.BENCH_PAGE_PASSES ?? 2);
  mkdirSync(artifacts, { recursive: true });
  const browser = await chromium.launch({
    executablePath: process.env.CORVALITH_CHROMIUM ?? '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
  });
  let status = 0;
  try {
    if (process.env.CORVALITH_PAGE_CHECK) {
      const failures = [];
      await pageSwitches({ browser, binary, stepMs: 60_000, artifacts }, (ok, what) => {
        console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
        if (!ok) failures.push(what);
      });
      status = failures.length ? 1 : 0;
    } else {
      const road = await preparedRoad({ browser, binary, stepMs: 60_000, artifacts });
      try {
        // Home as the interface starts: the longest task after its content is first drawn.
        await road.page.waitForTimeout(START_QUIET_MS);
        const start = await road.page.evaluate(() => {
          const home = document.querySelector('[data-testid=page-home]');
          const drawn = window.__startDrawnAt ?? 0;
          const tasks = window.__switch.tasks;
          // The whole start too: every task from the document's first byte on.
          return { found: !!home, longest: Math.max(0, ...tasks.filter((t) => t.at + t.ms > drawn).map((t) => t.ms)), whole: Math.max(0, ...tasks.map((t) => t.ms)) };
        });
        console.log(`page-start Home longest_task_ms=${start.longest.toFixed(1)} start_longest_task_ms=${start.whole.toFixed(1)}`);
        // Passes of the real pages and of the anchor, one after the other, so that a change of the
        // machine's load weighs on both; each pass a fresh start of the interface.
        for (let pass = 0; pass < passes; pass++) {
          for (const anchor of [false, true]) {
            if (pass > 0 || anchor) await reloadWith(road, anchor);
            const pages = anchor ? PAGES.map((p) => (p.name === STATIC.replaces ? STATIC : p)) : PAGES;
            for (let round = 0; round <= rounds; round++) {
              for (const target of pages) {
                const { drawnMs } = await switchTo(road.page, target);
                const { settled, still, longest } = await textSettled(road.page, 700);
                // Round 0 is the first visit of each page in this start of the interface.
                console.log(
                  `page-switch ${target.label ?? target.name} pass=${pass} round=${round} drawn_ms=${drawnMs.toFixed(1)} settled_ms=${settled.toFixed(1)} still_ms=${still.toFixed(1)} longest_task_ms=${longest.toFixed(1)}`,
                );
              }
            }
          }
        }
      } finally {
        await road.close();
      }
    }
  } finally {
    await browser.close();
  }
  process.exit(status);
}
