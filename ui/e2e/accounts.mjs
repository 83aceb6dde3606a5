// Browser checks of the accounts: an offline account added on the Accounts page and shown in the
// top bar with its head, switching and removing, the Microsoft sign-in's failure texts, the
// skins dialog with the 3D model loaded only there, and the frame (fonts, focus ring, language
// of the page, unknown paths). Called by run.mjs with its page; screenshots at both window sizes.
import { join } from 'node:path';
import { checkHoldsWindow } from './dialogs.mjs';
import { settled } from './settle.mjs';

const SIZES = [
  [1248, 810],
  [1024, 650],
];

export async function checkAccounts(page, { check, artifacts, real }) {
  const origin = new URL(page.url()).origin;
  // Nothing leaves the machine: requests to other hosts are noted and refused.
  const outside = [];
  const elsewhere = (url) => url.origin !== origin;
  const refuse = (route) => {
    outside.push(`${route.request().method()} ${route.request().url()}`);
    return route.abort('blockedbyclient');
  };
  await page.route(elsewhere, refuse);
  const assets = [];
  page.on('request', (r) => r.url().startsWith(origin) && assets.push(new URL(r.url()).pathname));
  const shoot = async (name) => {
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await settled(page);
      await page.screenshot({ path: join(artifacts, `${name}-${w}x${h}.png`) });
    }
    await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
  };
  const menu = page.getByTestId('account-menu');
  const nav = (label) => page.getByRole('button', { name: label, exact: true }).click();

  // The font ships with the interface.
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return {
      inter: document.fonts.check('600 16px "Inter Variable"'),
      family: getComputedStyle(document.body).fontFamily,
      remote: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href).filter((h) => !h.startsWith(location.origin)),
    };
  });
  check(fonts.inter && fonts.family.startsWith('"Inter Variable"') && fonts.remote.length === 0, `the text face is the bundled Inter (${fonts.family})`);

  // Keyboard focus shows the theme's ring on the language and account triggers.
  await page.getByRole('button', { name: 'Join Discord' }).focus();
  for (const name of ['Language EN', 'account-menu']) {
    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return { label: document.activeElement.getAttribute('aria-label') ?? document.activeElement.dataset.testid, style: s.outlineStyle, width: s.outlineWidth };
    });
    check(ring.label === name && ring.style === 'solid' && ring.width === '2px', `the ${name} trigger shows a focus ring (${ring.style} ${ring.width})`);
  }

  // An unknown path goes Home, and Home alone is marked.
  await page.evaluate(() => {
    // Every entry the bar marks on the way, so that a passing mark of Profiles is seen too.
    window.__e2e.marked = [];
    new MutationObserver(() => {
      for (const b of document.querySelectorAll('nav button[aria-current=page]')) window.__e2e.marked.push(b.textContent);
    }).observe(document.querySelector('nav'), { subtree: true, attributes: true, attributeFilter: ['aria-current'] });
    history.pushState({}, '', '/profiles/abc');
    dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.waitForFunction(() => location.pathname === '/' && document.querySelector('nav button[aria-current=page]')?.textContent === 'Home');
  await settled(page);
  const marked = [...new Set(await page.evaluate(() => window.__e2e.marked))];
  // Without an account Home hands over to the Accounts page soon after; Home was shown first.
  check(!marked.includes('Profiles') && marked.includes('Home'), `/profiles/abc leads Home and never marks Profiles (${marked.join() || 'no change'})`);

  // Add the first account: with no profile yet, the page leads on to Profiles.
  check((await menu.textContent()).includes('No Account'), 'the top bar reads "No Account" at first');
  await nav('Accounts');
  await page.getByTestId('accounts-welcome').waitFor();
  await shoot('accounts-welcome');
  if (!real) {
    // Without the program nothing can be stored; the sign-in road still fails with its text.
    await page.getByTestId('quick-microsoft').click();
    await page.getByRole('button', { name: 'Sign in with Microsoft' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid=dialog-error]')?.textContent?.startsWith('Authentication failed: '));
    check(true, 'the sign-in failure is shown');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await nav('Home');
    await page.unroute(elsewhere, refuse);
    return;
  }
  await page.getByTestId('quick-offline').click();
  const name = page.getByLabel('Username');
  await name.fill('ab');
  check(await page.getByText('Username must be at least 3 characters').isVisible(), 'a short name is refused as typed');
  await name.fill('Steve_e2e');
  await page.getByRole('button', { name: 'Add Account' }).click();
  await page.waitForSelector('[data-testid=page-profiles]');
  check(new URL(page.url()).pathname === '/profiles', 'the first account with no profile leads to Profiles');
  check(await page.getByText('Account added successfully!').isVisible(), 'the notice says the account was added');
  await page.waitForFunction(() => document.querySelector('[data-testid=account-menu]')?.textContent?.includes('Steve_e2e'));
  const head = await page.evaluate(() => {
    const c = document.querySelector('[data-testid=account-menu] canvas');
    if (!c) return null;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let opaque = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] === 255) opaque++;
    return { size: c.width, source: c.dataset.headSource, opaque, all: d.length / 4 };
  });
  check(head && head.size === 28 && head.source === '/steve.png' && head.opaque === head.all, `the top bar shows the account's head (${JSON.stringify(head)})`);
  check(outside.some((r) => r.startsWith('POST ') && r.endsWith('/api/register/Steve_e2e')), 'the name is registered with the maker\'s API');

  // A second account, then switch and remove.
  await nav('Accounts');
  await page.getByTestId('method-offline').click();
  await page.getByLabel('Username').fill('Alex_e2e');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=page-profiles]');
  await nav('Accounts');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=account-card]').length === 2);
  await shoot('accounts');
  await menu.click();
  await page.getByRole('menuitem', { name: /Alex_e2e/ }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=account-menu]')?.textContent?.includes('Alex_e2e'));
  check(true, 'the account menu switches to Alex_e2e');
  const activeCard = page.locator('[data-testid=account-card]', { has: page.getByTestId('active-badge') });
  check((await activeCard.textContent()).includes('Alex_e2e'), 'the page marks the account chosen in the top bar');
  await activeCard.getByRole('button', { name: 'Remove Account' }).click();
  const removal = page.getByRole('dialog', { name: 'Remove Account' });
  await removal.waitFor();
  await checkHoldsWindow(page, removal, '"Remove Account"', check);
  await shoot('accounts-remove-question');
  // Escape is its Cancel: the question goes and the account stays.
  await page.keyboard.press('Escape');
  await removal.waitFor({ state: 'detached' });
  check((await page.locator('[data-testid=account-card]').count()) === 2, 'Escape cancels the removal');
  await activeCard.getByRole('button', { name: 'Remove Account' }).click();
  await removal.getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=account-card]').length === 1);
  await page.waitForFunction(() => document.querySelector('[data-testid=account-menu]')?.textContent?.includes('Steve_e2e'));
  check(true, 'removing the active account makes the remaining one active in the top bar');

  // The Microsoft road's failures: a code without a sign-in attempt, then the sign-in window,
  // which the loopback program cannot show.
  await page.getByTestId('method-microsoft').click();
  const ms = page.getByTestId('microsoft-dialog');
  await ms.getByRole('button', { name: 'Advanced Options' }).click();
  await ms.getByLabel('Authorization Code (Manual)').fill('M.C000');
  await ms.getByRole('button', { name: 'Complete Login Manually' }).click();
  await ms.getByTestId('dialog-error').getByText('Login failed: Code verifier is required for token exchange').waitFor();
  check(true, 'a manual code without a sign-in attempt fails with the verifier rule, shown in the dialog');
  await ms.getByRole('button', { name: 'Sign in with Microsoft' }).click();
  const failed = ms.getByTestId('dialog-error');
  await page.waitForFunction(() => document.querySelector('[data-testid=dialog-error]')?.textContent?.startsWith('Authentication failed: '));
  const said = await failed.textContent();
  // Once, in the dialog the player looks at; the page's banner behind it would say it again.
  const times = await page.evaluate((text) => [...document.querySelectorAll('[role=alert]')].filter((e) => e.textContent.trim() === text).length, said.trim());
  check(times === 1, `the sign-in window's failure is shown once, in the dialog (${times} times): ${said}`);
  await shoot('accounts-signin-failed');
  await ms.getByRole('button', { name: 'Cancel' }).click();
  check((await page.getByRole('alert').count()) === 0, 'Cancel takes the failure away with the dialog');

  // The skins dialog, with the 3D renderer fetched only now.
  const before3d = assets.filter((p) => /skin3d|SkinViewer3DCanvas/.test(p));
  check(before3d.length === 0, 'the 3D renderer is not loaded before a model is shown');
  await page.getByRole('button', { name: 'Skins & Capes' }).click();
  await page.getByTestId('texture-manager').waitFor();
  // The notice lasts a few seconds; under load the model can take longer than that to come.
  const notice = page.getByText('Failed to load textures').waitFor();
  await page.waitForSelector('[data-testid=skin-viewer-3d] canvas, [data-testid=skin-viewer-flat] canvas');
  const view = (await page.locator('[data-testid=skin-viewer-3d]').count()) ? '3d' : 'flat';
  const after3d = assets.filter((p) => /skin3d|SkinViewer3DCanvas/.test(p));
  check(view === 'flat' || after3d.length > 0, `the skins dialog shows the model (${view}; ${after3d.join(', ') || 'no 3D code'})`);
  await notice;
  check(true, 'an unreachable textures service is told as a notice');
  await settled(page);
  await shoot('skins');
  await page.getByTestId('texture-manager').getByRole('button', { name: 'Close' }).click();
  await page.getByTestId('texture-manager').waitFor({ state: 'detached' });

  // The page says which language it is in.
  await page.getByRole('button', { name: 'Language' }).click();
  await page.getByRole('menuitem', { name: /Русский/ }).click();
  await page.getByRole('button', { name: 'Аккаунты', exact: true }).waitFor();
  check((await page.evaluate(() => document.documentElement.lang)) === 'ru', '<html lang> follows the language');
  await shoot('accounts-ru');
  await page.getByRole('button', { name: 'Язык' }).click();
  await page.getByRole('menuitem', { name: /English/ }).click();
  await nav('Home');
  // With an account but no profile yet, Home hands over to the Profiles page.
  await page.waitForSelector('[data-testid=page-profiles]');
  await shoot('home-account');

  const strays = outside.filter((r) => !/\/api\/(register\/|corvalith\/ping|textures\/)/.test(r));
  check(strays.length === 0, `the page asked no other outside address${strays.length ? `: ${strays.join(' | ')}` : ''}`);
  await page.unroute(elsewhere, refuse);
}
