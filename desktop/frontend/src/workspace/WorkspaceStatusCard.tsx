// The panel's status card: the selected workspace's totals, the live status
// line of automatic indexing and the two index buttons.

import { useI18n } from '../i18n/I18nProvider';
import type { CatalogueText, WorkspaceTotals } from './indexProgress';

interface Props {
  name: string;
  totals: WorkspaceTotals;
  statusLine: readonly CatalogueText[];
  hasWorkspace: boolean;
  hasFolders: boolean;
  busy: boolean;
  loading: boolean;
  onRefresh: () => void;
  onAdd: () => void;
  onReindex: () => void;
}

const kMetrics: ReadonlyArray<{ field: keyof WorkspaceTotals; key: string }> = [
  { field: 'files', key: 'workspace.metric.files' },
  { field: 'text', key: 'workspace.metric.text' },
  { field: 'classified', key: 'workspace.metric.classified' },
  { field: 'embedded', key: 'workspace.metric.embedded' },
];

export function WorkspaceStatusCard(props: Props) {
  const { name, totals, statusLine, hasWorkspace, hasFolders, busy, loading } = props;
  const { locale, t } = useI18n();
  const numbers = new Intl.NumberFormat(locale === 'zh' ? 'zh-CN' : 'en-US');

  return (
    <section className="workspace-card workspace-status" aria-labelledby="workspace-status-title">
      <div className="workspace-status-heading">
        <h3 id="workspace-status-title">{name}</h3>
        <button type="button" className="workspace-button" disabled={busy || loading} onClick={props.onRefresh}>
          {t('action.refresh')}
        </button>
      </div>
      <div className="workspace-metrics">
        {kMetrics.map(({ field, key }) => (
          <div key={field} className="workspace-metric" data-metric={field}>
            <strong>{numbers.format(totals[field])}</strong>
            <span>{t(key)}</span>
          </div>
        ))}
      </div>
      <p className="workspace-hint">{t('workspace.index_hint')}</p>
      {statusLine.length > 0 && (
        <p className="workspace-status-line" role="status" aria-live="polite">
          {statusLine.map(({ key, values }) => t(key, values)).join(' · ')}
        </p>
      )}
      <div className="workspace-actions">
        <button
          type="button"
          className="workspace-button workspace-button-primary"
          disabled={busy || !hasWorkspace}
          onClick={props.onAdd}
        >
          {t('workspace.add')}
        </button>
        <button type="button" className="workspace-button" disabled={busy || !hasFolders} onClick={props.onReindex}>
          {t('workspace.reindex')}
        </button>
      </div>
    </section>
  );
}
