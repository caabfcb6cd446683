// The workspaces tab: choosing and creating workspaces, the selected one's
// folders and indexing status, and adding and scanning folders. Loaded on
// its first visit and then kept mounted, hidden while other tabs show.

import { lazy, Suspense, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { services as defaultServices, type Services } from '../services/services';
import { RenderGuard } from '../shell/RenderGuard';
import type { IndexSummary } from '../spotlight/indexSummary';
import { shownFailureText } from './failureText';
import { useWorkspacePanel } from './useWorkspacePanel';
import { WorkspaceFolders } from './WorkspaceFolders';
import { WorkspacePicker } from './WorkspacePicker';
import { WorkspaceStatusCard } from './WorkspaceStatusCard';

export interface WorkspacePanelProps {
  active?: boolean;
  services?: Services;
}

const KnowledgeGraph = lazy(() => import('../graph/KnowledgeGraph'));

// The knowledge graph is loaded on first opening and discarded on hiding.
function GraphCard({ revision, services }: { revision: number; services: Services }) {
  const { t } = useI18n();
  const [shown, setShown] = useState(false);
  const loading = <p role="status">{t('graph.loading')}</p>;
  return (
    <section className="workspace-card workspace-graph" aria-labelledby="workspace-graph-title">
      <div className="workspace-status-heading">
        <h3 id="workspace-graph-title">{t('graph.title')}</h3>
        <button
          type="button"
          className="workspace-button"
          aria-expanded={shown}
          aria-controls="workspace-graph-region"
          onClick={() => setShown((value) => !value)}
        >
          {t(shown ? 'graph.hide' : 'graph.show')}
        </button>
      </div>
      <p className="workspace-hint">{t('workspace.graph_hint')}</p>
      {shown && (
        <div id="workspace-graph-region" className="workspace-graph-region">
          <RenderGuard fallback={loading} resetKey={null}>
            <Suspense fallback={loading}>
              <KnowledgeGraph revision={revision} services={services} />
            </Suspense>
          </RenderGuard>
        </div>
      )}
    </section>
  );
}

// The index at work: a filled bar and "n / total" where the amount of work
// is known, else a bar that only says work goes on.
function IndexProgressBar({ progress }: { progress: IndexSummary }) {
  const bar = progress.bar ?? {};
  return (
    <div className="workspace-alert workspace-job" role="status">
      {bar.max !== undefined ? (
        <progress className="workspace-progress-bar" aria-label={progress.headline} max={bar.max} value={bar.value} />
      ) : (
        <div className="workspace-progress" role="progressbar" aria-label={progress.headline} />
      )}
      <p className="workspace-alert-title">
        {progress.headline}
        {progress.counter !== null && <span className="workspace-progress-count">{progress.counter}</span>}
      </p>
    </div>
  );
}

export default function WorkspacePanel({ active = true, services = defaultServices }: WorkspacePanelProps) {
  const { t, locale } = useI18n();
  const panel = useWorkspacePanel(services, active);
  const { job, status } = panel;
  const jobText = job.progress ? t(job.progress.key, job.progress.values) : '';
  const progress = panel.indexProgress;

  return (
    <section className="workspace-panel" data-active={active ? 'true' : 'false'} aria-labelledby="workspace-title">
      <header className="workspace-header">
        <h2 id="workspace-title">{t('workspace.title')}</h2>
        <p>{t('workspace.lede')}</p>
      </header>
      <div className="workspace-columns">
        <WorkspacePicker
          workspaces={panel.workspaces}
          selected={panel.selected}
          busy={panel.busy}
          creating={panel.creating}
          onSelect={panel.select}
          onCreate={panel.create}
        />
        <div className="workspace-main">
          <WorkspaceStatusCard
            name={panel.selected}
            totals={panel.totals}
            statusLine={panel.statusLine}
            hasWorkspace={panel.selectedExists}
            hasFolders={status.roots.length > 0}
            busy={panel.busy}
            loading={panel.listLoading || status.loading}
            onRefresh={panel.refreshStatus}
            onAdd={() => panel.index(true)}
            onReindex={() => panel.index(false)}
          />
          {job.running ? (
            <div className="workspace-alert workspace-job" role="status">
              <div className="workspace-progress" role="progressbar" aria-label={jobText} />
              <p className="workspace-alert-title">{jobText}</p>
              <p>{t('workspace.job.scan')}</p>
            </div>
          ) : (
            progress && <IndexProgressBar progress={progress} />
          )}
          {panel.error !== '' && (
            <div className="workspace-alert workspace-alert-error" role="alert">
              {shownFailureText(panel.error, locale)}
            </div>
          )}
          {job.success && (
            <div className="workspace-alert workspace-alert-success" role="status">
              {t(job.success.key, job.success.values)}
            </div>
          )}
          {job.notices.map((notice) => (
            <div key={notice.key} className="workspace-alert workspace-alert-notice" role="status">
              {t(notice.key, notice.values)}
            </div>
          ))}
          <WorkspaceFolders
            roots={status.roots}
            loading={panel.listLoading || status.loading}
            busy={panel.busy}
            onOpen={panel.openFolder}
            onRelocate={panel.relocateFolder}
            reindexed={panel.reindexed}
            onRemove={panel.removeFolder}
          />
          <GraphCard revision={status.graphRevision} services={services} />
        </div>
      </div>
    </section>
  );
}
