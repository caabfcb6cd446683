// The knowledge graph drawn as SVG: edges with arrowheads, nodes with their
// labels, and the pointer gestures that select, drag, pan and zoom.

import { useEffect, useId, useRef, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { nodeColour, nodeRadius } from './graphKinds';
import {
  kCanvasHeight,
  kCanvasWidth,
  labelledNodes,
  neighbourhood,
  shortLabel,
  wheelZoomFactor,
  type Point,
  type Positions,
  type ViewTransform,
} from './graphLayout';
import type { GraphEdge, GraphNode } from './graphRecords';

interface Props {
  nodes: readonly GraphNode[];
  edges: readonly GraphEdge[];
  positions: Positions;
  transform: ViewTransform;
  selected: string | null;
  showAllLabels: boolean;
  generation: number;
  onSelect(id: string | null): void;
  onMoveNode(id: string, to: Point): void;
  onPan(transform: ViewTransform): void;
  onZoom(factor: number, around: Point): void;
}

interface Drag {
  pointerId: number;
  node: string | null;
  start: Point;
  origin: Point;
  moved: boolean;
}

// Movement beyond this (|dx| + |dy| in canvas units) turns a press into a drag.
const kDragThreshold = 1;
// The arrowhead's tip stops this far outside the target's circle.
const kArrowGap = 3;

function toCanvas(svg: SVGSVGElement, clientX: number, clientY: number): Point {
  const matrix = typeof svg.getScreenCTM === 'function' ? svg.getScreenCTM() : null;
  if (matrix) {
    const point = new DOMPoint(clientX, clientY).matrixTransform(matrix.inverse());
    return { x: point.x, y: point.y };
  }
  const rect = svg.getBoundingClientRect();
  return {
    x: rect.width > 0 ? ((clientX - rect.left) * kCanvasWidth) / rect.width : 0,
    y: rect.height > 0 ? ((clientY - rect.top) * kCanvasHeight) / rect.height : 0,
  };
}

function nodeUnder(target: EventTarget | null): string | null {
  const element = target instanceof Element ? target.closest('[data-node-id]') : null;
  return element?.getAttribute('data-node-id') ?? null;
}

function edgeLine(from: Point, to: Point, targetRadius: number) {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const length = Math.hypot(dx, dy);
  const stop = length > 0 ? Math.max(0, length - targetRadius - kArrowGap) / length : 0;
  return { x1: from.x, y1: from.y, x2: from.x + dx * stop, y2: from.y + dy * stop };
}

export function GraphCanvas(props: Props) {
  const { nodes, edges, positions, transform, selected, generation } = props;
  const { locale, t } = useI18n();
  const svgRef = useRef<SVGSVGElement>(null);
  const drag = useRef<Drag | null>(null);
  const draggedJustNow = useRef(false);
  const markerId = useId().replace(/:/g, '');
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    drag.current = null;
  }, [generation]);

  // Registered by hand: React's wheel listener is passive, and the page must
  // not scroll while the graph zooms.
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      latest.current.onZoom(wheelZoomFactor(event.deltaY), toCanvas(svg, event.clientX, event.clientY));
    };
    svg.addEventListener('wheel', onWheel, { passive: false });
    return () => svg.removeEventListener('wheel', onWheel);
  }, []);

  const nodesById = new Map(nodes.map((node) => [node.id, node]));
  const around = neighbourhood(selected, edges);
  const labelled = labelledNodes(nodes, edges, selected, props.showAllLabels);
  const kindText = (kind: string) => t(`graph.kind.${kind}`);

  const onPointerDown = (event: ReactPointerEvent<SVGSVGElement>) => {
    if (event.button !== 0 || !event.isPrimary) return;
    const svg = event.currentTarget;
    const node = nodeUnder(event.target);
    const start = toCanvas(svg, event.clientX, event.clientY);
    const position = node === null ? undefined : positions.get(node);
    const origin = position ?? { x: transform.x, y: transform.y };
    drag.current = { pointerId: event.pointerId, node: position ? node : null, start, origin, moved: false };
    draggedJustNow.current = false;
    if (node !== null) props.onSelect(node);
    svg.setPointerCapture?.(event.pointerId);
  };

  const onPointerMove = (event: ReactPointerEvent<SVGSVGElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    const point = toCanvas(event.currentTarget, event.clientX, event.clientY);
    const dx = point.x - current.start.x;
    const dy = point.y - current.start.y;
    if (!current.moved && Math.abs(dx) + Math.abs(dy) <= kDragThreshold) return;
    current.moved = true;
    if (current.node !== null) {
      props.onMoveNode(current.node, {
        x: current.origin.x + dx / transform.zoom,
        y: current.origin.y + dy / transform.zoom,
      });
    } else {
      props.onPan({ ...transform, x: current.origin.x + dx, y: current.origin.y + dy });
    }
  };

  const endDrag = (event: ReactPointerEvent<SVGSVGElement>, released: boolean) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    drag.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
    if (!released) return;
    if (current.moved) draggedJustNow.current = true;
    else if (current.node === null) props.onSelect(null);
  };

  const onNodeClick = (id: string) => {
    if (draggedJustNow.current) {
      draggedJustNow.current = false;
      return;
    }
    props.onSelect(id);
  };

  const onNodeKey = (event: KeyboardEvent<SVGGElement>, id: string) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    props.onSelect(id);
  };

  return (
    <svg
      ref={svgRef}
      className="graph-canvas"
      viewBox={`0 0 ${kCanvasWidth} ${kCanvasHeight}`}
      data-selection={selected === null ? 'none' : 'some'}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={(event) => endDrag(event, true)}
      onPointerCancel={(event) => endDrag(event, false)}
    >
      <defs>
        {['plain', 'highlight'].map((variant) => (
          <marker
            key={variant}
            id={`${markerId}-${variant}`}
            className={`graph-arrow graph-arrow-${variant}`}
            viewBox="0 0 10 10"
            refX="10"
            refY="5"
            markerWidth="8"
            markerHeight="8"
            markerUnits="userSpaceOnUse"
            orient="auto"
          >
            <path d="M0 0 10 5 0 10z" />
          </marker>
        ))}
      </defs>
      <g transform={`translate(${transform.x} ${transform.y}) scale(${transform.zoom})`}>
        <g className="graph-edges">
          {edges.map((edge) => {
            const from = positions.get(edge.source);
            const to = positions.get(edge.target);
            const target = nodesById.get(edge.target);
            if (!from || !to || !target) return null;
            const touches = selected !== null && (edge.source === selected || edge.target === selected);
            const state = touches ? 'highlighted' : selected !== null ? 'muted' : 'plain';
            const line = edgeLine(from, to, nodeRadius(target.kind));
            return (
              <g key={edge.id} className="graph-edge" data-state={state}>
                <title>{t(`graph.edge.${edge.kind}`)}</title>
                <line className="graph-edge-hit" {...line} />
                <line
                  className="graph-edge-line"
                  {...line}
                  markerEnd={`url(#${markerId}-${touches ? 'highlight' : 'plain'})`}
                />
              </g>
            );
          })}
        </g>
        <g className="graph-nodes">
          {nodes.map((node) => {
            const position = positions.get(node.id);
            if (!position) return null;
            const isSelected = node.id === selected;
            const muted = selected !== null && !around.has(node.id);
            return (
              <g
                key={node.id}
                className="graph-node"
                data-node-id={node.id}
                data-kind={node.kind}
                data-selected={isSelected ? 'true' : undefined}
                data-muted={muted ? 'true' : undefined}
                transform={`translate(${position.x} ${position.y})`}
                role="button"
                tabIndex={0}
                aria-label={`${kindText(node.kind)}: ${node.label}`}
                aria-pressed={isSelected}
                onClick={() => onNodeClick(node.id)}
                onKeyDown={(event) => onNodeKey(event, node.id)}
              >
                <title>{node.label}</title>
                <circle r={nodeRadius(node.kind)} fill={nodeColour(node.kind)} />
                {labelled.has(node.id) && (
                  <text className="graph-node-label" y={28} textAnchor="middle">
                    {shortLabel(node.label, locale === 'zh')}
                  </text>
                )}
              </g>
            );
          })}
        </g>
      </g>
    </svg>
  );
}
