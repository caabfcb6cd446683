import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { kLocaleKey, readStored, storageEventConcerns, writeStored } from '../storage/localStore';
import { translatorFor, type Locale, type Translate } from './translate';

export interface I18nValue {
  locale: Locale;
  setLocale: (locale: Locale) => void;
  t: Translate;
}

const I18nContext = createContext<I18nValue | null>(null);

// The browser language decides when nothing usable is stored: a tag that
// starts with "zh" in any case gives Chinese, anything else English.
export function browserLocale(nav: Pick<Navigator, 'language' | 'languages'> | undefined): Locale {
  const tag = nav?.languages?.[0] ?? nav?.language ?? '';
  return tag.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

export function storedLocale(): Locale {
  const stored = readStored(kLocaleKey);
  if (stored === 'en' || stored === 'zh') return stored;
  return browserLocale(typeof navigator === 'undefined' ? undefined : navigator);
}

function langAttribute(locale: Locale): string {
  return locale === 'zh' ? 'zh-Hans' : 'en';
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [locale, setLocaleState] = useState<Locale>(storedLocale);

  useEffect(() => {
    document.documentElement.setAttribute('lang', langAttribute(locale));
  }, [locale]);

  useEffect(() => {
    const reread = () => setLocaleState(storedLocale());
    const onStorage = (event: StorageEvent) => {
      if (storageEventConcerns(event, kLocaleKey)) reread();
    };
    window.addEventListener('focus', reread);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener('focus', reread);
      window.removeEventListener('storage', onStorage);
    };
  }, []);

  const setLocale = useCallback((next: Locale) => {
    setLocaleState(next);
    writeStored(kLocaleKey, next);
    document.documentElement.setAttribute('lang', langAttribute(next));
  }, []);

  const value = useMemo(() => ({ locale, setLocale, t: translatorFor(locale) }), [locale, setLocale]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n outside I18nProvider');
  return value;
}
