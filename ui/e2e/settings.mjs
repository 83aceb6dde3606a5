// The Settings and Partners pages on the road's program, last, because it ends with the reset of
// all launcher data: a slider, a switch and the JVM arguments reach settings.json; the folders,
// the Java test and the diagnostic report come from the program; the partner cards show the
// status of real game status servers (minecraft-protocol's, one found through its service record
// on the road's own name server); then "Clear All Data" empties the launcher folder and the page
// starts afresh.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkHoldsWindow } from './dialogs.mjs';
import { COSTLY_PAINT } from './costly-paint.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const STATUS_SERVERS = resolve(here, '..', '..', 'tests', 'minecraft_server');
// A 1x1 picture, as a game server sends its icon.
const FAVICON = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

/** minecraft-protocol's status servers, one node process; answers each server's port by name. */
async function startStatusServers(servers) {
  if (!existsSync(join(STATUS_SERVERS, 'node_modules', 'minecraft-protocol'))) {
    throw new Error(`the status servers need their packages: npm ci in ${STATUS_SERVERS}`);
  }
  const dir = mkdtempSync(join(tmpdir(), 'corvalith-status-'));
  const report = join(dir, 'report.txt');
  const child = spawn('node', [join(STATUS_SERVERS, 'status_server.js'), JSON.stringify(servers), report], { stdio: ['ignore', 'ignore', 'inherit'] });
  const lines = () => (existsSync(report) ? readFileSync(report, 'utf8').split('\n').filter(Boolean) : []);
  const ports = {};
  for (const began = Date.now(); Object.keys(ports).length < servers.length; ) {
    if (child.exitCode !== null) throw new Error(`the status servers ended with ${child.exitCode}`);
    if (Date.now() - began > 90_000) throw new Error('the status servers did not listen');
    for (const l of lines()) {
      const m = /^port (\S+) (\d+)$/.exec(l);
      if (m) ports[m[1]] = Number(m[2]);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    ports,
    /** The handshakes the servers saw: server name, host and port as the pinger named them. */
    handshakes: () => lines().filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)),
    close: () =>
      new Promise((r) => {
        child.once('exit', r);
        child.kill('SIGTERM');
      }).finally(() => rmSync(dir, { recursive: true, force: true })),
  };
}

export async function settingsPage(road, check) {
  const { page, services } = road;
  const launcher = join(road.home, '.local', 'share', 'Corvalith');
  const settingsFile = () => JSON.parse(readFileSync(join(launcher, 'settings.json'), 'utf8'));
  const nav = (label) => page.getByRole('button', { name: label, exact: true }).click();
  const saved = async (what, test) => {
    // The badge shows once the save answered; the file must then hold the change.
    for (const began = Date.now(); !test(settingsFile()); ) {
      if (Date.now() - began > road.stepMs) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    check(test(settingsFile()), what);
  };

  const status = await startStatusServers([
    { name: 'loopback', host: '127.0.0.1', motd: 'Loopback Realm of the e2e road', online: 7, maxPlayers: 50 },
    { name: 'named', host: '127.0.0.1', motd: 'Found through its service record', online: 3, maxPlayers: 20, favicon: FAVICON },
  ]);
  try {
    services.setServiceRecord('realm.e2e.test', '127.0.0.1', status.ports.named);
    services.setPartners([
      { id: 11, name: 'Loopback Realm', serverIp: '127.0.0.1', serverPort: status.ports.loopback, description: 'A realm on this machine', logoUrl: null },
      { id: 12, name: 'Named Realm', serverIp: 'realm.e2e.test', description: null, logoUrl: null },
      // Nothing listens there: its ping fails at once.
      { id: 13, name: 'Quiet Realm', serverIp: 'quiet.e2e.test', description: 'Closed for the night', logoUrl: null },
    ]);
    services.setServiceRecord('quiet.e2e.test', '127.0.0.1', 9);
    // The partner list is loaded once per start of the interface.
    await page.goto(new URL('/settings', page.url()).toString());
    await page.waitForSelector('[data-testid=page-settings]');

    // The memory slider, moved from the keyboard: one save, once the moves have stopped.
    const before = settingsFile();
    const slider = page.getByTestId('memory-slider');
    await page.waitForFunction(() => !document.querySelector('[data-testid=memory-slider]')?.disabled);
    await slider.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    const memory = Number(await slider.inputValue());
    check(memory === Math.min(before.defaultMemory + 1024, Number(await slider.getAttribute('max'))), `the slider moved to ${memory} MiB`);
    await page.getByTestId('settings-saved').waitFor();
    await saved(`the memory setting reaches settings.json (${before.defaultMemory} → ${memory})`, (s) => s.defaultMemory === memory);
    check((await page.getByTestId('memory-value').textContent()) === `${(memory / 1024).toFixed(1)} GB`, 'the big number shows the new memory');

    await page.getByRole('switch', { name: 'Discord Rich Presence' }).click();
    await saved('the Discord switch reaches settings.json at once', (s) => s.discordRichPresence === !before.discordRichPresence && s.defaultMemory === memory);

    await page.getByRole('button', { name: 'Advanced Java Options' }).click();
    await page.getByTestId('java-args').fill('-XX:+UseG1GC  -Xss2M ');
    await page.getByRole('button', { name: 'Save Arguments' }).click();
    await page.getByRole('button', { name: 'Arguments Saved!' }).waitFor();
    await saved('the JVM arguments reach settings.json with single blanks', (s) => s.extraJavaArgs === '-XX:+UseG1GC -Xss2M');
    await page.getByTestId('java-args').fill('-Xss2M -jar other.jar');
    await page.getByRole('button', { name: 'Save Arguments' }).click();
    check(
      (await page.getByTestId('java-args-error').textContent()) === 'Argument "-jar" is not allowed as it would conflict with the launch command',
      'a "-jar" argument is refused with its text',
    );
    check(settingsFile().extraJavaArgs === '-XX:+UseG1GC -Xss2M', 'the refused arguments are not saved');

    const configRow = await page.getByTestId('folder-config').getByTestId('folder-path').textContent();
    check(configRow === launcher, `the configuration folder row shows the launcher folder (${configRow})`);
    check(
      (await page.getByTestId('java-status').textContent()).includes('Automatically managed by Corvalith'),
      'with its own runtime installed, "auto" is managed by the launcher',
    );

    await page.getByRole('button', { name: 'Test Java Launch' }).click();
    const result = page.getByTestId('java-test-result');
    await result.waitFor();
    const resultText = await result.textContent();
    check(resultText.includes('Java launched successfully') && resultText.includes('exit: 0'), `the Java test runs the launcher's Java (${resultText})`);

    const reportsBefore = services.requests.filter((r) => r.method === 'POST' && r.path === '/api/exceptions').length;
    await page.getByRole('button', { name: 'Send Diagnostic Report' }).click();
    const reportId = (await page.getByTestId('report-id').textContent({ timeout: 120_000 })).trim();
    check(reportId.length > 0, `the diagnostic report answers its id (${reportId})`);
    for (const began = Date.now(); Date.now() - began < road.stepMs; await new Promise((r) => setTimeout(r, 200))) {
      if (services.requests.filter((r) => r.method === 'POST' && r.path === '/api/exceptions').length > reportsBefore) break;
    }
    const report = services.requests.filter((r) => r.method === 'POST' && r.path === '/api/exceptions').slice(reportsBefore);
    check(report.length === 1 && report[0].body.includes(reportId), 'the report reached the maker\'s API with that id');
    await page.evaluate(() => document.querySelector('main')?.scrollTo(0, 0));
    await road.shoot('20-settings');
    await page.getByTestId('settings-diagnostics').scrollIntoViewIfNeeded();
    await road.shoot('21-settings-diagnostics');

    // The page was left scrolled down; the next page opens at its top.
    const scrolled = await page.getByTestId('page-area').evaluate((m) => m.scrollTop);
    // The partner cards: both servers answer, the named one through its service record.
    await nav('Partners');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=partner-card]').length === 30);
    const costly = await page.evaluate(COSTLY_PAINT);
    check(costly.length === 0, `the partner cards scroll without blurred shadows or rounded clips of large boxes${costly.length ? `: ${costly.join(' | ')}` : ''}`);
    const top = await page.evaluate(() => ({
      scrollTop: document.querySelector('[data-testid=page-area]').scrollTop,
      header: document.querySelector('[data-testid=page-partners] h1').getBoundingClientRect().top,
      bar: document.querySelector('header').getBoundingClientRect().bottom,
    }));
    check(scrolled > 0 && top.scrollTop === 0 && top.header >= top.bar, `Partners opens at its top after Settings was scrolled (${scrolled} → ${JSON.stringify(top)})`);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid=partner-card]')].slice(0, 2).every((c) => c.querySelector('[data-testid=partner-status]')?.dataset.online === 'true'),
    );
    const cards = page.getByTestId('partner-card');
    const first = await cards.nth(0).textContent();
    check(first.includes('Loopback Realm') && first.includes('Online') && first.includes('7/50') && first.includes('Loopback Realm of the e2e road'), `the first card shows its server's status (${first})`);
    const second = await cards.nth(1).textContent();
    check(second.includes('Named Realm') && second.includes('3/20') && second.includes('Found through its service record'), `the named partner's card shows the status its record leads to (${second})`);
    const icon = await cards.nth(1).locator('img').evaluate((img) => img.complete && img.naturalWidth === 1);
    check(icon, "the named server's icon is shown on its card");
    const seen = status.handshakes();
    check(seen.some((h) => h.server === 'named' && h.host === 'realm.e2e.test' && h.port === status.ports.named), 'the ping named the partner and the port its record gave');
    check(seen.some((h) => h.server === 'loopback' && h.port === status.ports.loopback), 'the ping used the partner\'s own port');
    const quiet = cards.nth(2).getByTestId('partner-status');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=partner-card]')[2]?.querySelector('[data-testid=partner-status]')?.dataset.state === 'offline');
    check(
      (await quiet.textContent()) === 'Offline' && (await cards.nth(2).getByTestId('partner-players').count()) === 0,
      `a partner whose ping failed shows offline, without a count (${await cards.nth(2).textContent()})`,
    );
    await road.shoot('22-partners');

    const faults = await road.faults();
    check(faults.length === 0, `no policy refusal or unhandled rejection on the Settings and Partners pages${faults.length ? `: ${faults.join(' | ')}` : ''}`);

    // The reset: the program empties the launcher folder and drops the game data folder.
    await nav('Settings');
    await page.evaluate(() => localStorage.setItem('corvalith-settings', 'stale'));
    await page.getByTestId('clear-data').click();
    const question = page.getByRole('dialog', { name: 'Clear All Data?' });
    await question.waitFor();
    await checkHoldsWindow(page, question, '"Clear All Data?"', check);
    await road.shoot('23-clear-data-question');
    // A click on the top bar's Home lands on the veil: the question goes, the page stays.
    // (By its place: the page behind an open dialog is hidden from the accessibility tree.)
    const home = await page.locator('header nav button').first().boundingBox();
    await page.mouse.click(home.x + home.width / 2, home.y + home.height / 2);
    await question.waitFor({ state: 'detached' });
    check(new URL(page.url()).pathname === '/settings', 'a click over the top bar while the question is open stays on Settings');
    await page.getByTestId('clear-data').click();
    await question.getByRole('button', { name: 'Clear All Data' }).click();
    await page.getByTestId('clear-data').getByText('Data Cleared!').waitFor();
    check(!existsSync(road.gameData), 'the reset removes the game data folder');
    const left = readdirSync(launcher).filter((n) => n !== 'logs');
    check(!left.includes('profiles.json') && !left.includes('accounts.json') && !left.includes('java'), `the reset empties the launcher folder (left: ${left.join(', ') || 'nothing'})`);
    check((await page.evaluate(() => localStorage.getItem('corvalith-settings'))) === null, 'the page forgets its stored keys');
    // The document reloads and the interface starts as on a first start: the Java set-up again.
    await page.waitForSelector('[data-testid^=java-setup]');
    check(true, 'the interface starts afresh after the reset, with the Java set-up');
    for (const began = Date.now(); !existsSync(join(launcher, 'settings.json')) && Date.now() - began < road.stepMs; ) await new Promise((r) => setTimeout(r, 100));
    const fresh = settingsFile();
    check(fresh.extraJavaArgs === '' && fresh.discordRichPresence === true, 'the next start writes a settings.json with the defaults');
  } finally {
    await status.close();
  }
}
