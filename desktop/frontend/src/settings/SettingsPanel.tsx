// The main window's settings page: its heading, the category tabs and the
// runtime status they share. Mounted only while the settings tab is shown,
// so every visit starts from fresh state.

import * as Tabs from '@radix-ui/react-tabs';
import { useEffect, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { RuntimeStatus } from '../services/chatServices';
import type { AccountStatus } from '../services/records';
import { services as defaultServices, type Services } from '../services/services';
import { FeedbackDialog } from '../feedback/FeedbackDialog';
import { ShortcutSettings } from '../shortcuts/ShortcutSettings';
import { failureText } from '../workspace/failureText';
import { ConnectionsTab } from './ConnectionsTab';
import { GeneralTab } from './GeneralTab';
import { MemoryTab } from './MemoryTab';
import { SkillsTab } from './SkillsTab';
import { BrainIcon, GlobeIcon, PuzzleIcon, SlidersIcon } from './settingsIcons';

export interface SettingsPanelProps {
  account: AccountStatus | null;
  onOpenAccount: () => void;
  services?: Services;
}

type Category = 'general' | 'connections' | 'skills' | 'memory';

function useRuntimeStatus(services: Services) {
  const [runtime, setRuntime] = useState<RuntimeStatus | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let current = true;
    services.getRuntimeStatus().then(
      (status) => {
        if (current) setRuntime(status);
      },
      (failure: unknown) => {
        if (current) setError(failureText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [services]);
  return { runtime, error };
}

export default function SettingsPanel({ account, onOpenAccount, services = defaultServices }: SettingsPanelProps) {
  const { t } = useI18n();
  const [category, setCategory] = useState<Category>('general');
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const { runtime, error } = useRuntimeStatus(services);

  return (
    <section className="settings-panel" aria-labelledby="settings-title">
      <header className="settings-header">
        <h2 id="settings-title" className="settings-title">
          {t('settings.title')}
        </h2>
        <p className="settings-description">{t('settings.ui.intro')}</p>
        {error ? (
          <p className="settings-error" role="alert">
            {error}
          </p>
        ) : null}
      </header>
      <Tabs.Root className="settings-tabs" value={category} onValueChange={(next) => setCategory(next as Category)}>
        <Tabs.List className="settings-tab-list" aria-label={t('settings.ui.categories')}>
          <Tabs.Trigger className="settings-tab" value="general">
            <SlidersIcon />
            <span>{t('settings.ui.general')}</span>
          </Tabs.Trigger>
          <Tabs.Trigger className="settings-tab" value="connections">
            <GlobeIcon />
            <span>{t('settings.ui.connections')}</span>
          </Tabs.Trigger>
          <Tabs.Trigger className="settings-tab" value="skills">
            <PuzzleIcon />
            <span>{t('settings.skills.title')}</span>
          </Tabs.Trigger>
          <Tabs.Trigger className="settings-tab" value="memory">
            <BrainIcon />
            <span>{t('settings.ui.memory')}</span>
          </Tabs.Trigger>
        </Tabs.List>
        {/* Every tab stays mounted so that each loads its data when the page opens. */}
        <Tabs.Content className="settings-tab-panel" value="general" forceMount hidden={category !== 'general'}>
          <GeneralTab
            services={services}
            account={account}
            onOpenAccount={onOpenAccount}
            onSendFeedback={() => setFeedbackOpen(true)}
            runtime={runtime}
            shortcuts={<ShortcutSettings services={services} />}
          />
        </Tabs.Content>
        <Tabs.Content className="settings-tab-panel" value="connections" forceMount hidden={category !== 'connections'}>
          <ConnectionsTab services={services} account={account} onOpenAccount={onOpenAccount} runtime={runtime} />
        </Tabs.Content>
        <Tabs.Content className="settings-tab-panel" value="skills" forceMount hidden={category !== 'skills'}>
          <SkillsTab services={services} />
        </Tabs.Content>
        <Tabs.Content className="settings-tab-panel" value="memory" forceMount hidden={category !== 'memory'}>
          <MemoryTab services={services} account={account} onOpenAccount={onOpenAccount} />
        </Tabs.Content>
      </Tabs.Root>
      <FeedbackDialog open={feedbackOpen} onOpenChange={setFeedbackOpen} services={services} />
    </section>
  );
}
