// A launcher file that cannot be read (a repeated key in accounts.json): the program keeps it
// aside at its next write and the page says so once, naming the file and its copy.
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeOn, startBackend } from './backend.mjs';

export async function setAsideNotice({ browser, binary, stepMs, artifacts }, check) {
  const home = mkdtempSync(join(tmpdir(), 'corvalith-aside-'));
  const launcher = join(home, '.local', 'share', 'Corvalith');
  mkdirSync(launcher, { recursive: true });
  const backend = await startBackend({ binary, home, stepMs });
  const context = await browser.newContext({ viewport: { width: 1248, height: 810 } });
  try {
    const settings = await invokeOn(backend, 'get_settings');
    await invokeOn(backend, 'save_settings', { settings: { ...settings, javaSetupComplete: true, useSystemJava: true } });
    const file = join(launcher, 'accounts.json');
    writeFileSync(file, '{"accounts": [], "accounts": [], "activeAccountId": null}');
    const page = await context.newPage();
    page.setDefaultTimeout(stepMs);
    await page.goto(backend.url);
    await page.waitForSelector('[data-testid=page-accounts]');
    // The first write of accounts.json keeps the unreadable one aside.
    await page.getByTestId('quick-offline').click();
    await page.locator('#offline-username').fill('Aside_e2e');
    await page.locator('#offline-username').press('Enter');
    const notice = page.getByRole('status').filter({ hasText: 'Could not read' });
    await notice.first().waitFor();
    const aside = readdirSync(launcher).filter((f) => f.startsWith('accounts.json.corrupt-'));
    const text = await notice.first().textContent();
    check(
      aside.length === 1 && text.includes(`Could not read ${file}. It was kept as ${join(launcher, aside[0])}, and the launcher started a new one.`),
      `a set-aside accounts.json is told once, with its copy's path (${text})`,
    );
    await page.screenshot({ path: join(artifacts, 'set-aside-notice.png') });
    // With no profile yet, an added account leads on to the Profiles page once the profiles
    // are read again: under load that comes late, so each add waits for it.
    await page.waitForSelector('[data-testid=page-profiles]');
    // Another write finds the file readable: nothing more is told.
    await page.getByRole('button', { name: 'Accounts', exact: true }).click();
    await page.getByTestId('method-offline').click();
    await page.locator('#offline-username').fill('Second_e2e');
    await page.locator('#offline-username').press('Enter');
    await page.waitForSelector('[data-testid=page-profiles]');
    await page.getByRole('button', { name: 'Accounts', exact: true }).click();
    await page.getByTestId('account-card').filter({ hasText: 'Second_e2e' }).waitFor();
    check((await notice.count()) <= 1, `the notice is not told again (${await notice.count()} shown)`);
  } finally {
    await context.close();
    await backend.close();
    rmSync(home, { recursive: true, force: true });
  }
}
