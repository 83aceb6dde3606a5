// A new player's road with the keyboard alone, in Chromium against the real program: the first
// start to an offline account, a new Fabric profile, Play, Stop, a crash dialog closed with
// Escape, the console, another account and profile, the mod manager, a Settings change. Every
// Tab stop shows a focus mark; after each action whose control goes away the focus is where the
// player goes on; axe-core finds nothing serious on each page, dialog and menu on the way.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { seriousViolations } from './axe.mjs';
import { openRoad, waitForFace } from './first-road.mjs';
import { addModServices, HELD_JARS } from './mod-services.mjs';
import { settled } from './settle.mjs';

const VERSION = '1.21.1';
const PLAYER = 'Keyboard_e2e';
// The stop guard of the Home page, with room for a loaded machine.
const GUARD_MS = 90_000;

/** What marks the focused element: an opaque outline or ring of 2 px or more, on it or its ::after; null if none. */
const FOCUS_MARK = `(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'nothing is focused';
  const opaque = (c) => {
    const a = /\\/\\s*([\\d.]+)(%?)\\s*\\)$/.exec(c) ?? /^rgba\\([^)]*,\\s*([\\d.]+)()\\)$/.exec(c);
    if (!a) return c !== 'transparent';
    return (a[2] ? Number(a[1]) / 100 : Number(a[1])) >= 0.9;
  };
  for (const pseudo of [null, '::after']) {
    const s = getComputedStyle(el, pseudo);
    if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2 && opaque(s.outlineColor)) return null;
    for (const m of s.boxShadow.matchAll(/((?:rgba?|oklch|oklab|lab|lch|color)\\([^)]*\\))\\s+(-?[\\d.]+)px\\s+(-?[\\d.]+)px\\s+(-?[\\d.]+)px\\s+(-?[\\d.]+)px/g))
      if (Number(m[5]) >= 2 && opaque(m[1])) return null;
  }
  return 'no mark';
})()`;

/** Whether the focused element fits `q`: its test id, its name (its label, else its text) or how that starts, its role, an element around it. */
function focusFits(q) {
  const el = document.activeElement;
  if (!el || el === document.body) return false;
  const name = (el.getAttribute('aria-label') || el.textContent).trim();
  return (
    (!q.testId || el.getAttribute('data-testid') === q.testId) &&
    (q.name === undefined || name === q.name) &&
    (!q.starts || name.startsWith(q.starts)) &&
    (!q.role || el.getAttribute('role') === q.role) &&
    (!q.within || !!el.closest(q.within))
  );
}

const describe = `(() => { const e = document.activeElement; return e ? [e.tagName.toLowerCase(), e.getAttribute('data-testid'), e.getAttribute('aria-label') || e.textContent.trim().slice(0, 40)].filter(Boolean).join(' ') : 'none'; })()`;

export async function keyboardRoad({ browser, binary, stepMs, artifacts }, check) {
  const road = await openRoad({ browser, binary, stepMs, artifacts, versions: [VERSION] });
  const jars = mkdtempSync(join(tmpdir(), 'corvalith-keyboard-jars-'));
  try {
    await walk(road, jars, check);
  } catch (e) {
    await road.page.screenshot({ path: join(artifacts, 'failed-keyboard.png') }).catch(() => {});
    throw e;
  } finally {
    await road.close();
    rmSync(jars, { recursive: true, force: true });
  }
}

async function walk(road, jars, check) {
  const { page, services } = road;
  addModServices(services, jars, [VERSION]);
  for (const gate of ['java', 'client', ...Object.values(HELD_JARS)]) services.release(gate);
  // The stand-in game stands in for Fabric's launcher class too.
  const fabricProfile = [...services.routes.keys()].find((k) => k.startsWith(`/fabric-meta/v2/versions/loader/${VERSION}/`) && k.endsWith('/profile/json'));
  const served = services.routes.get(fabricProfile);
  services.routes.set(fabricProfile, { ...served, body: Buffer.from(JSON.stringify({ ...JSON.parse(served.body), mainClass: 'net.minecraft.client.main.Main' })) });

  const unmarked = [];
  const focused = () => page.evaluate(describe);
  /** Presses Tab (Shift+Tab with `back`) until `test` holds for the focused element; each stop has its focus mark. */
  async function tabTo(test, what, { back = false, max = 120 } = {}) {
    for (let i = 1; i <= max; i++) {
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
      const mark = await page.evaluate(FOCUS_MARK);
      if (mark && mark !== 'nothing is focused') unmarked.push(await focused());
      if (await page.evaluate(focusFits, test)) return i;
    }
    throw new Error(`no ${what} within ${max} presses of Tab (the focus is on ${await focused()})`);
  }
  const byTestId = (testId) => ({ testId });
  const byName = (name) => ({ name });
  /** Waits (on the page's state) until the focus is where `test` says; false if it never came. */
  const focusComes = (test) =>
    page
      .waitForFunction(focusFits, test, { timeout: road.stepMs })
      .then(() => true, () => false);
  const focusIs = (test) => page.evaluate(focusFits, test);
  const axe = async (where) => {
    await settled(page);
    const found = await seriousViolations(page);
    check(found.length === 0, `axe-core finds no serious or critical violation on ${where}${found.length ? `: ${found.join('; ')}` : ''}`);
  };
  /** The menu of the focused trigger, opened with Enter, looked at, closed with Escape: the focus is back on the trigger. */
  const menu = async (where) => {
    const trigger = await focused();
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();
    await axe(where);
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    check((await focused()) === trigger, `closing ${where} gives the focus back to its button (${await focused()})`);
  };

  // The first start: the Java set-up, then the Accounts page.
  await page.goto(road.backend.url);
  await page.waitForSelector('[data-testid=page-accounts]');
  await axe('the Accounts page at the first start');
  await tabTo({ starts: 'Language ' }, 'language button');
  await menu('the language menu');
  await tabTo(byTestId('quick-offline'), 'offline account button');
  await page.keyboard.press('Enter');
  await page.locator('#offline-username').waitFor();
  await axe('the offline account dialog');
  await page.keyboard.type(PLAYER);
  await page.keyboard.press('Enter');
  // The first account leads on to Profiles, where the player makes a profile.
  await page.waitForSelector('[data-testid=page-profiles]');
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'new-profile');
  check(true, 'after the first account the focus is on Profiles\' "New Profile"');
  await axe('the Profiles page without a profile');

  // A Fabric profile, made in the editor with the keyboard.
  await page.keyboard.press('Enter');
  await page.getByTestId('profile-editor').waitFor();
  check(await focusIs(byTestId('profile-name')), `the editor opens on the name field (${await focused()})`);
  check((await page.evaluate(FOCUS_MARK)) === null, 'the name field shows a focus mark');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Keys');
  await tabTo(byTestId('profile-version'), 'version choice');
  await page.keyboard.press('Enter');
  await page.getByRole('listbox').waitFor();
  await axe('the version choice');
  for (let i = 0; i < 40 && !(await focusIs({ role: 'option', starts: VERSION })); i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.getByRole('listbox').waitFor({ state: 'detached' });
  check(await focusComes(byTestId('profile-version')), `the chosen version gives the focus back to its choice (${await focused()})`);
  await axe('the profile editor');
  await tabTo(byTestId('profile-name'), 'the name field', { back: true });
  await page.keyboard.press('Enter');
  // The first profile leads on to Home, where Play has the focus.
  await page.waitForSelector('[data-testid=page-home]');
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'play-button', null, { timeout: road.stepMs });
  const stored = (await road.invoke('get_profiles')).find((p) => p.name === 'Keys');
  check(stored?.modLoader === 'fabric' && stored?.version === VERSION, `the profile is Fabric ${VERSION} (${stored?.modLoader} ${stored?.version}), and Play has the focus`);
  await axe('Home');
  await tabTo(byTestId('account-menu'), 'account menu', { back: true });
  await menu('the account menu');
  await tabTo(byTestId('play-button'), 'Play');

  // Play, then Stop: the button keeps the focus through its faces. The stand-in game reads what
  // to do from its profile's folder.
  const gameDir = await road.invoke('get_profile_game_dir', { profileId: stored.id });
  mkdirSync(gameDir, { recursive: true });
  const behave = (what) => writeFileSync(join(gameDir, 'behaviour.txt'), what);
  behave('wait 120');
  await page.keyboard.press('Enter');
  await waitForFace(page, 'running', road.stepMs * 3);
  check(await focusIs(byTestId('play-button')), `the running game's Stop has the focus (${await focused()})`);
  await page.screenshot({ path: join(road.artifacts, 'keyboard-stop-focused.png') });
  await axe('Home while the game runs');
  await page.waitForFunction(() => document.querySelector('[data-testid=play-button]')?.getAttribute('aria-disabled') !== 'true', null, { timeout: GUARD_MS });
  // The console, with the game's lines, is scrolled with the keyboard.
  await page.keyboard.press('Control+l');
  await page.getByTestId('log-area').getByText('line 100').waitFor();
  await axe('the console');
  await page.getByTestId('log-area').focus();
  const top = await page.getByTestId('log-area').evaluate((a) => a.scrollTop);
  await page.keyboard.press('PageUp');
  await page.waitForFunction((was) => document.querySelector('[data-testid=log-area]').scrollTop !== was, top);
  check(true, 'the console scrolls with the keyboard');
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=log-viewer]', { state: 'detached' });
  await page.locator('[data-testid=play-button]').focus();
  await page.keyboard.press('Enter');
  await waitForFace(page, 'play');
  check((await road.invoke('is_game_running')) === false && (await focusIs(byTestId('play-button'))), `Stop ends the game and Play has the focus (${await focused()})`);

  // A crash: its dialog, closed with Escape, gives the focus back to Play.
  behave('3 40');
  await page.keyboard.press('Enter');
  await page.getByTestId('crash-dialog').waitFor({ timeout: road.stepMs * 3 });
  await axe('the crash dialog');
  await page.keyboard.press('Escape');
  await page.getByTestId('crash-dialog').waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'play-button');
  check(true, 'closing the crash dialog with Escape gives the focus to Play');

  // Another account: the focus goes on to its row.
  await tabTo(byName('Accounts'), 'Accounts in the navigation', { back: true });
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=account-list]');
  await axe('the Accounts page with an account');
  await tabTo(byTestId('method-offline'), 'Local Profile');
  await page.keyboard.press('Enter');
  await page.locator('#offline-username').waitFor();
  await page.keyboard.type('Second_e2e');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.matches('[data-testid=account-card]') && document.activeElement.textContent.includes('Second_e2e'));
  check((await page.evaluate(FOCUS_MARK)) === null, 'the new account\'s row has the focus, with its mark');
  await page.screenshot({ path: join(road.artifacts, 'keyboard-new-account-row.png') });
  await tabTo(byTestId('method-microsoft'), 'Microsoft Account', { back: true });
  await page.keyboard.press('Enter');
  await page.getByTestId('microsoft-dialog').waitFor();
  await axe('the Microsoft sign-in dialog');
  await page.keyboard.press('Escape');
  await page.getByTestId('microsoft-dialog').waitFor({ state: 'detached' });
  check(await focusComes(byTestId('method-microsoft')), `closing the sign-in dialog gives the focus back to its card (${await focused()})`);

  // Another profile: the focus goes on to its tile; its mods.
  await tabTo(byName('Profiles'), 'Profiles in the navigation', { back: true });
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=profile-tile]');
  await axe('the Profiles page');
  await tabTo(byTestId('new-profile'), 'New Profile');
  await page.keyboard.press('Enter');
  await page.getByTestId('profile-name').waitFor();
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Second');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-profile') === 'Second');
  check((await page.evaluate(FOCUS_MARK)) === null, 'the new profile\'s tile has the focus, with its mark');
  await page.screenshot({ path: join(road.artifacts, 'keyboard-new-profile-tile.png') });
  await page.locator('[data-profile=Keys] [data-testid=profile-mods]').focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('mods-installed').waitFor();
  await axe('the mod manager');
  await tabTo({ role: 'tab', name: 'Browse Mods' }, 'the catalogue tab');
  await page.keyboard.press('Enter');
  await page.getByTestId('mod-row').first().waitFor();
  await tabTo(byTestId('mod-row'), 'a catalogue mod');
  await page.keyboard.press('Enter');
  await page.getByTestId('mod-details').waitFor();
  await axe('a mod in the catalogue');
  const chosenTitle = await page.getByTestId('mod-details').locator('.text-lg').textContent();
  await tabTo(byTestId('mod-install'), 'Install');
  await page.keyboard.press('Enter');
  await page.getByTestId('mod-details').waitFor({ state: 'detached', timeout: road.stepMs * 2 });
  check(
    await focusComes({ testId: 'mod-row', starts: chosenTitle }),
    `after the install the focus is on the mod's row (${await focused()})`,
  );
  await page.keyboard.press('Escape');
  await page.getByTestId('mods-installed').waitFor({ state: 'detached' });
  check(await focusComes({ testId: 'profile-mods', within: '[data-profile=Keys]' }), `closing the mod manager gives the focus back to its button (${await focused()})`);
  await tabTo({ name: 'Delete', within: '[data-profile=Keys]' }, 'Delete');
  await page.keyboard.press('Enter');
  const question = page.getByRole('dialog', { name: 'Delete Profile' });
  await question.waitFor();
  await axe('the delete question');
  await page.keyboard.press('Escape');
  await question.waitFor({ state: 'detached' });
  check(await focusComes({ name: 'Delete', within: '[data-profile=Keys]' }), `closing the delete question gives the focus back to Delete (${await focused()})`);

  // Partners, and a Settings change.
  await tabTo(byName('Partners'), 'Partners in the navigation', { back: true });
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=page-partners]');
  await axe('the Partners page');
  await tabTo(byName('Settings'), 'Settings in the navigation', { back: true });
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=page-settings]');
  await axe('the Settings page');
  const before = await road.invoke('get_settings');
  await tabTo(byName('Discord Rich Presence'), 'the Discord switch');
  await page.keyboard.press('Space');
  await page.getByTestId('settings-saved').waitFor();
  check((await road.invoke('get_settings')).discordRichPresence === !before.discordRichPresence, 'Space on the Discord switch reaches settings.json');
  check(unmarked.length === 0, `every Tab stop on the road shows a focus mark${unmarked.length ? ` (not: ${[...new Set(unmarked)].join('; ')})` : ''}`);
  check((await road.faults()).length === 0, `the keyboard road has no page faults (${(await road.faults()).join('; ')})`);
}
