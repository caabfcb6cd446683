import { act, render, renderHook, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { browserLocale, I18nProvider, storedLocale, useI18n } from './I18nProvider';

function Probe() {
  const { locale, setLocale, t } = useI18n();
  return (
    <button type="button" onClick={() => setLocale(locale === 'en' ? 'zh' : 'en')}>
      {t('tab.settings')}
    </button>
  );
}

function withLanguages(languages: string[], run: () => void) {
  const languagesSpy = vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
  const languageSpy = vi.spyOn(navigator, 'language', 'get').mockReturnValue(languages[0] ?? '');
  try {
    run();
  } finally {
    languagesSpy.mockRestore();
    languageSpy.mockRestore();
  }
}

describe('locale choice', () => {
  it.each([
    ['en', ['zh-CN'], 'en'],
    ['zh', ['en-US'], 'zh'],
    ['fr', ['zh-TW'], 'zh'],
    ['fr', ['en-GB'], 'en'],
    [null, ['ZH-hk', 'en'], 'zh'],
    [null, ['de-DE', 'zh-CN'], 'en'],
    [null, [], 'en'],
  ])('stored %j with browser languages %j gives %s', (stored, languages, expected) => {
    if (stored !== null) window.localStorage.setItem('tarvo.locale', stored);
    withLanguages(languages, () => expect(storedLocale()).toBe(expected));
  });

  it('decides by the browser language when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    withLanguages(['zh-SG'], () => expect(storedLocale()).toBe('zh'));
  });

  it('gives English without any language information', () => {
    expect(browserLocale(undefined)).toBe('en');
  });
});

describe('I18nProvider', () => {
  it('switches texts, storage and the lang attribute together', () => {
    window.localStorage.setItem('tarvo.locale', 'en');
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(document.documentElement.getAttribute('lang')).toBe('en');
    act(() => screen.getByRole('button').click());
    expect(screen.getByRole('button').textContent).toBe('设置');
    expect(document.documentElement.getAttribute('lang')).toBe('zh-Hans');
    expect(window.localStorage.getItem('tarvo.locale')).toBe('zh');
  });

  it('picks up a language chosen in another window on focus and storage change', () => {
    window.localStorage.setItem('tarvo.locale', 'en');
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    window.localStorage.setItem('tarvo.locale', 'zh');
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(screen.getByRole('button').textContent).toBe('设置');
    window.localStorage.setItem('tarvo.locale', 'en');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'tarvo.locale' }));
    });
    expect(screen.getByRole('button').textContent).toBe('Settings');
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useI18n())).toThrow('useI18n outside I18nProvider');
  });
});
