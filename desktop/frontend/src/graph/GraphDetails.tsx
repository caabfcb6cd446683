// The details panel beside the graph: what the selected node is, what
// supports it, and the relations that lead on to its neighbours.

import { useI18n } from '../i18n/I18nProvider';
import type { GraphEdge, GraphNode } from './graphRecords';

interface Props {
  node: GraphNode | null;
  nodesById: ReadonlyMap<string, GraphNode>;
  edges: readonly GraphEdge[];
  onSelect(id: string): void;
  onExpand(): void;
  onOpenFile(path: string): void;
}

interface Evidence {
  conversationId: unknown;
  messageId: unknown;
  quote: string;
}

function evidenceOf(properties: Record<string, unknown>): Evidence[] {
  const list = properties.evidence;
  if (!Array.isArray(list)) return [];
  return list
    .filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null)
    .map((item) => ({
      conversationId: item.conversation_id,
      messageId: item.message_id,
      quote: typeof item.quote === 'string' ? item.quote : '',
    }));
}

const textOf = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function GraphDetails({ node, nodesById, edges, onSelect, onExpand, onOpenFile }: Props) {
  const { t } = useI18n();
  if (!node) {
    return (
      <aside className="graph-details" aria-label={t('graph.details')}>
        <h5 className="graph-details-heading">{t('graph.details')}</h5>
        <p className="graph-muted">{t('graph.select')}</p>
      </aside>
    );
  }

  const { properties } = node;
  const path = textOf(properties.path);
  const topicKey = textOf(properties.topic_key);
  const evidence = evidenceOf(properties);
  const relations = edges.filter((edge) => edge.source === node.id || edge.target === node.id);

  return (
    <aside className="graph-details" aria-label={t('graph.details')}>
      <h5 className="graph-details-heading">{t('graph.details')}</h5>
      <span className="graph-badge" data-kind={node.kind}>
        {t(`graph.kind.${node.kind}`)}
      </span>
      <h6 className="graph-details-title">{node.label}</h6>
      {node.summary !== '' && node.summary !== node.label && <p className="graph-summary">{node.summary}</p>}
      {path !== null && <code className="graph-code">{path}</code>}
      {topicKey !== null && <code className="graph-code">{topicKey}</code>}
      {isNumber(properties.confidence) && (
        <p className="graph-fact">{`${t('graph.confidence')}: ${Math.round(properties.confidence * 100)}%`}</p>
      )}
      {isNumber(properties.proof_count) && (
        <p className="graph-fact">
          {`${t('graph.proofs')}: ${properties.proof_count} / ${String(properties.conversation_count ?? 0)}`}
        </p>
      )}
      <div className="graph-details-actions">
        <button type="button" className="graph-button" onClick={onExpand}>
          {t('graph.expand')}
        </button>
        {node.kind === 'file' && path !== null && (
          <button type="button" className="graph-button" onClick={() => onOpenFile(path)}>
            {t('graph.open_file')}
          </button>
        )}
      </div>
      {evidence.length > 0 && (
        <section className="graph-details-section">
          <h6>{t('graph.evidence')}</h6>
          <ul className="graph-evidence">
            {evidence.map((entry, index) => (
              <li key={index}>
                <span className="graph-muted">
                  {`${t('graph.kind.conversation')} #${String(entry.conversationId)} · #${String(entry.messageId)}`}
                </span>
                <q>{entry.quote}</q>
              </li>
            ))}
          </ul>
        </section>
      )}
      {relations.length > 0 && (
        <section className="graph-details-section">
          <h6>{t('graph.neighbors')}</h6>
          <ul className="graph-relations">
            {relations.map((edge) => {
              const outgoing = edge.source === node.id;
              const other = nodesById.get(outgoing ? edge.target : edge.source);
              const quote = textOf(edge.evidence.quote);
              if (!other) return null;
              return (
                <li key={edge.id}>
                  <span className="graph-relation-kind">
                    {`${outgoing ? '→' : '←'} ${t(`graph.edge.${edge.kind}`)}`}
                  </span>
                  <button type="button" className="graph-link" onClick={() => onSelect(other.id)}>
                    {other.label}
                  </button>
                  {quote !== null && <q className="graph-muted">{quote}</q>}
                </li>
              );
            })}
          </ul>
        </section>
      )}
    </aside>
  );
}
