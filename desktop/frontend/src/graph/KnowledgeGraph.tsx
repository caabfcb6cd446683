// The knowledge-graph view: the document and chat-memory graphs, searched,
// focused and explored on a hand-drawn canvas. Loaded as its own chunk when
// the workspace panel's graph card is opened.

import { useMemo, useState, type FormEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { services as defaultServices, type Services } from '../services/services';
import { SearchIcon } from '../shell/icons';
import { GraphCanvas } from './GraphCanvas';
import { GraphDetails } from './GraphDetails';
import { FitIcon, NetworkIcon, RefreshIcon, ZoomInIcon, ZoomOutIcon } from './graphIcons';
import { nodeColour, presentKinds } from './graphKinds';
import { kZoomInFactor, kZoomOutFactor, zoomPercent } from './graphLayout';
import type { GraphSource } from './graphRecords';
import { kSearchLimit, useKnowledgeGraph } from './useKnowledgeGraph';
import { Disclosure } from '../shell/Disclosure';

export interface KnowledgeGraphProps {
  revision?: number;
  services?: Services;
}

const kSources: ReadonlyArray<{ source: GraphSource; key: string }> = [
  { source: 'documents', key: 'graph.documents' },
  { source: 'memory', key: 'graph.memory' },
];

export default function KnowledgeGraph({ revision = 0, services = defaultServices }: KnowledgeGraphProps) {
  const { t } = useI18n();
  const view = useKnowledgeGraph(services, revision);
  const [showAllLabels, setShowAllLabels] = useState(false);
  const { graph, edges, loading, selected } = view;
  const nodesById = useMemo(() => new Map(graph.nodes.map((node) => [node.id, node])), [graph]);
  const selectedNode = selected === null ? null : (nodesById.get(selected) ?? null);
  const kinds = presentKinds(graph.nodes);

  const onSearch = (event: FormEvent) => {
    event.preventDefault();
    view.submitSearch();
  };

  const status = loading
    ? t('graph.loading')
    : [
        `${t('graph.count_nodes', { shown: graph.nodes.length, count: graph.total_nodes })} · ${t(
          'graph.count_relations',
          { edges: edges.length, count: graph.total_edges },
        )}`,
        graph.truncated ? t('graph.bounded') : '',
      ]
        .filter((part) => part !== '')
        .join(' ');

  return (
    <section className="graph-view" aria-labelledby="graph-view-title">
      <header className="graph-header">
        <h4 id="graph-view-title" className="graph-title">
          <NetworkIcon size={18} />
          {t('graph.title')}
        </h4>
        <div className="graph-sources">
          {kSources.map(({ source, key }) => (
            <button
              key={source}
              type="button"
              className="graph-button graph-source"
              aria-pressed={view.source === source}
              onClick={() => view.chooseSource(source)}
            >
              {t(key)}
            </button>
          ))}
        </div>
      </header>

      <div className="graph-toolbar">
        <form className="graph-search" role="search" onSubmit={onSearch}>
          <input
            type="search"
            value={view.search}
            maxLength={kSearchLimit}
            aria-label={t('graph.search')}
            placeholder={t('graph.search')}
            onChange={(event) => view.setSearch(event.target.value)}
          />
          <button type="submit" className="graph-button">
            <SearchIcon size={14} />
            {t('graph.search_button')}
          </button>
        </form>
        <button type="button" className="graph-button" onClick={view.overview}>
          {t('graph.overview')}
        </button>
        <button
          type="button"
          className="graph-button graph-icon-button"
          title={t('graph.refresh')}
          aria-label={t('graph.refresh')}
          disabled={loading}
          onClick={view.refresh}
        >
          <RefreshIcon size={14} />
        </button>
      </div>

      {view.error !== '' && (
        <div className="graph-alert graph-alert-error" role="alert">
          {view.error}
        </div>
      )}
      {!loading && !graph.focus_found && (
        <div className="graph-alert graph-alert-missing" role="alert">
          {t('graph.missing')}
        </div>
      )}
      <p className="graph-status" role="status" aria-live="polite">
        {status}
      </p>

      <div className="graph-body">
        <div className="graph-stage">
          <GraphCanvas
            nodes={graph.nodes}
            edges={edges}
            positions={view.positions}
            transform={view.transform}
            selected={selected}
            showAllLabels={showAllLabels}
            generation={view.generation}
            onSelect={view.select}
            onMoveNode={view.moveNode}
            onPan={view.setTransform}
            onZoom={view.zoomBy}
          />
          {!loading && graph.nodes.length === 0 && <p className="graph-empty">{t('graph.empty')}</p>}
          <div className="graph-controls">
            <button
              type="button"
              className="graph-button graph-icon-button"
              title={t('graph.zoom_out')}
              aria-label={t('graph.zoom_out')}
              onClick={() => view.zoomBy(kZoomOutFactor)}
            >
              <ZoomOutIcon size={14} />
            </button>
            <span className="graph-zoom" aria-live="polite">
              {zoomPercent(view.transform.zoom)}
            </span>
            <button
              type="button"
              className="graph-button graph-icon-button"
              title={t('graph.zoom_in')}
              aria-label={t('graph.zoom_in')}
              onClick={() => view.zoomBy(kZoomInFactor)}
            >
              <ZoomInIcon size={14} />
            </button>
            <button
              type="button"
              className="graph-button graph-icon-button"
              title={t('graph.fit')}
              aria-label={t('graph.fit')}
              onClick={view.fit}
            >
              <FitIcon size={14} />
            </button>
            <label className="graph-labels-switch">
              <input
                type="checkbox"
                role="switch"
                checked={showAllLabels}
                onChange={(event) => setShowAllLabels(event.target.checked)}
              />
              {t('graph.labels')}
            </label>
          </div>
        </div>
        <GraphDetails
          node={selectedNode}
          nodesById={nodesById}
          edges={edges}
          onSelect={view.select}
          onExpand={view.expand}
          onOpenFile={view.openFile}
        />
      </div>

      <p className="graph-muted graph-hint">{t('graph.hint')}</p>
      {kinds.length > 0 && (
        <ul className="graph-legend">
          {kinds.map((kind) => (
            <li key={kind}>
              <span className="graph-dot" style={{ background: nodeColour(kind) }} aria-hidden="true" />
              {t(`graph.kind.${kind}`)}
            </li>
          ))}
        </ul>
      )}
      {graph.nodes.length > 0 && (
        <Disclosure className="graph-list" summary={`${t('graph.list')} (${graph.nodes.length})`}>
          <div className="graph-list-items">
            {graph.nodes.map((node) => (
              <button
                key={node.id}
                type="button"
                className="graph-list-item"
                aria-pressed={node.id === selected}
                onClick={() => view.select(node.id)}
              >
                <span className="graph-dot" style={{ background: nodeColour(node.kind) }} aria-hidden="true" />
                {node.label}
              </button>
            ))}
          </div>
        </Disclosure>
      )}
    </section>
  );
}
