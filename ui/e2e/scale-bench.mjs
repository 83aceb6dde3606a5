// The interface at a player's scale, in Chromium against the real program: the Profiles page
// with 300 profiles beside one with 10 (two programs, each with its own data folder), and the
// mod manager of a profile with 300 mods beside a profile with 10 (real-size JARs and their
// `mods.json` records, one program), each pair measured round by round in the same run. For the
// mod manager: its opening until the installed list is drawn, the removal of a mod until the
// list is drawn again, and a catalogue search typed in its Browse tab (a loopback Modrinth).
// Every measure runs from the click (or the last key) until the page's text has stood still
// for 100 ms as a timer in the page sees it, and gives the longest task in that time and the
// processor time of the costliest one (from a trace of the measure).
// One `scale` line per measure; bench/interface_scale.sh makes the rows.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32 } from 'node:zlib';
import { invokeOn, startBackend } from './backend.mjs';
import { openRoad } from './first-road.mjs';
import { addModServices } from './mod-services.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.BENCH_SCALE_ROUNDS ?? 5);
const STILL_MS = 100;

/** A stored ZIP with a Fabric description and `size` bytes of incompressible data: a mod JAR's shape. */
export function modJar(id, size, seed) {
  const entries = [
    ['fabric.mod.json', Buffer.from(JSON.stringify({ schemaVersion: 1, id, version: '1.0.0' }))],
    ['data.bin', noise(Math.max(1, size - 400), seed)],
  ];
  const parts = [];
  const central = [];
  let at = 0;
  for (const [name, data] of entries) {
    const n = Buffer.from(name);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(10, 4);
    head.writeUInt32LE(crc32(data), 14);
    head.writeUInt32LE(data.length, 18);
    head.writeUInt32LE(data.length, 22);
    head.writeUInt16LE(n.length, 26);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(10, 4);
    dir.writeUInt16LE(10, 6);
    dir.writeUInt32LE(crc32(data), 16);
    dir.writeUInt32LE(data.length, 20);
    dir.writeUInt32LE(data.length, 24);
    dir.writeUInt16LE(n.length, 28);
    dir.writeUInt32LE(at, 42);
    parts.push(head, n, data);
    central.push(dir, n);
    at += 30 + n.length + data.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(at, 16);
  return Buffer.concat([...parts, dir, end]);
}

function noise(size, seed) {
  const b = Buffer.alloc(size);
  let x = seed * 2654435761 + 1;
  for (let i = 0; i < size; i += 4) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    b.writeUInt32LE(x >>> 0, Math.min(i, size - 4));
  }
  return b;
}

/** The sizes of a modpack's JARs: from 20 KB to 4 MB, most of them small, the same every run. */
function jarSizes(n) {
  let x = 7;
  return Array.from({ length: n }, () => {
    x = (x * 1103515245 + 12345) % 2 ** 31;
    return Math.round(20_000 * 200 ** ((x / 2 ** 31) ** 2));
  });
}

/** JARs and their records for `count` mods, written into a profile's game folder. */
function writeMods(gameData, profileId, jars, count) {
  const folder = join(gameData, 'profiles', profileId);
  mkdirSync(join(folder, 'mods'), { recursive: true });
  const records = jars.slice(0, count).map((j) => {
    copyFileSync(j.path, join(folder, 'mods', j.filename));
    return { slug: j.slug, name: j.name, filename: j.filename, version: '1.0.0', modrinth_id: `id-${j.slug}`, icon_url: null, file_size: j.size, is_manual: false, installed_at: '2025-01-01T00:00:00+00:00' };
  });
  writeFileSync(join(folder, 'mods.json'), JSON.stringify({ custom_mods: records }, null, 2));
}

/** In every document: long tasks, the click that starts a measure, and the page's text going still. */
function probeScript() {
  const p = (window.__scale = { tasks: [], run: null });
  try {
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) p.tasks.push({ at: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // No long task timing: none is reported.
  }
  const done = {
    // The mod manager's installed list drawn with `n` mods, its spinner gone.
    mods: (n) => {
      const tab = [...document.querySelectorAll('[data-testid=mod-manager] [role=tab]')].find((t) => t.textContent.includes(`(${n})`));
      const list = document.querySelector('[data-testid=mods-installed]');
      return !!tab && !!list && !list.querySelector('.animate-spin') && (n === 0 || !!list.querySelector('[data-testid=custom-mod]'));
    },
    // The Browse tab's search answered: its results in place of the popular mods, one holding the text.
    search: (text) => {
      const manager = document.querySelector('[data-testid=mod-manager]');
      return !!manager && !manager.textContent.includes('Popular Mods') && [...manager.querySelectorAll('button, li')].some((b) => b.textContent.includes(text));
    },
    // The Profiles page's tiles in view drawn, with their faces.
    profiles: () => {
      const tiles = [...document.querySelectorAll('[data-testid=page-profiles] [data-testid=profile-tile]')];
      return tiles.length > 0 && tiles.every((t) => t.querySelector('canvas')?.hasAttribute('data-head-source'));
    },
  };
  const STILL = 100;
  const look = () => {
    const r = p.run;
    if (!r || r.startAt == null) return;
    const text = document.body.textContent;
    if (text !== r.text) {
      r.text = text;
      r.textAt = performance.now();
    }
    if (r.doneAt == null && !r.waiting && done[r.kind](r.arg)) {
      r.waiting = true;
      requestAnimationFrame(() => (r.doneAt = performance.now()));
    }
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  const tick = (r) => {
    if (p.run !== r) return;
    const now = performance.now();
    if (r.stillAt != null && r.textAt > r.stillAt - STILL) r.stillAt = null;
    if (r.stillAt == null && r.doneAt != null && now - r.textAt >= STILL) r.stillAt = now;
    setTimeout(() => tick(r), 5);
  };
  /** Arms a measure: it starts at the next click or key press. */
  p.arm = (kind, arg) => {
    const r = (p.run = { kind, arg, startAt: null, textAt: null, text: null, doneAt: null, stillAt: null, waiting: false });
    const start = (e) => {
      if (p.run !== r || r.startAt != null) return;
      r.startAt = e.timeStamp;
      r.textAt = e.timeStamp;
      look();
      tick(r);
    };
    document.addEventListener('click', start, { capture: true, once: true });
    document.addEventListener('keydown', start, { capture: true, once: true });
  };
  /** Once still: ms from the start to the drawn state and to the still page, the longest task between. */
  p.result = () => {
    const r = p.run;
    const tasks = p.tasks.filter((t) => t.at + t.ms > r.startAt && t.at < r.stillAt);
    return { drawn: r.doneAt - r.startAt, still: r.stillAt - r.startAt, longest: Math.max(0, ...tasks.map((t) => t.ms)) };
  };
}

/**
 * The processor time of the page's costliest task in a trace: on a loaded machine a task's
 * length is mostly the time its thread waited for a processor.
 */
function costliestTaskMs(trace) {
  const events = trace.traceEvents ?? trace;
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'RunTask' || !mains.has(`${e.pid}:${e.tid}`)) continue;
    const k = `${e.pid}:${e.tid}`;
    const t = byThread.get(k) ?? { total: 0, most: 0 };
    t.total += e.tdur ?? 0;
    t.most = Math.max(t.most, e.tdur ?? 0);
    byThread.set(k, t);
  }
  // The busiest renderer is the page measured.
  const page = [...byThread.values()].sort((a, b) => b.total - a.total)[0];
  return page ? page.most / 1000 : 0;
}

async function measure(page, kind, arg, act) {
  // A notice that goes away during a measure would be counted as the page's change.
  await page.waitForFunction(() => !document.querySelector('[role=status][data-type]'), null, { polling: 100 });
  await page.evaluate(([k, a]) => window.__scale.arm(k, a), [kind, arg]);
  const browser = page.context().browser();
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await act();
  await page.waitForFunction(() => window.__scale.run.stillAt != null, null, { polling: 50 });
  // The still moment stands once no change has come for a while after it.
  await page.waitForTimeout(300);
  await page.waitForFunction(() => window.__scale.run.stillAt != null && performance.now() - window.__scale.run.textAt > 300, null, { polling: 50 });
  const cpu = costliestTaskMs(JSON.parse((await browser.stopTracing()).toString()));
  return { ...(await page.evaluate(() => window.__scale.result())), cpu };
}

const report = (what, n, round, r) =>
  console.log(
    `scale ${what} n=${n} round=${round} drawn_ms=${r.drawn.toFixed(1)} still_ms=${r.still.toFixed(1)} longest_task_ms=${r.longest.toFixed(1)} costliest_task_cpu_ms=${r.cpu.toFixed(1)}`,
  );

async function player(invoke) {
  const settings = await invoke('get_settings');
  await invoke('save_settings', { settings: { ...settings, javaSetupComplete: true, useSystemJava: true } });
  await invoke('save_accounts', {
    accountsData: {
      accounts: [{ id: 'offline-scale', type: 'OFFLINE', profile: { username: 'Alex', uuid: 'scale' }, authState: 'offline', createdAt: new Date().toISOString() }],
      activeAccountId: 'offline-scale',
    },
  });
}

const LOADERS = [null, 'fabric', 'neoforge', null, 'fabric'];
const VERSIONS = ['1.21.1', '1.20.1', '1.21.4', '1.16.5', '1.8.9'];

/** A program whose player has `count` profiles, and a page of its interface on Home. */
async function profilesSide(browser, binary, count, stepMs) {
  const home = mkdtempSync(join(tmpdir(), `corvalith-scale-${count}-`));
  const backend = await startBackend({ binary, home, stepMs });
  let context;
  const close = async () => {
    await context?.close();
    await backend.close();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const invoke = (cmd, args) => invokeOn(backend, cmd, args);
    await player(invoke);
    for (let i = 0; i < count; i++) {
      const loader = LOADERS[i % LOADERS.length];
      await invoke('create_profile', { name: `Profile-${String(i + 1).padStart(3, '0')}`, accountId: '', version: VERSIONS[i % VERSIONS.length], javaPath: 'auto', memory: 1024 + 512 * (i % 6), modLoader: loader, modPreset: null });
    }
    context = await browser.newContext({ viewport: { width: 1248, height: 810 } });
    await context.addInitScript(probeScript);
    const page = await context.newPage();
    page.setDefaultTimeout(stepMs);
    await page.goto(backend.url);
    await page.waitForSelector('[data-testid=page-home]');
    return { count, page, close };
  } catch (e) {
    await close();
    throw e;
  }
}

const nav = (page, name) => page.getByRole('button', { name, exact: true }).click();

async function profilesRounds(browser, binary, stepMs) {
  const sides = [await profilesSide(browser, binary, 10, stepMs)];
  try {
    sides.push(await profilesSide(browser, binary, 300, stepMs));
    for (let round = 0; round <= ROUNDS; round++) {
      // Round 0 loads the page's code; the sides take turns going first.
      for (const side of round % 2 ? [...sides].reverse() : sides) {
        await nav(side.page, 'Home');
        await side.page.waitForSelector('[data-testid=page-home]');
        await side.page.waitForTimeout(500);
        report('profiles', side.count, round, await measure(side.page, 'profiles', null, () => nav(side.page, 'Profiles')));
      }
    }
  } finally {
    for (const s of sides) await s.close();
  }
}

async function modsRounds(browser, binary, stepMs, artifacts) {
  const road = await openRoad({ browser, binary, stepMs, artifacts, versions: ['1.21.1'] });
  const jarsDir = mkdtempSync(join(tmpdir(), 'corvalith-scale-jars-'));
  try {
    addModServices(road.services, jarsDir, ['1.21.1']);
    await player(road.invoke);
    const sizes = jarSizes(300);
    const jars = sizes.map((size, i) => {
      const slug = `pack-mod-${String(i + 1).padStart(3, '0')}`;
      const filename = `${slug}-fabric-1.0.${i}+1.21.1.jar`;
      const path = join(jarsDir, filename);
      writeFileSync(path, modJar(slug.replaceAll('-', '_'), size, i + 1));
      return { slug, name: `Pack Mod ${i + 1}`, filename, path, size };
    });
    console.log(`scale: 300 JARs, ${(sizes.reduce((a, b) => a + b, 0) / 1e6).toFixed(1)} MB`);
    const sides = [
      { id: 'Mods-10', count: 10 },
      { id: 'Mods-300', count: 300 },
    ];
    for (const s of sides) await road.invoke('create_profile', { name: s.id, accountId: '', version: '1.21.1', javaPath: 'auto', memory: 2048, modLoader: 'fabric', modPreset: 'none' });
    for (const s of sides) writeMods(road.gameData, s.id, jars, s.count);
    const { page } = road;
    await road.context.addInitScript(probeScript);
    await page.goto(road.backend.url);
    await page.waitForSelector('[data-testid=page-home]');
    await nav(page, 'Profiles');
    await page.waitForSelector('[data-testid=profile-tile]');
    for (let round = 0; round <= ROUNDS; round++) {
      for (const side of round % 2 ? [...sides].reverse() : sides) {
        writeMods(road.gameData, side.id, jars, side.count);
        await page.waitForTimeout(300);
        const tile = page.locator(`[data-testid=profile-tile][data-profile="${side.id}"]`);
        report('mods-open', side.count, round, await measure(page, 'mods', side.count, () => tile.getByTestId('profile-mods').click()));
        const manager = page.getByTestId('mod-manager');
        const first = manager.getByRole('button', { name: `Remove ${jars[0].name}`, exact: true });
        report('mods-remove', side.count, round, await measure(page, 'mods', side.count - 1, () => first.click()));
        await manager.getByRole('tab', { name: 'Browse Mods' }).click();
        const field = manager.getByPlaceholder('Search mods on Modrinth...');
        await field.waitFor();
        await manager.getByText('Popular Mods').waitFor();
        await page.waitForTimeout(300);
        await field.click();
        report('mods-search', side.count, round, await measure(page, 'search', 'Iris Shaders', () => field.pressSequentially('iris')));
        await manager.getByRole('button', { name: 'Close', exact: true }).click();
        await manager.waitFor({ state: 'detached' });
      }
    }
  } finally {
    await road.close();
    rmSync(jarsDir, { recursive: true, force: true });
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { chromium } = await import('playwright-core');
  const binary = process.env.CORVALITH_BINARY ?? resolve(here, '..', '..', 'build', 'corvalith');
  const artifacts = process.env.CORVALITH_E2E_ARTIFACTS ?? join(here, 'artifacts');
  const stepMs = Number(process.env.CORVALITH_E2E_STEP_MS ?? 120_000);
  mkdirSync(artifacts, { recursive: true });
  const browser = await chromium.launch({
    executablePath: process.env.CORVALITH_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const parts = (process.env.BENCH_SCALE_PARTS ?? 'profiles mods').split(/\s+/);
    if (parts.includes('profiles')) await profilesRounds(browser, binary, stepMs);
    if (parts.includes('mods')) await modsRounds(browser, binary, stepMs, artifacts);
  } finally {
    await browser.close();
  }
  process.exit(0);
}
