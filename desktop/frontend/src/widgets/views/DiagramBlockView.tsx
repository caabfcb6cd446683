// A diagram block: nodes and edges drawn from the computed layout, the
// optional states that switch parts of it on and off, and a text reading of
// the whole drawing for those who cannot see it.
import { useId, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { DiagramBlock, DiagramNode, DiagramState } from '../visualSpec';
import { kEdgeLabelLine, layoutDiagram, type DiagramLayout, type PlacedEdge, type PlacedNode } from '../layout/diagramLayout';
import { Disclosure } from '../../shell/Disclosure';

const kTexts = {
  en: {
    explore: 'Explore states',
    expand: 'Expand diagram',
    compact: 'Compact diagram',
    details: 'Read diagram details',
  },
  zh: {
    explore: '探索不同状态',
    expand: '展开图解',
    compact: '收起图解',
    details: '查看图解文字',
  },
} as const;

const kArrow = ' → ';

export interface DiagramBlockViewProps {
  block: DiagramBlock;
  compact: boolean;
  // The stored state id under the diagram's id, if any.
  selected: unknown;
  ready: boolean;
  onSelect: (stateId: string) => void;
}

export function selectedDiagramState(block: DiagramBlock, stored: unknown): DiagramState | null {
  const states = block.states ?? [];
  return states.find((state) => state.id === stored) ?? states[0] ?? null;
}

function edgeText(block: DiagramBlock, edge: { from: string; to: string; label?: string }): string {
  const label = (id: string) => block.nodes.find((node) => node.id === id)?.label ?? id;
  const base = `${label(edge.from)}${kArrow}${label(edge.to)}`;
  return edge.label ? `${base}: ${edge.label}` : base;
}

function nodeTitle(node: DiagramNode): string {
  return node.description ? `${node.label}\n${node.description}` : node.label;
}

function NodeSymbol({ node, layout, active }: { node: PlacedNode; layout: DiagramLayout; active: boolean }) {
  const { compact, orientation, halfWidth: hw, halfHeight: hh } = layout;
  const vertical = orientation === 'vertical';
  const rect = <rect className="tv-node-box" x={-hw} y={-hh} width={2 * hw} height={2 * hh} rx={compact ? 12 : 14} />;
  const withBox = vertical || node.symbol === 'box';
  let symbol = null;
  if (node.symbol === 'circle') {
    const radius = vertical ? (compact ? 16 : 20) : compact ? 23 : 29;
    symbol = <circle className="tv-node-circle" cx={0} cy={vertical ? (compact ? -12 : -27) : 0} r={radius} />;
  } else if (node.symbol === 'switch') {
    const transform = vertical
      ? compact
        ? 'translate(0 -12) scale(0.42)'
        : 'translate(0 -28) scale(0.55)'
      : compact
        ? 'scale(0.7)'
        : undefined;
    symbol = (
      <g className="tv-node-switch" transform={transform}>
        <line x1={-90} y1={0} x2={-35} y2={0} />
        <line x1={35} y1={0} x2={90} y2={0} />
        <circle cx={-35} cy={0} r={5} />
        <circle cx={35} cy={0} r={5} />
        {active ? <line x1={-35} y1={0} x2={35} y2={0} /> : <line x1={-35} y1={0} x2={24} y2={-35} />}
      </g>
    );
  }
  return (
    <>
      {withBox && rect}
      {symbol}
    </>
  );
}

function EdgeLabel({ edge, title }: { edge: PlacedEdge; title: string }) {
  const label = edge.label;
  if (!label) return null;
  const top = label.y - ((label.lines.length - 1) / 2) * kEdgeLabelLine;
  return (
    <g className="tv-edge-label">
      <title>{title}</title>
      <rect x={label.box.x} y={label.box.y} width={label.box.width} height={label.box.height} rx={3} />
      {label.lines.map((line, index) => (
        <text key={index} x={label.x} y={top + index * kEdgeLabelLine + 4} textAnchor={label.anchor}>
          {line}
        </text>
      ))}
    </g>
  );
}

export function DiagramBlockView({ block, compact, selected, ready, onSelect }: DiagramBlockViewProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const [expanded, setExpanded] = useState(false);
  const titleId = useId();
  const descId = useId();
  const state = selectedDiagramState(block, selected);
  const layout = layoutDiagram(block.nodes, block.edges, compact && !expanded);
  const activeNodes = state ? new Set(state.active_nodes) : null;
  const activeEdges = state ? new Set(state.active_edges) : null;
  const edgeTexts = block.edges.map((edge) => edgeText(block, edge));
  const title = state ? `${block.title} — ${state.label}` : block.title;
  const description = [...(state ? [state.description] : []), ...edgeTexts].join('; ');
  const nodeById = new Map(block.nodes.map((node) => [node.id, node]));

  return (
    <div className="tv-diagram">
      {block.states && block.states.length > 0 && (
        <div className="tv-diagram-states" role="group" aria-label={texts.explore}>
          {block.states.map((option) => (
            <button
              key={option.id}
              type="button"
              className="tv-chip"
              aria-pressed={option.id === state?.id}
              disabled={!ready}
              onClick={() => onSelect(option.id)}
            >
              {option.label}
            </button>
          ))}
        </div>
      )}
      <svg
        className={`tv-diagram-svg${layout.compact ? ' tv-diagram-compact' : ''}`}
        viewBox={`0 0 ${layout.width} ${layout.height}`}
        style={{ maxWidth: `${layout.width}px` }}
        role="img"
        aria-labelledby={titleId}
        aria-describedby={descId}
        data-orientation={layout.orientation}
      >
        <title id={titleId}>{title}</title>
        <desc id={descId}>{description}</desc>
        {layout.edges.map((edge) => {
          const inactive = activeEdges !== null && !activeEdges.has(edge.id);
          const index = block.edges.findIndex((original) => original.id === edge.id);
          return (
            <g key={edge.id} className={`tv-edge${inactive ? ' tv-inactive' : ''}`} data-edge={edge.id}>
              <path d={edge.path} />
              <path d={edge.arrow} />
              <EdgeLabel edge={edge} title={block.edges[index]?.label ?? ''} />
            </g>
          );
        })}
        {layout.nodes.map((node) => {
          const inactive = activeNodes !== null && !activeNodes.has(node.id);
          const original = nodeById.get(node.id)!;
          return (
            <g
              key={node.id}
              className={`tv-node${inactive ? ' tv-inactive' : ''}`}
              transform={`translate(${node.x} ${node.y})`}
              data-node={node.id}
            >
              <title>{nodeTitle(original)}</title>
              <NodeSymbol node={node} layout={layout} active={!inactive} />
              {node.labelLines.map((line, index) => (
                <text key={index} x={0} y={node.labelY[index]} textAnchor="middle">
                  {line}
                </text>
              ))}
            </g>
          );
        })}
      </svg>
      {state && (
        <p className="tv-diagram-state" aria-live="polite">
          {state.description}
        </p>
      )}
      {compact && (
        <button type="button" className="tv-small-button" aria-expanded={expanded} onClick={() => setExpanded((open) => !open)}>
          {expanded ? texts.compact : texts.expand}
        </button>
      )}
      {!compact && block.caption && <p className="tv-caption">{block.caption}</p>}
      <Disclosure className="tv-disclosure tv-diagram-details" summary={texts.details}>
        {compact && block.caption && <p className="tv-caption">{block.caption}</p>}
        <ul>
          {block.nodes.map((node) => (
            <li key={`n:${node.id}`}>
              <strong>{node.label}</strong>
              {node.description ? `: ${node.description}` : ''}
            </li>
          ))}
          {block.edges.map((edge, index) => (
            <li key={`e:${edge.id}`}>{edgeTexts[index]}</li>
          ))}
        </ul>
      </Disclosure>
    </div>
  );
}
