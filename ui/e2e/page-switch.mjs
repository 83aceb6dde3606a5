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

// Each page: its top bar label, its path, and what makes up its own content.
export const PAGES = [
  { name: 'Profiles', path: '/profiles', id: 'page-profiles', card: '[data-testid=profile-tile], [data-testid=profiles-welcome]' },
  { name: 'Accounts', path: '/accounts', id: 'page-accounts', card: '[data-testid=account-card], [data-testid=accounts-welcome]' },
  {
    name: 'Partners',
    path: '/partners',
    id: 'page-partners',
    card: '[data-testid=partner-card], [data-testid=partners-loading]',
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
  const probe = { armed: null, last: null };
  window.__switch = probe;
  const rectOf = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
  };
  const look = () => {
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
      probe.last = { ...probe.armed, clickAt: e.timeStamp, drawnAt: null, textAt: e.timeStamp, text: null, first: null, waiting: false };
      probe.armed = null;
      look();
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

/** Milliseconds from the click to the last change of the page's text, once it has been still for `quietMs`. */
async function textSettled(page, quietMs) {
  await page.waitForFunction((quiet) => performance.now() - window.__switch.last.textAt >= quiet, quietMs, { polling: 50 });
  return page.evaluate(() => window.__switch.last.textAt - window.__switch.last.clickAt);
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
async function preparedRoad(options) {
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
  const road = await preparedRoad(options);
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
  } finally {
    await road.close();
  }
}

// The benchmark: BENCH_PAGE_ROUNDS rounds over every page, one line per switch.
const here = dirname(fileURLToPath(import.meta.url));
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { chromium } = await import('playwright-core');
  const binary = process.env.CORVALITH_BINARY ?? resolve(here, '..', '..', 'build', 'corvalith');
  const artifacts = process.env.CORVALITH_E2E_ARTIFACTS ?? join(here, 'artifacts');
  const rounds = Number(process.env.BENCH_PAGE_ROUNDS ?? 5);
  mkdirSync(artifacts, { recursive: true });
  const browser = await chromium.launch({
    executablePath: process.env.CORVALITH_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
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
        for (let round = 0; round <= rounds; round++) {
          for (const target of PAGES) {
            const { drawnMs } = await switchTo(road.page, target);
            const settledMs = await textSettled(road.page, 700);
            // Round 0 is the first visit of each page in this start of the interface.
            console.log(`page-switch ${target.name} round=${round} drawn_ms=${drawnMs.toFixed(1)} settled_ms=${settledMs.toFixed(1)}`);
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
