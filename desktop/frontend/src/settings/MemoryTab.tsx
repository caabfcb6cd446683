// The "Memory & data" tab of the settings page: what the assistant learned
// and stored, with forgetting, deleting and clearing behind a confirmation.
// The desktop program does the work; the tab reads, confirms and reloads.
import { lazy, Suspense } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { AccountStatus } from '../services/records';
import { services as defaultServices, type Services } from '../services/services';
import { SettingsCard, SettingsRow, useConfirmation } from './blocks';
import { EpisodeList, KnowledgeList, PrefList } from './memory/MemoryLists';
import { FailedJobList, useFailedJobs } from './memory/FailedJobList';
import { MemorySection } from './memory/MemorySection';
import { RefreshIcon } from './memory/memoryIcons';
import { kScopeRows, knownCount } from './memory/memoryScopes';
import { useMemoryData } from './memory/useMemoryData';

const KnowledgeGraph = lazy(() => import('../graph/KnowledgeGraph'));

const kUnknown = '—';

export interface MemoryTabProps {
  services?: Services;
  account: AccountStatus | null;
  onOpenAccount: () => void;
}

// The panel keeps this tab mounted while hidden, so its lists load when the
// settings page opens, whichever tab is shown.
export function MemoryTab({ services = defaultServices }: MemoryTabProps) {
  const { t } = useI18n();
  const memory = useMemoryData(services);
  const confirmation = useConfirmation();
  const { snapshot, busy } = memory;
  const failedJobs = useFailedJobs(services, snapshot?.learning.failed ?? 0, memory.revision);
  const shown = (value: number | undefined) => (snapshot && value !== undefined ? String(value) : kUnknown);

  const ask = (title: string, description: string, change: () => Promise<unknown>, opener: HTMLElement) =>
    confirmation.ask({ title, description, opener, action: () => memory.changeAndReload(change) });

  const badges = [
    { key: 'settings.memory.knowledge', value: snapshot?.learning.observations },
    { key: 'settings.memory.pending', value: snapshot?.learning.pending },
    { key: 'settings.memory.failed', value: snapshot?.learning.failed },
  ];

  return (
    <div className="memory-tab">
      <SettingsCard title={t('settings.memory.learning')} description={t('settings.ui.learning_hint')}>
        <div className="memory-badges" role="group" aria-label={t('settings.ui.memory_stats')}>
          {badges.map(({ key, value }) => (
            <span className="settings-badge memory-stat" key={key}>
              {t(key)}: {shown(value)}
            </span>
          ))}
        </div>
        <button
          type="button"
          className="settings-button memory-refresh"
          disabled={busy}
          onClick={() => void memory.refresh()}
        >
          <RefreshIcon />
          {t('settings.memory.refresh')}
        </button>
        <p className="settings-description">{t('settings.memory.history_hint')}</p>
        {failedJobs.length > 0 ? (
          <MemorySection label={t('settings.memory.failed')} badge={String(failedJobs.length)}>
            <FailedJobList
              jobs={failedJobs}
              disabled={busy}
              onRetry={(job) => void memory.changeAndReload(() => services.memoryRetryLearningJob(job.message_id)).catch(() => {})}
            />
          </MemorySection>
        ) : null}
        {memory.notice ? (
          <p className="memory-notice" role="alert" aria-live="assertive">
            {memory.notice}
          </p>
        ) : null}
      </SettingsCard>

      <SettingsCard title={t('settings.ui.browse_memory')} description={t('settings.ui.browse_hint')}>
        <MemorySection label={t('settings.memory.knowledge')} badge={shown(snapshot?.knowledge.length)}>
          <KnowledgeList
            items={snapshot?.knowledge ?? null}
            disabled={busy}
            onRemove={(item, opener) =>
              ask(
                t('settings.memory.forget'),
                t('settings.ui.forget_hint', { statement: item.statement }),
                () => services.memoryForgetKnowledge(item.topic_key),
                opener,
              )
            }
          />
        </MemorySection>
        <MemorySection label={t('settings.memory.saved_prefs')} badge={shown(snapshot?.prefs.length)}>
          <PrefList
            items={snapshot?.prefs ?? null}
            disabled={busy}
            onRemove={(item, opener) =>
              ask(
                t('settings.ui.delete_pref'),
                `${item.key}. ${t('settings.ui.clear_data_hint')}`,
                () => services.memoryDeletePref(item.key),
                opener,
              )
            }
          />
        </MemorySection>
        <MemorySection label={t('settings.memory.recent')} badge={shown(snapshot?.stats.episodes_count)}>
          <EpisodeList
            items={snapshot?.episodes ?? null}
            disabled={busy}
            onRemove={(item, opener) =>
              ask(
                t('settings.ui.delete_episode'),
                t('settings.ui.clear_data_hint'),
                () => services.memoryDeleteEpisode(item.id),
                opener,
              )
            }
          />
        </MemorySection>
        <MemorySection label={t('graph.show')} badge={shown(snapshot?.stats.graph_nodes)}>
          <Suspense fallback={<p className="settings-empty">{t('graph.loading')}</p>}>
            <KnowledgeGraph revision={memory.revision} services={services} />
          </Suspense>
        </MemorySection>
      </SettingsCard>

      <SettingsCard title={t('settings.ui.data_management')} description={t('settings.ui.data_hint')}>
        <MemorySection label={t('settings.ui.clear_options')}>
          {kScopeRows.map((row) => {
            const count = knownCount(snapshot, row);
            const labelId = `memory-clear-${row.scope}`;
            return (
              <SettingsRow
                key={row.scope}
                className="memory-clear-row"
                label={t(row.labelKey)}
                labelId={labelId}
                description={t('settings.ui.items', { count: count ?? 0 })}
              >
                <button
                  type="button"
                  className="settings-button settings-button-danger"
                  aria-describedby={labelId}
                  disabled={busy || !count}
                  onClick={(event) =>
                    ask(
                      t(row.titleKey),
                      t('settings.ui.clear_data_hint'),
                      () => services.memoryClearScope(row.scope),
                      event.currentTarget,
                    )
                  }
                >
                  {t('settings.ui.clear')}
                </button>
              </SettingsRow>
            );
          })}
        </MemorySection>
      </SettingsCard>
      {confirmation.dialog}
    </div>
  );
}
