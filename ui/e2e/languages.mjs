// Every page in each of the nine languages: no text may look like a translation key.
import { join } from 'node:path';
import { glyphsDrawn, glyphsOk } from './pixels.mjs';

const LANGUAGES = ['en', 'es', 'fr', 'de', 'pt', 'nl', 'hi', 'ru', 'pl'];
const PAGES = [
  ['/', 'page-home'],
  ['/profiles', 'page-profiles'],
  ['/accounts', 'page-accounts'],
  ['/partners', 'page-partners'],
  ['/settings', 'page-settings'],
];
// A dotted key of one of the tables' namespaces, as the lookup answers a key it cannot find.
const KEY_SHAPED = /\b(common|nav|topbar|footer|home|launch|profiles|accounts|settings|presets|setup|mods|partners|errors)\.[A-Za-z][\w.-]*/g;

async function keysShown(page) {
  const text = await page.evaluate(() => document.body.innerText);
  return [...new Set(text.match(KEY_SHAPED) ?? [])];
}

export async function languages(road, check, artifacts) {
  const { page } = road;
  await page.goto(new URL('/', page.url()).toString());
  await page.waitForSelector('[data-testid=page-home]');
  for (const code of LANGUAGES) {
    // The language menu's trigger shows the current code; its entries carry their code.
    await page.locator('header button', { hasText: /^[A-Z]{2}$/ }).click();
    if (code === 'en') {
      // Each language with its flag, drawn as a picture of its own.
      const flags = await page.locator('[data-lang] [data-testid=flag]').evaluateAll((all) => all.filter((f) => f.getBoundingClientRect().width > 10).length);
      check(flags === LANGUAGES.length, `the language menu shows a flag for each of the ${LANGUAGES.length} languages (${flags})`);
      await page.screenshot({ path: join(artifacts, 'language-menu.png') });
    }
    await page.locator(`[data-lang=${code}]`).click();
    await page.waitForFunction((c) => document.documentElement.lang === c, code);
    const found = new Set();
    for (const [i, [path, id]] of PAGES.entries()) {
      await page.locator('header nav button').nth(i).click();
      await page.waitForSelector(`[data-testid=${id}]`);
      if (path === '/') await page.getByTestId('home-profile-name').waitFor();
      // Read once the page's own loads are over (no spinner left; the Partners page's loader
      // spins for as long as it has no partner list).
      await page.waitForFunction(() => !document.querySelector('main .animate-spin:not([data-testid=partners-loading] *)'));
      for (const k of await keysShown(page)) found.add(`${path}: ${k}`);
      if (path === '/') {
        await page.getByTestId('profile-chooser').click();
        await page.getByRole('menu').waitFor();
        for (const k of await keysShown(page)) found.add(`profile chooser: ${k}`);
        await page.keyboard.press('Escape');
        await page.getByRole('menu').waitFor({ state: 'detached' });
        await page.screenshot({ path: join(artifacts, `language-${code}.png`) });
        if (code === 'hi') {
          // Devanagari drawn in its own face, not as boxes: the page has fetched the face for the
          // text it shows, and the letters of the Play button each draw a glyph of their own.
          const glyphs = await glyphsDrawn(page, 'Noto Sans Devanagari Variable', ['क', 'ख', 'ल', 'ह', 'म', 'न']);
          check(glyphsOk(glyphs), `Hindi is drawn in Devanagari glyphs (${JSON.stringify(glyphs)})`);
        }
      }
    }
    check(found.size === 0, `${code}: no raw key on any page${found.size ? ` (${[...found].join(', ')})` : ''}`);
  }
  await page.locator('header button', { hasText: /^[A-Z]{2}$/ }).click();
  await page.locator('[data-lang=en]').click();
}
