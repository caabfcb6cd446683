// The welcome's first step names the window's language and switches it:
// a user whose system reads in another language than the window does picks
// theirs before reading on. Each choice is written in its own language.
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import { kLanguageLabel } from './welcomeTexts';

const kChoices: ReadonlyArray<{ value: Locale; label: string }> = [
  { value: 'en', label: 'English' },
  { value: 'zh', label: '简体中文' },
];

export function StepLanguage() {
  const { locale, setLocale } = useI18n();
  return (
    <div className="welcome-language" role="group" aria-label={kLanguageLabel[locale]}>
      <span className="welcome-language-label">{kLanguageLabel[locale]}</span>
      {kChoices.map(({ value, label }) => (
        <button
          key={value}
          type="button"
          lang={value === 'zh' ? 'zh-Hans' : 'en'}
          className="welcome-language-choice"
          aria-pressed={locale === value}
          onClick={() => setLocale(value)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
