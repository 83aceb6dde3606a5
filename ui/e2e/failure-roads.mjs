// The failure roads of the Play sequence, each shown in the Home page's error display (or its
// dialog), on the road's program after the first road. The program's own failures are used where
// it has them; answers it cannot give yet (no partner list without the API relay, a machine low on
// memory) are given to the page in place of the program's.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeOn, startBackend } from './backend.mjs';
import { PLAYER, waitForFace } from './first-road.mjs';

const answer = (value) => ({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });

/** Opens the error display's details and answers the failure text it shows there. */
async function errorText(page) {
  const alert = page.getByRole('alert').first();
  await alert.waitFor();
  await alert.getByRole('button', { name: 'Still having issues?' }).click();
  const raw = alert.locator('pre');
  await raw.scrollIntoViewIfNeeded();
  return raw.textContent();
}

/** The error display's title and whether it offers Try Again. */
async function errorTitle(page, timeout) {
  const alert = page.getByRole('alert').first();
  await alert.waitFor(timeout ? { timeout } : undefined);
  return { title: (await alert.locator('h3').textContent()).trim(), retry: await alert.getByRole('button', { name: 'Try Again' }).isVisible() };
}

/**
 * A command line that starts a program with its game data folder on a full disk: a tmpfs of one
 * page mounted there in a mount namespace of its own, which a user namespace allows without
 * privileges. Null where the system gives no user namespaces.
 */
function onFullDisk(gameData) {
  const userNamespace = ['unshare', '--user', '--map-root-user', '--mount'];
  if (spawnSync(userNamespace[0], [...userNamespace.slice(1), 'true']).status !== 0) return null;
  mkdirSync(gameData, { recursive: true });
  return [...userNamespace, 'sh', '-c', 'mount -t tmpfs -o size=4k corvalith-full "$0" && exec "$@"', gameData];
}

/** Play on a program of its own whose game data folder is on a full disk; answers the page, or null. */
async function playOnFullDisk(road, check) {
  const home = mkdtempSync(join(tmpdir(), 'corvalith-full-'));
  const wrapper = onFullDisk(join(home, '.local', 'share', '.corvalith'));
  if (!wrapper) {
    check(true, 'a full disk: skipped, this system gives no user namespaces to mount a small disk in');
    rmSync(home, { recursive: true, force: true });
    return;
  }
  const backend = await startBackend({ binary: road.binary, home, env: road.services.env, stepMs: road.stepMs, wrapper });
  const context = await road.page.context().browser().newContext({ viewport: { width: 1248, height: 810 } });
  try {
    const settings = await invokeOn(backend, 'get_settings');
    await invokeOn(backend, 'save_settings', { settings: { ...settings, javaSetupComplete: true, useSystemJava: true } });
    await invokeOn(backend, 'save_accounts', {
      accountsData: { accounts: [{ id: 'offline-full', type: 'OFFLINE', profile: { username: PLAYER, uuid: 'full' }, authState: 'offline', createdAt: new Date().toISOString() }], activeAccountId: 'offline-full' },
    });
    await invokeOn(backend, 'create_profile', { name: 'Full', accountId: '', version: '1.20.1', javaPath: 'auto', memory: 768, modLoader: null, modPreset: null });
    const page = await context.newPage();
    page.setDefaultTimeout(road.stepMs);
    await page.goto(backend.url);
    await page.getByTestId('home-profile-name').getByText('Full').waitFor();
    // A fresh folder: the version is not installed yet.
    await waitForFace(page, 'download');
    await page.getByTestId('play-button').click();
    const shown = await errorTitle(page);
    const raw = await errorText(page);
    check(shown.title === 'Not Enough Space' && !shown.retry && raw.includes('No space left on device'), `a full disk: "${shown.title}", no Try Again (${raw})`);
    await page.screenshot({ path: join(road.artifacts, '15-download-disk-full-1248x810.png') });
  } finally {
    await context.close();
    await backend.close();
    rmSync(home, { recursive: true, force: true });
  }
}

async function reloadHome(page) {
  await page.goto(new URL('/', page.url()).toString());
  await page.waitForSelector('[data-testid=page-home]');
}

export async function failureRoads(road, check) {
  const { page, context, home } = road;
  const launcher = join(home, '.local', 'share', 'Corvalith');
  const accounts = await road.invoke('get_accounts');
  const profilesFile = join(launcher, 'profiles.json');
  const profiles = () => JSON.parse(readFileSync(profilesFile, 'utf8'));

  // No account: the accounts exist, but none is active and the profile names none.
  await road.invoke('save_accounts', { accountsData: { accounts: accounts.accounts } });
  await reloadHome(page);
  await page.getByTestId('play-button').click();
  check((await errorText(page)) === 'No account associated with this profile. Please set up an account first.', 'no account: its text in the error display');
  await road.shoot('10-no-account');
  await road.invoke('save_accounts', { accountsData: accounts });

  // No profile: joining a partner server while the selected profile is gone from the list.
  await context.route('**/__ipc/fetch_api', (route) =>
    route.fulfill(answer({ data: [{ id: 3, name: 'Loopback Realm', serverIp: '127.0.0.1', serverPort: 9 }] })),
  );
  const saved = profiles();
  writeFileSync(profilesFile, JSON.stringify({ ...saved, selectedProfile: 'Deleted' }, null, 2));
  await reloadHome(page);
  await page.getByText('No Profile Selected').waitFor();
  await page.getByTestId('partner-panel').getByRole('button').first().click();
  check((await errorText(page)) === 'Please create a profile first', 'no profile: its text in the error display');
  await road.shoot('11-no-profile');
  writeFileSync(profilesFile, JSON.stringify(saved, null, 2));
  await context.unroute('**/__ipc/fetch_api');

  // Low memory and disk: the warning chips, and the dialog before the launch.
  await context.route('**/__ipc/get_hardware_metadata', (route) => route.fulfill(answer({ ramAvailableMb: 900, diskAvailableGb: 4.5 })));
  await reloadHome(page);
  await page.getByText('Low RAM — game may run slowly').waitFor();
  await page.getByTestId('play-button').click();
  const dialog = page.getByTestId('low-resources-dialog');
  await dialog.waitFor();
  const text = await dialog.textContent();
  check(text.includes('Not enough free RAM') && text.includes('Almost out of disk space'), 'low memory and disk: the warning dialog');
  await road.shoot('12-low-resources');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  check((await road.invoke('is_game_running')) === false, 'cancelling the warning launches nothing');
  await context.unroute('**/__ipc/get_hardware_metadata');

  // Download failure: a version the mirror does not publish.
  await road.invoke('create_profile', { name: 'Lost', accountId: '', version: '1.12.2', javaPath: 'auto', memory: 768, modLoader: null, modPreset: null });
  await road.invoke('set_selected_profile', { id: 'Lost' });
  await reloadHome(page);
  await page.getByTestId('home-profile-name').getByText('Lost').waitFor();
  await page.getByTestId('play-button').click();
  // No rule knows the download's own text: Play's own stands, the download's under it.
  const lost = await errorTitle(page);
  check(lost.title === 'Download failed. Please try again.' && lost.retry, `download failure without a known cause: "${lost.title}" with Try Again`);
  check((await errorText(page)) === 'Version 1.12.2 not found in manifest', 'download failure: the download\'s own text in the error display');
  await road.shoot('13-download-failed');

  // The client jar's file server does not run: the connection failed, and trying again can help.
  road.services.publish('1.18.2', { clientBase: 'http://127.0.0.1:9' });
  await road.invoke('create_profile', { name: 'Unreachable', accountId: '', version: '1.18.2', javaPath: 'auto', memory: 768, modLoader: null, modPreset: null });
  await road.invoke('set_selected_profile', { id: 'Unreachable' });
  await reloadHome(page);
  await page.getByTestId('home-profile-name').getByText('Unreachable').waitFor();
  await page.getByTestId('play-button').click();
  // A host that cannot be reached gets every retry of the client JAR, their delays doubling up
  // to 15 s: more than a minute before the failure is final.
  const unreachable = await errorTitle(page, 300_000);
  const unreachableText = await errorText(page);
  check(unreachable.title === 'Connection Failed' && unreachable.retry && unreachableText.includes('Failed to connect'), `the file server stopped: "${unreachable.title}" with Try Again (${unreachableText})`);
  await road.shoot('13-download-server-stopped');

  await playOnFullDisk(road, check);

  // A download that fails after the player left Home and came back, in a low window: the
  // failure is still Home's to show, and its error display comes into view.
  const held = ['primary', 'fallback'].map((side) => `/${side}/v1/packages/1.16.5.json`);
  road.services.publish('1.16.5');
  for (const path of held) road.services.holdFailing(path);
  await road.invoke('create_profile', { name: 'Away', accountId: '', version: '1.16.5', javaPath: 'auto', memory: 768, modLoader: null, modPreset: null });
  await road.invoke('set_selected_profile', { id: 'Away' });
  await page.setViewportSize({ width: 1024, height: 650 });
  await reloadHome(page);
  await page.getByTestId('home-profile-name').getByText('Away').waitFor();
  await page.getByTestId('play-button').click();
  await page.waitForFunction(() => /Downloading version details/.test(document.querySelector('[data-testid=download-panel]')?.textContent ?? ''));
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.waitForSelector('[data-testid=page-settings]');
  await page.getByRole('button', { name: 'Home', exact: true }).click();
  await page.waitForSelector('[data-testid=page-home]');
  for (const path of held) road.services.letFail(path);
  await page.getByRole('alert').first().waitFor();
  const inView = await page
    .waitForFunction(
      () => {
        const a = document.querySelector('[role=alert]').getBoundingClientRect();
        const area = document.querySelector('[data-testid=page-area]').getBoundingClientRect();
        return a.top >= area.top && a.top + 60 <= area.bottom;
      },
      null,
      { timeout: road.stepMs },
    )
    .then(
      () => true,
      () => false,
    );
  const where = await page.evaluate(() => ({ error: Math.round(document.querySelector('[role=alert]').getBoundingClientRect().top), area: Math.round(document.querySelector('[data-testid=page-area]').getBoundingClientRect().bottom) }));
  check(inView, `at 1024x650 the new error display is in view (its top at ${where.error}, the page area ends at ${where.area})`);
  await page.screenshot({ path: join(road.artifacts, '13-download-failed-away-1024x650.png') });
  // The version's document answered 404 on both hosts.
  const away = await errorTitle(page);
  const awayText = await errorText(page);
  check(away.title === 'Not Found on the Server' && awayText.includes('404 Not Found'), `a download that failed after the player left Home and came back: "${away.title}" (${awayText})`);
  await page.setViewportSize({ width: 1248, height: 810 });

  // Launch failure: a version whose document was damaged on disk.
  const broken = join(road.gameData, 'versions', '1.19.2');
  mkdirSync(broken, { recursive: true });
  writeFileSync(join(broken, '1.19.2.json'), '{"id": "1.19.2", ');
  writeFileSync(join(broken, '1.19.2.jar'), 'not a jar');
  writeFileSync(join(broken, '.download_complete'), '1.19.2');
  await road.invoke('create_profile', { name: 'Damaged', accountId: '', version: '1.19.2', javaPath: 'auto', memory: 768, modLoader: null, modPreset: null });
  await road.invoke('set_selected_profile', { id: 'Damaged' });
  await reloadHome(page);
  await page.getByTestId('home-profile-name').getByText('Damaged').waitFor();
  await waitForFace(page, 'play');
  await page.getByTestId('play-button').click();
  const failed = await errorText(page);
  check(failed.startsWith('Failed to parse version JSON'), `launch failure: the program's text in the error display (${failed})`);
  await road.shoot('14-launch-failed');
  check((await page.getByTestId('account-menu').textContent()).includes(PLAYER), 'the account stayed active through the failures');
}
