// The failure roads of the Play sequence, each shown in the Home page's error display (or its
// dialog), on the road's program after the first road. The program's own failures are used where
// it has them; answers it cannot give yet (no partner list without the API relay, a machine low on
// memory) are given to the page in place of the program's.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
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
  check((await errorText(page)) === 'Download failed. Please try again.', 'download failure: its text in the error display');
  await road.shoot('13-download-failed');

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
  check((await errorText(page)) === 'Download failed. Please try again.', 'a download that failed after the player left Home and came back: its text in the error display');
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
