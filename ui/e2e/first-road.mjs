// The first road of a new player, in Chromium against the real program, with every remote
// service on loopback: the Java set-up downloads its runtime, an offline account is added, a
// profile is picked, Play downloads the version with its progress and starts the stand-in game,
// whose log the console shows; the game is stopped; then a crash brings up the crash dialog.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeOn, startBackend } from './backend.mjs';
import { outsideRequests, outsideText } from './loopback.mjs';
import { fillIsPainted, paintedBar } from './pixels.mjs';
import { settled } from './settle.mjs';
import { routeMakerServices, startServices } from './services.mjs';

export const SIZES = [
  [1248, 810],
  [1024, 650],
];
// The stop guard of the Home page.
const GUARD_MS = 30_000;
// The launch animation's own length (LaunchAnimation's COMPLETE_AT_MS).
const ANIMATION_MS = 4000;
export const PLAYER = 'Steve_e2e';

/** The road's record in each document: test ids seen, policy refusals and unhandled rejections. */
function watchPage() {
  window.__road = { seen: [], errors: [], violations: [] };
  document.addEventListener('securitypolicyviolation', (e) => window.__road.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  new MutationObserver(() => {
    for (const el of document.querySelectorAll('[data-testid]')) {
      const id = el.getAttribute('data-testid');
      if (!window.__road.seen.includes(id)) window.__road.seen.push(id);
    }
  }).observe(document, { subtree: true, childList: true });
  window.addEventListener('unhandledrejection', (e) => window.__road.errors.push(String(e.reason)));
}

const faultsOf = (page) => page.evaluate(() => [...window.__road.violations, ...window.__road.errors]);

/**
 * A fresh HOME, the loopback services, the program and a page of its interface. With `check`, its
 * close checks that the page asked for nothing outside loopback.
 */
export async function openRoad({ browser, binary, stepMs, artifacts, versions, check }) {
  const home = mkdtempSync(join(tmpdir(), 'corvalith-road-'));
  const dir = mkdtempSync(join(tmpdir(), 'corvalith-road-services-'));
  const services = await startServices(dir, { versions });
  const backend = await startBackend({ binary, home, env: services.env, stepMs });
  const context = await browser.newContext({ viewport: { width: SIZES[0][0], height: SIZES[0][1] } });
  const outside = outsideRequests(context);
  await routeMakerServices(context, services);
  await context.addInitScript(watchPage);
  const page = await context.newPage();
  page.setDefaultTimeout(stepMs);
  const requested = [];
  page.on('request', (r) => requested.push(r.url()));
  const gameData = join(home, '.local', 'share', '.corvalith');
  mkdirSync(gameData, { recursive: true });

  const road = {
    binary,
    stepMs,
    home,
    dir,
    artifacts,
    gameData,
    services,
    backend,
    context,
    page,
    invoke: (cmd, args) => invokeOn(backend, cmd, args),
    /** The stand-in game's behaviour at its next start: "wait <lines>" or "<exit code> <lines>". */
    behave: (what) => writeFileSync(join(gameData, 'behaviour.txt'), what),
    seen: () => page.evaluate(() => window.__road.seen.slice()),
    /** Whether the page has asked for a file of the interface whose name matches. */
    requested: (pattern) => requested.some((u) => pattern.test(new URL(u).pathname)),
    /** Policy refusals and unhandled rejections of the page since it last loaded. */
    faults: () => faultsOf(page),
    /** A screenshot at each window size of the test, of the road's page or of `on`. */
    async shoot(name, on = page) {
      for (const [width, height] of SIZES) {
        await on.setViewportSize({ width, height });
        await settled(on);
        await on.screenshot({ path: join(artifacts, `${name}-${width}x${height}.png`) });
      }
      await on.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
    },
    async close() {
      check?.(outside.length === 0, outsideText('the road', outside));
      await context.close();
      await backend.close();
      await services.close();
      rmSync(home, { recursive: true, force: true });
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return road;
}

const play = (page) => page.getByTestId('play-button');

/** Waits for the Play button to show a face (running, play, ...). */
export async function waitForFace(page, face, timeout) {
  await page.waitForSelector(`[data-testid=play-button][data-face=${face}]`, { timeout });
}

export async function firstRoad(road, check) {
  const { page, services } = road;

  // Start: the update check, then the Java set-up downloads the launcher's runtime. The release
  // service is busy for the first two requests: the overlay says it is retrying, and why. The
  // second busy answer waits until the first retry has been looked at: the program's own pause
  // before a retry is a second or two, shorter than a look on a loaded machine.
  services.failJava(2, { holdLast: true });
  await page.goto(road.backend.url);
  await page.waitForSelector('[data-testid=java-setup-downloading]');
  const retrying = page.getByTestId('java-setup-retrying');
  await retrying.getByText('Retrying (2 of 9)...').waitFor();
  check(
    (await page.getByTestId('java-setup-last-error').textContent()) === 'Last error: HTTP error: 503 Service Unavailable',
    'the Java set-up shows the last error while it retries',
  );
  check(await page.getByRole('button', { name: 'Skip setup anyway' }).isVisible(), 'a retrying set-up can be skipped at once');
  await road.shoot('01-java-setup-retrying');
  services.release('javaFailure');
  await retrying.getByText('Retrying (3 of 9)...').waitFor();
  await page.waitForFunction(() => /[1-9]\d*%/.test(document.querySelector('[data-testid=java-setup-downloading]')?.textContent ?? ''));
  const javaBar = await paintedBar(page, page.getByTestId('java-setup-downloading').getByRole('progressbar'));
  check(fillIsPainted(javaBar), `the Java download's bar is painted as far as it has come (${JSON.stringify(javaBar)})`);
  await road.shoot('01-java-setup');
  services.release('java');
  await page.waitForSelector('[data-testid^=page-]');
  check((await road.seen()).includes('java-setup-complete'), 'the Java set-up ends on its ready screen');
  const bundled = await road.invoke('check_bundled_java');
  check(bundled.installed === true, `the launcher's Java runtime is installed (${bundled.path})`);

  // A new player has no account: the Accounts page comes in place of Home.
  await page.waitForSelector('[data-testid=page-accounts]');
  check(new URL(page.url()).pathname === '/accounts', 'without an account Home hands over to the Accounts page');
  await road.shoot('02-accounts');
  await page.getByTestId('quick-offline').click();
  await page.locator('#offline-username').fill(PLAYER);
  await page.locator('#offline-username').press('Enter');
  await page.getByTestId('account-menu').getByText(PLAYER).waitFor();
  check((await page.getByTestId('account-menu').locator('canvas').count()) === 1, 'the top bar shows the new account with its head');
  await road.shoot('03-account-added');

  const skin3d = () => road.requested(/\/assets\/skin3d-/);
  check(!skin3d(), 'the 3D renderer has not been loaded before a page shows a model');

  // Two profiles, as the profile editor makes them; the player picks the second on Home.
  for (const name of ['Creative', 'Survival']) {
    await road.invoke('create_profile', { name, accountId: '', version: '1.20.1', javaPath: 'auto', memory: 768, modLoader: null, modPreset: null });
  }
  await page.getByRole('button', { name: 'Home', exact: true }).click();
  await page.getByTestId('home-profile-name').getByText('Creative').waitFor();
  await page.getByTestId('profile-chooser').click();
  await page.getByRole('menuitem', { name: /Survival/ }).click();
  await page.getByTestId('home-profile-name').getByText('Survival').waitFor();
  check((await road.invoke('get_selected_profile'))?.id === 'Survival', 'the profile chooser selects Survival');
  check((await play(page).textContent()).includes('Download & Play'), 'a version not yet installed offers "Download & Play"');
  await page.waitForFunction(() => !document.querySelector('[data-testid=profile-card] .animate-spin'));
  check(skin3d(), 'the Home page loads the 3D renderer for its model');
  await road.shoot('04-home');

  // Play from the keyboard: the download shows its progress, then the game starts.
  road.behave('wait 25');
  await play(page).focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=download-panel]');
  await page.waitForFunction(() => /Downloading client JAR/.test(document.querySelector('[data-testid=download-panel]')?.textContent ?? ''));
  const face = await play(page).getAttribute('data-face');
  check(face === 'downloading', 'the Play button shows the download percentage');
  await page.waitForFunction(() => Number(document.querySelector('[data-testid=download-panel] [role=progressbar]')?.getAttribute('aria-valuenow')) > 0);
  const downloadBar = await paintedBar(page, page.getByTestId('download-panel').getByRole('progressbar'));
  check(fillIsPainted(downloadBar), `the version download's bar is painted as far as it has come (${JSON.stringify(downloadBar)})`);
  await road.shoot('05-download');
  // The connection to the asset host is lost as the assets begin: the panel says so while the
  // launcher retries, and the notice goes once the host is back and the files come.
  await services.dropResources();
  services.release('client');
  const retryNotice = page.getByTestId('download-retrying');
  await retryNotice.waitFor();
  const told = await retryNotice.textContent();
  check(/^Connection lost — retrying \(\d+ of 11\)\.\.\./.test(told) && told.includes('Failed to connect'), `a lost connection is told, with its attempt, while the download retries (${told})`);
  await road.shoot('05-connection-lost');
  await services.restoreResources();
  await retryNotice.waitFor({ state: 'detached' });
  check(true, 'the notice goes once the files come again');
  await page.waitForSelector('[data-testid=launch-animation]');
  await road.shoot('06-launching');
  await waitForFace(page, 'running');
  check(await page.getByTestId('starting-line').isVisible(), 'the running game shows its starting line');
  check((await play(page).isDisabled()) === true, 'a stop is refused right after the launch');

  // The console shows the game's own log.
  await page.getByRole('button', { name: 'Console', exact: true }).click();
  await page.getByTestId('log-area').getByText('line 24').waitFor();
  check(true, "the console shows the stand-in game's log");
  await road.shoot('07-console');
  // A filter that hides every line says so, rather than waiting for lines that have come.
  const filter = page.getByPlaceholder('Filter logs...');
  await filter.fill('no line says this');
  await page.getByTestId('log-area').getByText('No log lines match the filter').waitFor();
  check(true, 'a filter that hides every line says that no line matches it');
  await filter.fill('');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=log-viewer]', { state: 'detached' });

  // After the guard the button stops the game.
  await page.waitForFunction(() => document.querySelector('[data-testid=play-button]')?.getAttribute('aria-disabled') !== 'true', null, { timeout: GUARD_MS + road.stepMs });
  await road.shoot('08-running');
  await play(page).click();
  await waitForFace(page, 'play');
  check((await road.invoke('is_game_running')) === false, 'the stop button ends the game');

  // A game that exits with an error brings up the crash dialog with its log, and the dialog ends
  // the launch animation. The page's clock is held from the click on and moved on by the test
  // alone: the animation's own course (ANIMATION_MS) cannot end it first, however long the game
  // takes to start and exit here, and the page hears of the exit at its next poll, a tick of that
  // clock. That page is one of a context of its own, so that the clock goes with it; the road's
  // page waits on a blank document meanwhile (its polls would take the crash too), and its record
  // of faults is taken first.
  road.behave('3 40');
  const faults = await road.faults();
  await page.goto('about:blank');
  const crashContext = await page.context().browser().newContext({ viewport: { width: SIZES[0][0], height: SIZES[0][1] } });
  const outside = outsideRequests(crashContext);
  try {
    await routeMakerServices(crashContext, services);
    await crashContext.addInitScript(watchPage);
    await crashContext.clock.install();
    const held = await crashContext.newPage();
    held.setDefaultTimeout(road.stepMs);
    await held.goto(road.backend.url);
    await held.waitForSelector('[data-testid=page-home]');
    await waitForFace(held, 'play');
    await held.clock.pauseAt(await held.evaluate(() => Date.now() + 1000));
    const clickAt = await held.evaluate(() => performance.now());
    await play(held).click();
    await waitForFace(held, 'running');
    await held.getByTestId('launch-animation').waitFor();
    for (const began = Date.now(); await road.invoke('is_game_running'); await new Promise((r) => setTimeout(r, 100))) {
      if (Date.now() - began > road.stepMs) throw new Error(`the stand-in game did not end within ${road.stepMs} ms`);
    }
    await held.clock.runFor(1000);
    const dialog = held.getByTestId('crash-dialog');
    await dialog.waitFor();
    // More than the animation's fade-out (0.4 s), less than what is left of its own course.
    await held.clock.runFor(1000);
    const gone = await held.getByTestId('launch-animation').waitFor({ state: 'detached' }).then(() => true, () => false);
    const goneAfter = Math.round((await held.evaluate(() => performance.now())) - clickAt);
    await held.clock.resume();
    check(gone && goneAfter < ANIMATION_MS, `the crash dialog ends the launch animation (${gone ? `gone ${goneAfter} ms of the page's clock after the click` : 'still there'}, its own course being ${ANIMATION_MS} ms)`);
    check((await dialog.getByTestId('crash-exit-code').textContent()) === '3', 'the crash dialog names the exit code');
    check((await dialog.getByTestId('crash-log').textContent()).includes('line 39'), 'the crash dialog shows the end of latest.log');
    await road.shoot('09-crash', held);
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    await dialog.waitFor({ state: 'detached' });
    await waitForFace(held, 'play');
    check((await held.getByRole('alert').count()) === 0, 'the road showed no error');
    faults.push(...(await faultsOf(held)));
  } finally {
    check(outside.length === 0, outsideText('the crash page', outside));
    await crashContext.close();
  }
  check(faults.length === 0, `no policy refusal or unhandled rejection on the road${faults.length ? `: ${faults.join(' | ')}` : ''}`);
  await page.goto(road.backend.url);
  await page.waitForSelector('[data-testid=page-home]');
}
