// Browser test of the built interface under the served content security policy, in Debian's
// Chromium. Against the real backend (`corvalith --serve-ui 0` with a temporary HOME) when the
// program is built, else against a static server that behaves the same way at the door.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { checkAccounts } from './accounts.mjs';
import { invokeOn, startBackend } from './backend.mjs';
import { consoleBurst } from './console-burst.mjs';
import { failureRoads } from './failure-roads.mjs';
import { firstRoad, openRoad } from './first-road.mjs';
import { keyboardRoad } from './keyboard.mjs';
import { languages } from './languages.mjs';
import { CHROMIUM_ARGS, outsideRequests, outsideText } from './loopback.mjs';
import { pageSwitches } from './page-switch.mjs';
import { profilesRoad } from './profiles.mjs';
import { setAsideNotice } from './set-aside.mjs';
import { settingsPage } from './settings.mjs';
import { failureLines, settled } from './settle.mjs';
import { startStaticServer } from './static-server.mjs';
import { startUpdateFeed } from './update-feed.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, '..', 'dist');
const artifacts = process.env.CORVALITH_E2E_ARTIFACTS ?? join(here, 'artifacts');
const binary = process.env.CORVALITH_BINARY ?? resolve(here, '..', '..', 'build', 'corvalith');
const STEP_MS = Number(process.env.CORVALITH_E2E_STEP_MS ?? 60000);

mkdirSync(artifacts, { recursive: true });
if (!existsSync(join(dist, 'index.html'))) {
  console.error('e2e: ui/dist is missing; run npm run build first');
  process.exit(2);
}

function serveReal(home, feed) {
  return startBackend({ binary, home, stepMs: STEP_MS, env: { CORVALITH_FILES_URL: feed.url, SSL_CERT_FILE: feed.caFile } });
}

const home = mkdtempSync(join(tmpdir(), 'corvalith-e2e-'));
let backend;
let feed;
const feedDir = mkdtempSync(join(tmpdir(), 'corvalith-e2e-feed-'));
let kind = 'real backend';
try {
  feed = await startUpdateFeed(feedDir);
  backend = await serveReal(home, feed);
} catch (e) {
  if (process.env.CORVALITH_E2E_REQUIRE_BACKEND) throw e;
  console.log(`e2e: ${e.message}; using the static server`);
  kind = 'static server';
  backend = await startStaticServer(dist);
}
console.log(`e2e: ${kind} at ${backend.url.replace(/token=.*/, 'token=…')}`);

const launchOptions = {
  executablePath: process.env.CORVALITH_CHROMIUM ?? '/usr/bin/chromium',
  args: CHROMIUM_ARGS,
  // Playwright gives every launch a fresh profile folder of its own.
};

const failures = [];

/** The interface against the backend started above: start order, routes, language, console, accounts, policy. */
async function interfaceChecks({ browser, check }) {
  const context = await browser.newContext({ viewport: { width: 1248, height: 810 } });
  const outside = outsideRequests(context);
  // Test harness code, injected by the driver: not bound by the page's policy.
  await context.addInitScript(() => {
    window.__e2e = { violations: [], order: [] };
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__e2e.violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`),
    );
    const note = (what) => window.__e2e.order.includes(what) || window.__e2e.order.push(what);
    new MutationObserver(() => {
      if (document.querySelector('[data-testid=update-overlay]')) note('update');
      if (document.body?.textContent?.includes('Update available!')) note('update-available');
      if (document.querySelector('[data-testid^=page-]')) note('page');
      if (document.getElementById('splash')?.classList.contains('hidden')) note('splash-hidden');
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  const fetched = [];
  page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
  const consoleErrors = [];
  page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  const violations = async () => page.evaluate(() => window.__e2e.violations.slice());

  if (kind === 'real backend') {
    // A player who has set up before: the Java set-up and the first-use redirects stay away.
    const settings = await invokeOn(backend, 'get_settings');
    await invokeOn(backend, 'save_settings', { settings: { ...settings, javaSetupComplete: true, useSystemJava: true } });
    await invokeOn(backend, 'save_accounts', {
      accountsData: {
        accounts: [{ id: 'offline-e2e', type: 'OFFLINE', profile: { username: 'Alex', uuid: 'e2e' }, authState: 'offline', createdAt: new Date().toISOString() }],
        activeAccountId: 'offline-e2e',
      },
    });
    await invokeOn(backend, 'create_profile', { name: 'Main', accountId: '', version: '1.20.1', javaPath: 'auto', memory: 1024, modLoader: null, modPreset: null });
  }
  await page.goto(backend.url);
  if (kind !== 'real backend') {
    // The static server has no settings: the Java set-up fails, and the player goes on without.
    await page.getByRole('button', { name: 'Skip setup anyway' }).click();
    await page.getByRole('button', { name: 'Continue Without Java' }).click();
  }
  await page.waitForSelector('[data-testid=page-home]');
  await page.waitForFunction(() => !document.getElementById('splash'));
  // Home is made beneath the update screen; the update's road has ended when the screen goes.
  await page.waitForFunction(() => !document.querySelector('[data-testid=update-overlay]'));
  const order = await page.evaluate(() => window.__e2e.order);
  check(order.indexOf('update') >= 0 && order.indexOf('update') < order.indexOf('page'), `start order: update check before the pages (${order.join(' → ')})`);
  check(order.includes('splash-hidden'), 'the splash fades and goes');
  if (kind === 'real backend') {
    check(order.includes('update-available'), 'the update screen offered the feed\'s newer version');
    const log = readFileSync(join(home, '.local', 'share', 'Corvalith', 'logs', 'corvalith.log'), 'utf8');
    for (const line of [
      '[Updater] Update available: 9.9.9 (current: 2.2.0)',
      `[Updater] Download started, size: ${feed.size} bytes`,
      '[Updater] Download finished',
      '[Updater] Update failed: The signature was created with a different key than the one provided',
    ]) check(log.includes(line), `log: ${line}`);
  }
  await page.waitForFunction(() => document.querySelector('[data-testid=app-version]')?.textContent !== '...');
  await page.screenshot({ path: join(artifacts, 'home.png') });
  // The faces of other scripts and of emoji come with their characters, not with the first page.
  const extraFaces = fetched.filter((p) => /\/assets\/noto-/.test(p));
  check(extraFaces.length === 0, `the English Home page fetches no Devanagari or emoji face${extraFaces.length ? `: ${extraFaces.join(', ')}` : ''}`);

  const routes = [
    ['Profiles', '/profiles', 'page-profiles'],
    ['Accounts', '/accounts', 'page-accounts'],
    ['Partners', '/partners', 'page-partners'],
    ['Settings', '/settings', 'page-settings'],
    ['Home', '/', 'page-home'],
  ];
  for (const [label, path, id] of routes) {
    await page.getByRole('button', { name: label, exact: true }).click();
    await page.waitForSelector(`[data-testid=${id}]`);
    check(new URL(page.url()).pathname === path, `navigation to ${path}`);
    check((await violations()).length === 0, `no policy violation on ${path}`);
  }

  await page.getByRole('button', { name: 'Profiles', exact: true }).click();
  await page.waitForSelector('[data-testid=page-profiles]');
  await page.reload();
  await page.waitForSelector('[data-testid=page-profiles]');
  const current = await page.getByRole('button', { name: 'Profiles', exact: true }).getAttribute('aria-current');
  check(current === 'page', 'a reload on /profiles shows Profiles');

  await page.getByRole('button', { name: 'Language' }).click();
  await page.getByRole('menuitem', { name: /Deutsch/ }).click();
  await page.getByRole('button', { name: 'Start', exact: true }).waitFor();
  check((await page.evaluate(() => localStorage.getItem('corvalith-language'))) === 'de', 'the language is stored');
  await page.reload();
  await page.getByRole('button', { name: 'Einstellungen', exact: true }).waitFor();
  check(true, 'German again after a reload');
  await page.getByRole('button', { name: 'Sprache' }).click();
  await page.getByRole('menuitem', { name: /English/ }).click();
  await page.getByRole('button', { name: 'Home', exact: true }).click();
  await page.waitForSelector('[data-testid=page-home]');

  await page.keyboard.press('Control+KeyL');
  await page.waitForSelector('[data-testid=log-viewer]');
  check(await page.getByText('Select a profile and launch Minecraft to see logs').isVisible(), 'Ctrl+L opens the console');
  await settled(page);
  await page.screenshot({ path: join(artifacts, 'console.png') });
  await page.keyboard.press('Control+KeyL');
  await page.waitForSelector('[data-testid=log-viewer]', { state: 'detached' });
  check(true, 'Ctrl+L closes it again');

  if (kind === 'real backend') {
    // The accounts checks begin as a new player: no account and no profile, Java set up.
    await invokeOn(backend, 'save_accounts', { accountsData: { accounts: [] } });
    await invokeOn(backend, 'delete_profile', { id: 'Main' });
    await page.reload();
    await page.waitForSelector('[data-testid=page-accounts]');
  }
  await checkAccounts(page, { check, artifacts, real: kind === 'real backend' });

  const v = await violations();
  check(v.length === 0, `no content-security-policy violation${v.length ? `: ${v.join(' | ')}` : ''}`);
  const policyErrors = consoleErrors.filter((t) => /Content Security Policy|Refused to/i.test(t));
  check(policyErrors.length === 0, `no policy refusal in the console${policyErrors.length ? `: ${policyErrors.join(' | ')}` : ''}`);

  // Control: a style element without the nonce must be refused, or the checks above prove nothing.
  await page.evaluate(() => {
    const el = document.createElement('style');
    el.textContent = 'body { outline: 1px solid red; }';
    document.head.append(el);
  });
  // The refusal's event is what is waited on; without it the step's bound ends the wait.
  await page.waitForFunction(() => window.__e2e.violations.length > 0).catch(() => {});
  const control = await violations();
  check(control.length === 1 && control[0].startsWith('style-src'), 'the policy is enforced (a style element without nonce is refused)');
  check(outside.length === 0, outsideText('the interface', outside));

}

/** One road walked by four checks in turn, each starting where the one before left the player. */
async function roads({ browser, check, note }) {
  const road = await openRoad({ browser, binary, stepMs: STEP_MS, artifacts, check });
  try {
    for (const [name, walk] of [
      ['first road', () => firstRoad(road, check)],
      ['console burst', () => consoleBurst(road, check)],
      ['failure roads', () => failureRoads(road, check)],
      ['languages', () => languages(road, check, artifacts)],
      // Last: it ends with the reset of all launcher data.
      ['settings', () => settingsPage(road, check)],
    ]) {
      const began = Date.now();
      try {
        await walk();
        note(`e2e: ${name} took ${Math.round((Date.now() - began) / 1000)} s`);
      } catch (e) {
        check(false, `${name}: ${failureLines(e)}`);
        await road.page.screenshot({ path: join(artifacts, `failed-${name.replace(' ', '-')}.png`) }).catch(() => {});
        break;
      }
    }
  } finally {
    await road.close();
  }
}

// Each group starts its own browser and programs (their ports are the system's choice, their
// folders temporary) and shares only the artifacts folder, so the groups run side by side, at
// most CORVALITH_E2E_JOBS at once (half the cores unless told; 1 runs them in turn). A group's
// lines are printed together when it ends, so that they read in order.
const groups = [
  ['interface', interfaceChecks],
];
if (kind === 'real backend') {
  groups.unshift(
    ['roads', roads],
    // The Profiles page on a road of its own, with Fabric and Modrinth on loopback.
    ['profiles', ({ browser, check }) => profilesRoad({ browser, binary, stepMs: STEP_MS, artifacts }, check)],
    // The keyboard alone, with axe-core on each page, dialog and menu on the way.
    ['keyboard', ({ browser, check }) => keyboardRoad({ browser, binary, stepMs: STEP_MS, artifacts }, check)],
    // A launcher file that cannot be read, set aside and told.
    ['set-aside file', ({ browser, check }) => setAsideNotice({ browser, binary, stepMs: STEP_MS, artifacts }, check)],
  );
  // The page switches on a road of their own: nothing drawn moves when a page's answers come.
  groups.push(['page switches', ({ browser, check }) => pageSwitches({ browser, binary, stepMs: STEP_MS, artifacts }, check)]);
}
// In turn unless asked: side by side, the interface group's first call has been refused under load.
const JOBS = Math.max(1, Number(process.env.CORVALITH_E2E_JOBS ?? 1));

async function runGroup(name, walk) {
  const lines = [];
  const check = (ok, what) => {
    lines.push(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok) failures.push(what);
  };
  const began = Date.now();
  let browser;
  try {
    browser = await chromium.launch(launchOptions);
    await walk({ browser, check, note: (line) => lines.push(line) });
  } catch (e) {
    check(false, `${name}: ${failureLines(e)}`);
    lines.push(String(e.stack ?? e));
  } finally {
    await browser?.close();
  }
  console.log(`e2e: ${name} (${Math.round((Date.now() - began) / 1000)} s)\n${lines.join('\n')}`);
}

try {
  const queue = [...groups];
  await Promise.all(
    Array.from({ length: Math.min(JOBS, queue.length) }, async () => {
      while (queue.length) await runGroup(...queue.shift());
    }),
  );
} finally {
  await backend.close();
  await feed?.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(feedDir, { recursive: true, force: true });
}

console.log(failures.length ? `e2e: ${failures.length} failed` : `e2e: all passed (${kind}); screenshots in ${artifacts}`);
process.exit(failures.length ? 1 : 0);
