// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { en, type TranslationTable } from '@/i18n/locales/en';
import { initialLanguage, supportedLanguages, tableOf } from '@/i18n/languages';
import { interpolate, lookupKey, translate } from '@/i18n/translate';

function leaves(t: TranslationTable, prefix = ''): string[] {
  return Object.entries(t).flatMap(([k, v]) => (typeof v === 'string' ? [prefix + k] : leaves(v, `${prefix}${k}.`)));
}

describe('translation lookup', () => {
  it.each([
    ['nav.home', 'Home'],
    ['nav', 'nav'],
    ['home.launchAnimation', 'home.launchAnimation'],
    ['home.launchAnimation.haveFun', 'HAVE FUN!'],
    ['presets.performance-plus.name', 'Performance+ Pack'],
    ['nope.nothing', 'nope.nothing'],
    ['nav.home.deeper', 'nav.home.deeper'],
    ['common.open', 'common.open'],
    ['common.toString', 'common.toString'],
  ])('%s answers %s', (key, want) => expect(lookupKey(en, key)).toBe(want));

  it('fills placeholders and leaves unknown ones alone', () => {
    expect(translate(en, 'profiles.deleteProfileConfirm', { name: 'Survival' })).toBe(
      'Are you sure you want to delete the profile "Survival"? This action cannot be undone.',
    );
    expect(interpolate('{{a}} and {{a}} but {{b}}', { a: 1 })).toBe('1 and 1 but {{b}}');
    expect(interpolate('Java {{version}}', { version: 17 })).toBe('Java 17');
  });

  it('never falls back to English', () => {
    expect(lookupKey({ ...tableOf('de'), settings: {} }, 'settings.javaArgs')).toBe('settings.javaArgs');
  });

  it.each([
    [null, 'de-AT', 'de'],
    [null, 'zh-CN', 'en'],
    [null, 'pt-BR', 'pt'],
    ['xx', 'fr-FR', 'fr'],
    ['pl', 'de-DE', 'pl'],
    [null, undefined, 'en'],
  ])('stored %s with browser %s starts in %s', (stored, browser, want) => expect(initialLanguage(stored, browser)).toBe(want));
});

describe('translation tables', () => {
  const telling: Record<string, string[]> = {
    'nav.home': ['Inicio', 'Accueil', 'Start', 'Início', 'Start', 'होम', 'Главная', 'Strona główna'],
    'topbar.noAccount': ['Sin Cuenta', 'Aucun Compte', 'Kein Konto', 'Sem Conta', 'Geen Account', 'कोई खाता नहीं', 'Нет аккаунта', 'Brak konta'],
    'home.play': ['JUGAR', 'JOUER', 'SPIELEN', 'JOGAR', 'SPELEN', 'खेलें', 'ИГРАТЬ', 'GRAJ'],
    'home.launchAnimation.haveFun': ['¡DIVIÉRTETE!', 'AMUSEZ-VOUS BIEN!', 'VIEL SPASS!', 'DIVIRTA-SE!', 'VEEL PLEZIER!', 'मज़े करो!', 'УДАЧНОЙ ИГРЫ!', 'MIŁEJ GRY!'],
    'common.loading': ['Cargando...', 'Chargement...', 'Laden...', 'Carregando...', 'Laden...', 'लोड हो रहा है...', 'Загрузка...', 'Ładowanie...'],
  };
  const others = supportedLanguages.slice(1);

  it('lists the nine languages in menu order', () => {
    expect(supportedLanguages.map((l) => l.code)).toEqual(['en', 'es', 'fr', 'de', 'pt', 'nl', 'hi', 'ru', 'pl']);
  });

  it.each(Object.entries(telling))('%s reads as quoted in every language', (key, texts) => {
    expect(others.map((l) => lookupKey(l.locale, key))).toEqual(texts);
  });

  it('holds no key that English lacks, and the same placeholders', () => {
    const english = new Set(leaves(en));
    for (const l of others) {
      for (const key of leaves(l.locale)) {
        expect(english.has(key), `${l.code}: ${key}`).toBe(true);
        const ph = (s: string) => (s.match(/\{\{\w+\}\}/g) ?? []).sort();
        expect(ph(lookupKey(l.locale, key)), `${l.code}: ${key}`).toEqual(ph(lookupKey(en, key)));
      }
    }
  });

  it('holds every English key', () => {
    for (const l of others) {
      const have = new Set(leaves(l.locale));
      expect(leaves(en).filter((k) => !have.has(k)), l.code).toEqual([]);
    }
  });

  it('keeps the two untranslated preset texts in English everywhere', () => {
    for (const l of supportedLanguages) {
      expect(lookupKey(l.locale, 'presets.neo-performance.name')).toBe('NeoForge Performance');
      expect(lookupKey(l.locale, 'presets.lite.description')).toBe('Lightweight optimizations for older hardware');
    }
  });
});
