// The search card: shortcuts, the results count and the extra file
// extensions the indexer takes in.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useActionGuard } from '../account/useActionGuard';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import type { RuntimeStatus } from '../services/chatServices';
import type { Services } from '../services/services';
import { SettingsCard, SettingsDivider, SettingsRow } from './blocks';
import { readResultCount, resultCountFromInput, writeResultCount } from './resultCount';
import { Disclosure } from '../shell/Disclosure';

type Text = Record<Locale, string>;

const kIndexingSaved: Text = {
  en: 'Indexing settings saved. Changes apply on the next scan.',
  zh: '索引设置已保存，下次扫描时生效。',
};

export interface SearchCardProps {
  services: Services;
  // Null until the runtime status has arrived.
  runtime: RuntimeStatus | null;
  shortcuts?: ReactNode;
}

function ResultCountRow() {
  const { t } = useI18n();
  const [count, setCount] = useState(readResultCount);
  return (
    <SettingsRow label={t('settings.results')} description={t('settings.results.hint')} htmlFor="settings-results">
      <input
        id="settings-results"
        className="settings-input settings-number"
        type="number"
        min={1}
        max={50}
        value={count}
        onChange={(event) => setCount(writeResultCount(resultCountFromInput(event.target.value)))}
      />
    </SettingsRow>
  );
}

function IndexingSection({ services, runtime }: Omit<SearchCardProps, 'shortcuts'>) {
  const { t, locale } = useI18n();
  const [text, setText] = useState('');
  // Kept as what to say, so a notice shown before the language switch
  // follows it; a failure stays as the program said it.
  const [notice, setNotice] = useState<Text | null>(null);
  const initialised = useRef(false);
  const guard = useActionGuard({
    onStart: () => setNotice(null),
    onFailure: (failure: string) => setNotice({ en: failure, zh: failure }),
  });

  useEffect(() => {
    if (!runtime || initialised.current) return;
    initialised.current = true;
    setText(runtime.extra_extensions ?? '');
  }, [runtime]);

  const save = () =>
    guard.run(async (alive) => {
      await services.applyRuntimeConfig({ extra_extensions: text });
      if (alive()) setNotice(kIndexingSaved);
    });

  return (
    <Disclosure className="settings-advanced" summary={t('settings.ui.advanced_indexing')}>
      <div className="settings-advanced-body">
        <label className="settings-label" htmlFor="settings-extra-ext">
          {t('settings.extra_ext.label')}
        </label>
        <div className="settings-inline-field">
          <input
            id="settings-extra-ext"
            className="settings-input"
            type="text"
            autoComplete="off"
            spellCheck={false}
            placeholder={t('settings.extra_ext.placeholder')}
            aria-describedby="settings-extra-ext-hint"
            value={text}
            onChange={(event) => setText(event.target.value)}
          />
          <button type="button" className="settings-button settings-button-small" disabled={guard.busy} onClick={() => void save()}>
            {t(guard.busy ? 'settings.ui.saving' : 'settings.ui.save_indexing')}
          </button>
        </div>
        <p className="settings-description" id="settings-extra-ext-hint">
          {t('settings.extra_ext.hint')}
        </p>
        <p className="settings-notice" role="status" aria-live="polite">
          {notice?.[locale] ?? ''}
        </p>
      </div>
    </Disclosure>
  );
}

export function SearchCard({ services, runtime, shortcuts }: SearchCardProps) {
  const { t } = useI18n();
  return (
    <SettingsCard title={t('settings.ui.search')} description={t('settings.ui.search_hint')}>
      {shortcuts}
      {shortcuts ? <SettingsDivider /> : null}
      <ResultCountRow />
      <IndexingSection services={services} runtime={runtime} />
    </SettingsCard>
  );
}
