// Theme, language and response layout. The layout is the desktop program's
// setting: a choice shows only once the program has stored it.

import { useEffect, useRef, useState } from 'react';
import { useActionGuard } from '../account/useActionGuard';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import type { ChatLayout } from '../services/settingsServices';
import type { Services } from '../services/services';
import { useTheme, type ThemeChoice } from '../theme/ThemeProvider';
import { failureText } from '../workspace/failureText';
import { SettingsCard, SettingsDivider, SettingsRow } from './blocks';
import { ChoiceGroup } from './ChoiceGroup';

const kTexts = {
  layout: { en: 'Response layout', zh: '回答布局' },
  layoutHint: {
    en: 'Choose interactive comparisons, charts and forms automatically, or prefer simple text. Applies to chat and Spotlight.',
    zh: '自动选用交互式对比、图表和表单，或偏好简洁文本。适用于聊天和聚焦搜索。',
  },
  auto: { en: 'Automatic', zh: '自动' },
  simple: { en: 'Simple', zh: '简洁' },
};

const kLanguages: ReadonlyArray<{ value: Locale; label: string }> = [
  { value: 'en', label: 'English' },
  { value: 'zh', label: '简体中文' },
];

const kThemes: ReadonlyArray<ThemeChoice> = ['light', 'dark', 'system'];

function useResponseLayout(services: Services) {
  const [layout, setLayout] = useState<ChatLayout>('auto');
  const [error, setError] = useState('');
  // A choice the user made before the stored value arrived wins over it.
  const chosen = useRef(false);
  const guard = useActionGuard({ onStart: () => {}, onFailure: setError });

  useEffect(() => {
    let current = true;
    services.chatLayoutGet().then(
      (stored) => {
        if (current && !chosen.current && (stored === 'auto' || stored === 'simple')) setLayout(stored);
      },
      (failure: unknown) => {
        if (current && !chosen.current) setError(failureText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [services]);

  const choose = (next: ChatLayout) =>
    guard.run(async (alive) => {
      await services.chatLayoutSet(next);
      if (!alive()) return;
      chosen.current = true;
      setLayout(next);
      setError('');
    });

  return { layout, error, busy: guard.busy, choose };
}

export function AppearanceCard({ services }: { services: Services }) {
  const { t, locale, setLocale } = useI18n();
  const { choice, setChoice } = useTheme();
  const { layout, error, busy, choose } = useResponseLayout(services);
  return (
    <>
      <SettingsCard title={t('settings.section.appearance')} description={t('settings.ui.appearance_hint')}>
        <SettingsRow label={t('theme.label')} labelId="settings-theme-label">
          <ChoiceGroup
            name="settings-theme"
            labelId="settings-theme-label"
            choices={kThemes.map((value) => ({ value, label: t(`theme.${value}`) }))}
            value={choice}
            onChange={setChoice}
          />
        </SettingsRow>
        <SettingsDivider />
        <SettingsRow label={t('lang.label')} labelId="settings-language-label">
          <ChoiceGroup
            name="settings-language"
            labelId="settings-language-label"
            choices={kLanguages}
            value={locale}
            onChange={setLocale}
          />
        </SettingsRow>
        <SettingsDivider />
        <SettingsRow label={kTexts.layout[locale]} labelId="settings-layout-label" description={kTexts.layoutHint[locale]}>
          <ChoiceGroup
            name="settings-layout"
            labelId="settings-layout-label"
            choices={[
              { value: 'auto', label: kTexts.auto[locale] },
              { value: 'simple', label: kTexts.simple[locale] },
            ]}
            value={layout}
            onChange={(next) => {
              if (next !== layout) void choose(next);
            }}
            disabled={busy}
          />
        </SettingsRow>
      </SettingsCard>
      {error ? (
        <p className="settings-error" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );
}
