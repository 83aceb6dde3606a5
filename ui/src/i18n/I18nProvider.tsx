import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Analytics } from '@/analytics/Analytics';
import { initialLanguage, LANGUAGE_KEY, supportedLanguages, tableOf, type Language, type LanguageCode } from './languages';
import { translate, type Params } from './translate';

export interface I18nValue {
  language: LanguageCode;
  setLanguage(code: LanguageCode): void;
  t(key: string, params?: Params): string;
  languages: readonly Language[];
}

const I18nContext = createContext<I18nValue | null>(null);

function storedLanguage(): string | null {
  try {
    return localStorage.getItem(LANGUAGE_KEY);
  } catch {
    return null;
  }
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [language, setCurrent] = useState<LanguageCode>(() =>
    initialLanguage(storedLanguage(), typeof navigator === 'undefined' ? undefined : navigator.language),
  );

  useEffect(() => {
    Analytics.setLanguage(language);
    // Only the language at start; later changes tell the tracker themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The document says which language it is in (screen readers, hyphenation, the spell checker).
  useEffect(() => {
    if (typeof document !== 'undefined') document.documentElement.lang = language;
  }, [language]);

  const setLanguage = useCallback(
    (code: LanguageCode) => {
      if (code === language) return;
      Analytics.track('language_change', { fromLanguage: language, toLanguage: code });
      Analytics.setLanguage(code);
      setCurrent(code);
      try {
        localStorage.setItem(LANGUAGE_KEY, code);
      } catch {
        // Storage may be unavailable; the choice then lasts for this run.
      }
    },
    [language],
  );

  const value = useMemo<I18nValue>(() => {
    const table = tableOf(language);
    return { language, setLanguage, t: (key, params) => translate(table, key, params), languages: supportedLanguages };
  }, [language, setLanguage]);

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useTranslation(): I18nValue {
  const v = useContext(I18nContext);
  if (!v) throw new Error('useTranslation must be used within an I18nProvider');
  return v;
}
