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

export const supportedLanguages: readonly Language[] = [
  { code: 'en', name: 'English', flag: '🇺🇸', locale: en },
  { code: 'es', name: 'Español', flag: '🇪🇸', locale: es },
  { code: 'fr', name: 'Français', flag: '🇫🇷', locale: fr },
  { code: 'de', name: 'Deutsch', flag: '🇩🇪', locale: de },
  { code: 'pt', name: 'Português', flag: '🇧🇷', locale: pt },
  { code: 'nl', name: 'Nederlands', flag: '🇳🇱', locale: nl },
  { code: 'hi', name: 'हिन्दी', flag: '🇮🇳', locale: hi },
  { code: 'ru', name: 'Русский', flag: '🇷🇺', locale: ru },
  { code: 'pl', name: 'Polski', flag: '🇵🇱', locale: pl },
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
