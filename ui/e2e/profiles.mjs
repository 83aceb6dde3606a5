// The Profiles page in Chromium against the real program, with Fabric and Modrinth on loopback:
// a Fabric 1.21.1 profile made in the editor with the "performance" preset, its mods in the mod
// manager, a catalogue mod installed with its dependency, a JAR added from disk and removed
// again, the version changed (the editor asks before the mods are set aside) and the profile
// deleted. Screenshots at both window sizes. Run by run.mjs, or alone against a built program.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openRoad } from './first-road.mjs';
import { checkHoldsWindow } from './dialogs.mjs';
import { addModServices, buildModJar } from './mod-services.mjs';
import { fillIsPainted, glyphsDrawn, glyphsOk, paintedBar } from './pixels.mjs';
import { failureLines } from './settle.mjs';

const VERSIONS = ['1.21.1', '1.21.4'];
const NAME = 'E2E-Fabric';
const REPLACE = "Replace this profile's mods?";

const answer = (value) => ({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });

/** Whether the program serves the preset installation yet: an unknown preset is refused by it, not by the dispatcher. */
async function presetsServed(road) {
  try {
    await road.invoke('install_mod_preset', { profileId: 'temp-probe', presetId: 'no-such-preset', minecraftVersion: '1.21.1', modLoader: 'fabric' });
    return true;
  } catch (e) {
    return !/not built yet|Command install_mod_preset not found/.test(e.message);
  } finally {
    await road.invoke('clean_temp_profiles').catch(() => {});
  }
}

async function chooseVersion(page, version) {
  await page.getByTestId('profile-version').click();
  await page.getByRole('option', { name: new RegExp(`^${version.replaceAll('.', '\\.')}\\s*✓`) }).click();
}

export async function profilesRoad({ browser, binary, stepMs, artifacts }, check) {
  const road = await openRoad({ browser, binary, stepMs, artifacts, versions: VERSIONS, check });
  try {
    await walk(road, check);
  } catch (e) {
    await road.page.screenshot({ path: join(artifacts, 'failed-profiles.png') }).catch(() => {});
    throw e;
  } finally {
    await road.close();
  }
}

async function walk(road, check) {
  const { page } = road;
  const jars = mkdtempSync(join(tmpdir(), 'corvalith-road-jars-'));
  addModServices(road.services, jars, VERSIONS);
  const modsOf = (id) => join(road.gameData, 'profiles', id, 'mods');
  const filesOf = (id) => (existsSync(modsOf(id)) ? readdirSync(modsOf(id)).filter((f) => f.endsWith('.jar')).sort() : []);
  const notice = (text) => page.getByRole('status').filter({ hasText: text }).first().waitFor();
  const card = () => page.locator(`[data-testid=profile-tile][data-profile="${NAME}"]`);

  // A player who has set up before and has an offline account, no profile yet.
  const settings = await road.invoke('get_settings');
  await road.invoke('save_settings', { settings: { ...settings, javaSetupComplete: true, useSystemJava: true } });
  await road.invoke('save_accounts', {
    accountsData: {
      accounts: [{ id: 'offline-road', type: 'OFFLINE', profile: { username: 'Modder', uuid: 'road' }, authState: 'offline', createdAt: new Date().toISOString() }],
      activeAccountId: 'offline-road',
    },
  });
  const withPresets = await presetsServed(road);
  if (!withPresets) console.log('skip the preset steps: the program does not serve install_mod_preset yet');

  // Without a profile, Home hands over to the Profiles page by itself, or the player goes there.
  await page.goto(road.backend.url);
  await page.waitForSelector('[data-testid^=page-]');
  await page.getByRole('button', { name: 'Profiles', exact: true }).click();
  await page.getByTestId('profiles-welcome').waitFor();
  await road.shoot('profiles-01-welcome');

  // Create: Fabric 1.21.1 with the performance preset, whose one mod without a 1.21.1 build is left out.
  if (withPresets) {
    await page.getByTestId('new-profile').click();
    const editor = page.getByTestId('profile-editor');
    await editor.waitFor();
    await checkHoldsWindow(page, editor, 'the profile editor', check);
    // The name field's pattern compiles under the engine's rules, so it checks what it holds.
    const pattern = await page.getByTestId('profile-name').evaluate((field) => {
      const was = field.value;
      const mismatch = (v) => ((field.value = v), field.validity.patternMismatch);
      const answer = { bad: mismatch('bad name!'), good: mismatch('Good-Name_1.0') };
      field.value = was;
      return answer;
    });
    check(pattern.bad && !pattern.good, `the name field's pattern refuses "bad name!" and takes "Good-Name_1.0" (${JSON.stringify(pattern)})`);
    await page.getByTestId('profile-name').fill(NAME);
    await chooseVersion(page, '1.21.1');
    await page.getByRole('tab', { name: 'Mod Presets' }).click();
    const preset = page.getByTestId('preset-performance');
    await preset.waitFor();
    const emoji = await glyphsDrawn(page, 'Noto Emoji', ['🎮', '⚡', '🚀', '✨', '🪶']);
    check(glyphsOk(emoji), `the presets' emoji are drawn as glyphs, not boxes (${JSON.stringify(emoji)})`);
    check((await preset.textContent()).includes('6/7 mods'), 'the performance preset counts 6 of its 7 mods for 1.21.1');
    await preset.click();
    await page.getByTestId('mods-to-install').waitFor();
    check((await page.getByTestId('mods-to-install').textContent()).includes('LazyDFU'), 'the mod without a 1.21.1 build is listed as not available');
    await road.shoot('profiles-02-editor-presets');
    await page.getByTestId('profile-save').click();
    // One of the preset's JARs is held half sent: the strip shows how far the installation is.
    const strip = page.getByTestId('install-strip').getByRole('progressbar');
    await page.waitForFunction(() => Number(document.querySelector('[data-testid=install-strip] [role=progressbar]')?.getAttribute('aria-valuenow')) > 0);
    const stripBar = await paintedBar(page, strip);
    check(fillIsPainted(stripBar), `the editor's install strip is painted as far as it has come (${JSON.stringify(stripBar)})`);
    await road.shoot('profiles-02b-installing');
    road.services.release('preset-jar');
    await notice('Profile created successfully!');
    check(new URL(page.url()).pathname === '/', 'the first profile leads to the home page');
    await page.getByRole('button', { name: 'Profiles', exact: true }).click();
  } else {
    await road.invoke('create_profile', { name: NAME, accountId: '', version: '1.21.1', javaPath: 'auto', memory: 3072, modLoader: 'fabric', modPreset: 'none' });
    await road.invoke('install_fabric', { minecraftVersion: '1.21.1' });
    await page.reload();
  }
  await card().waitFor();
  const stored = (await road.invoke('get_profiles')).find((p) => p.id === NAME);
  check(stored?.modLoader === 'fabric' && stored?.version === '1.21.1', `the profile is stored as Fabric 1.21.1 (${stored?.modLoader} ${stored?.version})`);
  check(await road.invoke('is_fabric_installed', { minecraftVersion: '1.21.1' }), 'the Fabric loader is installed for 1.21.1');
  if (withPresets) {
    check(stored.modPreset === 'performance', 'the profile keeps its preset');
    const files = filesOf(NAME);
    check(['fabric-api', 'sodium', 'lithium', 'ferrite-core', 'krypton', 'customskinloader'].every((s) => files.includes(`${s}-fabric-1.0.0.jar`)), `the preset's mods are in the profile (${files.join(', ')})`);
    check(!files.some((f) => f.startsWith('lazydfu')), 'the mod without a build is not');
    check(!readdirSync(join(road.gameData, 'profiles')).some((d) => d.startsWith('temp-') && existsSync(join(road.gameData, 'profiles', d, 'mods'))), 'no staged mods are left behind');
  }
  await road.shoot('profiles-03-cards');

  // The mod manager lists what the profile holds.
  await card().getByTestId('profile-mods').click();
  const manager = page.getByTestId('mod-manager');
  await manager.waitFor();
  await checkHoldsWindow(page, manager, 'the mod manager', check);
  if (withPresets) {
    await manager.getByTestId('preset-mod-files').getByText('sodium-fabric-1.0.0.jar').waitFor();
    check(true, 'the mod manager shows the preset mods');
  } else {
    await manager.getByText('No Mods Installed').waitFor();
  }
  await road.shoot('profiles-04-mod-manager');

  // Search, and install a mod with its dependency.
  await manager.getByRole('tab', { name: 'Browse Mods' }).click();
  await manager.getByTestId('mod-row').first().waitFor();
  // What the list says from the typing to the answer: it is searching, not "No mods found".
  await page.evaluate(() => {
    const list = document.querySelector('[data-testid=mods-list]');
    const said = (window.__listSaid = []);
    new MutationObserver(() => said.at(-1) !== list.textContent && said.push(list.textContent)).observe(list, { subtree: true, childList: true, characterData: true });
  });
  const search = manager.getByTestId('mods-search');
  // A search the catalogue keeps failing: the list says so, beside the notice.
  road.services.failPath('/modrinth/v2/search', 1000);
  await search.fill('nothing by this name');
  await notice('Failed to search mods');
  await manager.getByTestId('mods-list').getByText('Search failed').waitFor();
  check(true, 'a failed search says "Search failed" in the list');
  road.services.failPath('/modrinth/v2/search', 0);
  await road.shoot('profiles-04b-search-failed');
  await page.evaluate(() => (window.__listSaid.length = 0));
  await search.fill('zoomify');
  await manager.getByTestId('mods-list').getByText('Zoomify').waitFor();
  const said = await page.evaluate(() => window.__listSaid.map((t) => t.slice(0, 24)));
  check(said[0] === 'Loading...' && !said.some((t) => t.includes('No mods found')), `before its answer the search says it is loading (${said.join(' → ')})`);
  check(await manager.getByText('No more mods to load').isVisible(), 'a page of fewer than 20 mods ends the list');
  await manager.getByTestId('mods-list').getByText('Zoomify').click();
  const details = manager.getByTestId('mod-details');
  await details.getByTestId('mod-dependencies').getByText('YetAnotherConfigLib').waitFor();
  const install = details.getByTestId('mod-install');
  const wanted = withPresets ? 'Install with 1 dependencies' : 'Install with 2 dependencies';
  check((await install.textContent()).includes(wanted), `the install button counts the missing dependencies (${await install.textContent()})`);
  await road.shoot('profiles-05-mod-details');
  await install.click();
  // Zoomify's JAR is held half sent: the details show the installation's progress.
  await page.waitForFunction(() => Number(document.querySelector('[data-testid=mod-install-progress] [role=progressbar]')?.getAttribute('aria-valuenow')) > 0);
  const installBar = await paintedBar(page, details.getByTestId('mod-install-progress').getByRole('progressbar'));
  check(fillIsPainted(installBar), `the mod manager's install progress is painted as far as it has come (${JSON.stringify(installBar)})`);
  await road.shoot('profiles-05b-mod-installing');
  road.services.release('catalogue-jar');
  await notice('Zoomify installed successfully');
  const afterInstall = filesOf(NAME);
  check(afterInstall.includes('zoomify-fabric-1.0.0.jar') && afterInstall.includes('yacl-fabric-1.0.0.jar'), `the mod and its dependency are in the profile (${afterInstall.join(', ')})`);

  // A JAR from disk: the file dialog's choice is given to the page, the copy is the program's.
  const own = join(jars, 'coolmod-fabric-2.0.0.jar');
  buildModJar(jars, 'coolmod-fabric-2.0.0.jar', 'coolmod');
  await page.route('**/__ipc/plugin%3Adialog%7Copen', (route) => route.fulfill(answer([own])));
  await manager.getByRole('tab', { name: /^Installed/ }).click();
  await manager.getByTestId('mods-add').click();
  await notice('1 mod(s) added successfully');
  await page.unroute('**/__ipc/plugin%3Adialog%7Copen');
  await manager.getByTestId('custom-mod').filter({ hasText: 'coolmod-fabric' }).waitFor();
  check(filesOf(NAME).includes('coolmod-fabric-2.0.0.jar'), 'the JAR from disk is copied into the profile');
  const yacl = manager.getByTestId('custom-mod').filter({ hasText: 'YetAnotherConfigLib' });
  const yaclText = await yacl.textContent();
  check(
    (await yacl.getByTestId('custom-mod-name').textContent()) === 'YetAnotherConfigLib' && yaclText.match(/1\.0\.0/g)?.length === 1,
    `a catalogue mod's card shows its name, and its version once (${yaclText})`,
  );
  await road.shoot('profiles-06-installed');

  await manager.getByRole('button', { name: 'Remove coolmod-fabric' }).click();
  await notice('coolmod-fabric removed successfully');
  check(!filesOf(NAME).includes('coolmod-fabric-2.0.0.jar'), 'removing it deletes its file');
  check(filesOf(NAME).includes('zoomify-fabric-1.0.0.jar'), 'the other mods stay');

  // A file that is no JAR: the notice names it with the program's reason.
  const broken = join(jars, 'broken.jar');
  writeFileSync(broken, 'not a zip archive');
  await page.route('**/__ipc/plugin%3Adialog%7Copen', (route) => route.fulfill(answer([broken])));
  await manager.getByTestId('mods-add').click();
  const failedNotice = page.getByRole('status').filter({ hasText: 'mod(s) failed to install' }).first();
  await failedNotice.waitFor();
  const failedText = await failedNotice.textContent();
  check(/1 mod\(s\) failed to install\s*broken\.jar: \S/.test(failedText), `the notice of a failed JAR names the file and its reason (${failedText})`);
  await page.unroute('**/__ipc/plugin%3Adialog%7Copen');
  await road.shoot('profiles-06b-failed-jar');
  await page.keyboard.press('Escape');
  await manager.waitFor({ state: 'detached' });
  check(true, 'Escape closes the mod manager');

  // A new version: with a preset to install, the editor asks before the mods are set aside.
  const before = filesOf(NAME);
  await card().getByRole('button', { name: 'Edit' }).click();
  await page.getByTestId('profile-editor').waitFor();
  check((await page.getByTestId('editor-error').count()) === 0, "the editor opens without the mod manager's failure");
  await page.keyboard.press('Escape');
  await page.getByTestId('profile-editor').waitFor({ state: 'detached' });
  check(true, 'Escape closes the profile editor');
  // A version without a Fabric loader: a new profile for it is refused with the text as it
  // stands, without advice or Try Again.
  const loaders = '/fabric-meta/v2/versions/loader/1.21.4';
  const published = road.services.routes.get(loaders);
  road.services.routes.set(loaders, { type: 'application/json', body: Buffer.from('[]') });
  await page.getByTestId('new-profile').click();
  await page.getByTestId('profile-editor').waitFor();
  await page.getByTestId('profile-name').fill('No-Loader');
  await chooseVersion(page, '1.21.4');
  await page.getByTestId('profile-save').click();
  const noLoader = page.getByTestId('editor-error');
  await noLoader.waitFor();
  const noLoaderText = await noLoader.textContent();
  check(noLoaderText === 'No Fabric loader versions found' && (await noLoader.getByRole('button').count()) === 0, `a version without a Fabric loader is refused as it stands (${noLoaderText})`);
  await road.shoot('profiles-06d-no-loader');
  road.services.routes.set(loaders, published);
  await page.keyboard.press('Escape');
  await page.getByTestId('profile-editor').waitFor({ state: 'detached' });
  check(!(await road.invoke('get_profiles')).some((p) => p.id === 'No-Loader'), 'the refused profile is not made');

  // A Java that the version cannot run is refused with its own text, no advice and no Try
  // Again; left with Escape, the editor opens clean the next time.
  await card().getByRole('button', { name: 'Edit' }).click();
  await page.getByTestId('profile-editor').waitFor();
  await page.getByRole('tab', { name: 'Performance' }).click();
  await page.getByRole('combobox', { name: 'Java Version' }).click();
  const java17 = page.getByRole('option', { name: /⚠.*17/ });
  if ((await java17.count()) === 0) {
    check(false, `the Java list offers Java 17 (${(await page.getByRole('option').allTextContents()).join(' | ')})`);
    await page.keyboard.press('Escape');
  } else {
    await java17.first().click();
    await page.getByTestId('profile-save').click();
    const refused = page.getByTestId('editor-error');
    await refused.waitFor();
    const said = await refused.textContent();
    check(
      said === 'Incompatible Java version. Minecraft 1.21.1 requires Java 21+, but Java 17 is selected.' && (await refused.getByRole('button').count()) === 0,
      `a Java the version cannot run is refused as it stands, without advice or Try Again (${said})`,
    );
    await road.shoot('profiles-06c-java-refused');
  }
  await page.keyboard.press('Escape');
  await page.getByTestId('profile-editor').waitFor({ state: 'detached' });
  await card().getByRole('button', { name: 'Edit' }).click();
  await page.getByTestId('profile-editor').waitFor();
  check((await page.getByTestId('editor-error').count()) === 0, 'the editor left with Escape after a refusal opens clean');
  await chooseVersion(page, '1.21.4');
  check((await page.getByTestId('profile-name').inputValue()) === NAME, 'a name of its own stays when the version changes');
  await page.getByTestId('profile-save').click();
  const question = page.getByRole('dialog', { name: REPLACE });
  await question.waitFor();
  check((await question.textContent()).includes(`holds ${before.length} mod files`), `the question says how many files the mods folder holds (${before.length})`);
  await road.shoot('profiles-07-replace-question');
  if (!withPresets) {
    // Saving would install the preset: decline, and the profile stays as it was.
    await question.getByRole('button', { name: 'Cancel' }).click();
    await question.waitFor({ state: 'detached' });
    check(filesOf(NAME).join() === before.join(), 'declining leaves the mods where they are');
    await page.getByTestId('profile-editor').getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('profile-editor').waitFor({ state: 'detached' });
    await road.invoke('update_profile', { id: NAME, version: '1.21.4' });
    await page.reload();
    await card().waitFor();
  } else {
    await question.getByRole('button', { name: 'Move aside and save' }).click();
    await notice('Profile updated successfully!');
  }
  check((await road.invoke('get_profiles')).find((p) => p.id === NAME)?.version === '1.21.4', 'the profile is now on 1.21.4');
  if (withPresets) {
    const dir = join(road.gameData, 'profiles', NAME);
    const aside = readdirSync(dir).filter((d) => d.startsWith('mods-replaced-'));
    const kept = aside.length === 1 ? readdirSync(join(dir, aside[0])).sort() : [];
    check(aside.length === 1 && before.every((f) => kept.includes(f)), `the earlier mods, the player's own among them, are kept beside "mods" (${aside.join(', ')}: ${kept.join(', ')})`);
    check(filesOf(NAME).includes('iris-fabric-1.0.0.jar'), 'the new preset is in the mods folder');
  }
  await road.shoot('profiles-08-after-edit');

  // Delete.
  await card().getByTestId('profile-delete').click();
  const confirm = page.getByRole('dialog', { name: 'Delete Profile' });
  await confirm.waitFor();
  await checkHoldsWindow(page, confirm, '"Delete Profile"', check);
  await road.shoot('profiles-09-delete');
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await page.getByTestId('profiles-welcome').waitFor();
  check((await road.invoke('get_profiles')).length === 0, 'the profile is deleted');
  check(!existsSync(join(road.gameData, 'profiles', NAME)), 'and its game folder with it');

  const faults = await road.faults();
  check(faults.length === 0, `no policy refusal or unhandled rejection on the Profiles page${faults.length ? `: ${faults.join(' | ')}` : ''}`);
  rmSync(jars, { recursive: true, force: true });
}

// Alone: node e2e/profiles.mjs, against build/corvalith.
if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const { chromium } = await import('playwright-core');
  const here = dirname(fileURLToPath(import.meta.url));
  const artifacts = process.env.CORVALITH_E2E_ARTIFACTS ?? join(here, 'artifacts');
  const binary = process.env.CORVALITH_BINARY ?? resolve(here, '..', '..', 'build', 'corvalith');
  mkdirSync(artifacts, { recursive: true });
  const { CHROMIUM_ARGS } = await import('./loopback.mjs');
  const browser = await chromium.launch({ executablePath: process.env.CORVALITH_CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_ARGS });
  const failures = [];
  const check = (ok, what) => {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok) failures.push(what);
  };
  try {
    await profilesRoad({ browser, binary, stepMs: Number(process.env.CORVALITH_E2E_STEP_MS ?? 60000), artifacts }, check);
  } catch (e) {
    check(false, `profiles: ${failureLines(e)}`);
  } finally {
    await browser.close();
  }
  console.log(failures.length ? `e2e profiles: ${failures.length} failed` : 'e2e profiles: all passed');
  process.exit(failures.length ? 1 : 0);
}
