import { de } from './locales/de';
import { en, type TranslationTable } from './locales/en';
import { es } from './locales/es';
import { fr } from './locales/fr';
import { hi } from './locales/hi';
import { nl } from './locales/nl';
import { pl } from './locales/pl';
import { pt } from './locales/pt';
import { ru } from './locales/ru';

export const LANGUAGE_KEY = 'corvalith-language';

export interface Language {
  readonly code: LanguageCode;
  readonly name: string;
  readonly flag: string;
  readonly locale: TranslationTable;
}

export const LANGUAGE_CODES = ['en', 'es', 'fr', 'de', 'pt', 'nl', 'hi', 'ru', 'pl'] as const;
export type LanguageCode = (typeof LANGUAGE_CODES)[number];

// The other languages' tables are built the first time they are read: in a function the script
// engine only skims them at start, where a table written out in full costs a parse of its own.
function language(code: LanguageCode, name: string, flag: string, build: () => TranslationTable): Language {
  let table: TranslationTable | undefined;
  return {
    code,
    name,
    flag,
    get locale() {
      return (table ??= build());
    },
  };
}

export const supportedLanguages: readonly Language[] = [
  language('en', 'English', '🇺🇸', () => en),
  language('es', 'Español', '🇪🇸', es),
  language('fr', 'Français', '🇫🇷', fr),
  language('de', 'Deutsch', '🇩🇪', de),
  language('pt', 'Português', '🇧🇷', pt),
  language('nl', 'Nederlands', '🇳🇱', nl),
  language('hi', 'हिन्दी', '🇮🇳', hi),
  language('ru', 'Русский', '🇷🇺', ru),
  language('pl', 'Polski', '🇵🇱', pl),
];

export function isLanguageCode(code: unknown): code is LanguageCode {
  return typeof code === 'string' && (LANGUAGE_CODES as readonly string[]).includes(code);
}

export function tableOf(code: LanguageCode): TranslationTable {
  return supportedLanguages.find((l) => l.code === code)!.locale;
}

/** The stored choice when it is one of ours, else the browser's language, else English. */
export function initialLanguage(stored: string | null, browser: string | undefined): LanguageCode {
  if (isLanguageCode(stored)) return stored;
  const base = browser?.split('-')[0];
  return isLanguageCode(base) ? base : 'en';
}
