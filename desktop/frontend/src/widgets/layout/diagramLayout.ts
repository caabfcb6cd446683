// Where a diagram's nodes sit and how its edges run: levels from a
// depth-first walk, an orientation, sizes and straight-segment edge paths,
// computed afresh for every drawing (diagrams are at most 9 nodes).
import { kDefaultLabelBudget, labelBoxHeight, labelBoxWidth, wrapLabel } from './labelWrap';

export type NodeSymbol = 'box' | 'circle' | 'switch';

export interface LayoutNodeInput {
  id: string;
  label: string;
  symbol?: NodeSymbol;
}

export interface LayoutEdgeInput {
  id: string;
  from: string;
  to: string;
  label?: string;
}

export type Orientation = 'vertical' | 'horizontal';

export interface Point {
  x: number;
  y: number;
}

export interface PlacedNode {
  id: string;
  level: number;
  slot: number;
  x: number;
  y: number;
  symbol: NodeSymbol;
  labelLines: string[];
  // Offsets of the label lines from the node centre.
  labelY: number[];
}

export interface PlacedEdge {
  id: string;
  from: string;
  to: string;
  back: boolean;
  routed: boolean;
  points: Point[];
  // Path data of the line and of its open arrowhead.
  path: string;
  arrow: string;
  label: PlacedLabel | null;
}

export interface PlacedLabel {
  x: number;
  y: number;
  lines: string[];
  anchor: 'start' | 'middle';
  box: { x: number; y: number; width: number; height: number };
}

export interface DiagramLayout {
  compact: boolean;
  orientation: Orientation;
  levelCount: number;
  slotCount: number;
  width: number;
  height: number;
  halfWidth: number;
  halfHeight: number;
  nodes: PlacedNode[];
  edges: PlacedEdge[];
}

interface Metrics {
  halfWidth: number;
  halfHeight: number;
  gutter: number;
}

// Edge label lines are this far apart, matching their background box.
export const kEdgeLabelLine = 14;
const kArrowSize = 7;
const kPortSpacing = 24;
const kCircleInset = 32;

function metrics(compact: boolean, orientation: Orientation): Metrics {
  if (compact) return { halfWidth: 68, halfHeight: 32, gutter: 160 };
  return { halfWidth: 90, halfHeight: orientation === 'vertical' ? 58 : 46, gutter: 220 };
}

export interface Levels {
  level: Map<string, number>;
  back: Set<string>;
}

// Levels from a depth-first walk that starts at the sources, then at every
// node (for nodes reachable only through cycles); an edge back onto the
// current path is a back edge and does not raise its target.
export function diagramLevels(nodes: readonly LayoutNodeInput[], edges: readonly LayoutEdgeInput[]): Levels {
  const outgoing = new Map<string, LayoutEdgeInput[]>(nodes.map((node) => [node.id, []]));
  const incoming = new Set<string>();
  for (const edge of edges) {
    outgoing.get(edge.from)?.push(edge);
    incoming.add(edge.to);
  }
  const visited = new Set<string>();
  const onPath = new Set<string>();
  const finished: string[] = [];
  const back = new Set<string>();

  const walk = (id: string) => {
    visited.add(id);
    onPath.add(id);
    for (const edge of outgoing.get(id) ?? []) {
      if (onPath.has(edge.to)) back.add(edge.id);
      else if (!visited.has(edge.to)) walk(edge.to);
    }
    onPath.delete(id);
    finished.push(id);
  };
  for (const node of nodes) if (!incoming.has(node.id) && !visited.has(node.id)) walk(node.id);
  for (const node of nodes) if (!visited.has(node.id)) walk(node.id);

  const level = new Map<string, number>(nodes.map((node) => [node.id, 0]));
  for (const id of [...finished].reverse()) {
    for (const edge of outgoing.get(id) ?? []) {
      if (back.has(edge.id) || !level.has(edge.to)) continue;
      level.set(edge.to, Math.max(level.get(edge.to)!, level.get(id)! + 1));
    }
  }
  return { level, back };
}

function pathData(points: readonly Point[]): string {
  return points.map((point, index) => `${index === 0 ? 'M' : 'L'}${round(point.x)} ${round(point.y)}`).join(' ');
}

function round(value: number): number {
  return Math.round(value * 100) / 100;
}

// An open V at the last point, pointing along the last segment.
function arrowData(points: readonly Point[]): string {
  const tip = points[points.length - 1];
  const before = [...points].reverse().find((point) => point.x !== tip.x || point.y !== tip.y) ?? tip;
  const length = Math.hypot(tip.x - before.x, tip.y - before.y) || 1;
  const dx = (tip.x - before.x) / length;
  const dy = (tip.y - before.y) / length;
  const baseX = tip.x - dx * kArrowSize;
  const baseY = tip.y - dy * kArrowSize;
  const half = kArrowSize / 2;
  return pathData([
    { x: baseX - dy * half, y: baseY + dx * half },
    tip,
    { x: baseX + dy * half, y: baseY - dx * half },
  ]);
}

function nodeLabelOffsets(count: number, symbol: NodeSymbol, orientation: Orientation, compact: boolean): number[] {
  return Array.from({ length: count }, (_, i) => {
    if (symbol === 'box') return (i - (count - 1) / 2) * (compact ? 18 : 22) + 6;
    if (orientation === 'vertical') return compact ? 12 + 16 * i : 12 + 20 * i;
    return compact ? 40 + 18 * i : 55 + 22 * i;
  });
}

function placeLabel(text: string | undefined, at: Point, budget: number, anchor: 'start' | 'middle'): PlacedLabel | null {
  if (text === undefined || text === '') return null;
  const lines = wrapLabel(text, budget);
  if (lines.length === 0) return null;
  const width = labelBoxWidth(lines);
  const height = labelBoxHeight(lines);
  const boxX = anchor === 'middle' ? at.x - width / 2 : at.x - 4;
  return { x: at.x, y: at.y, lines, anchor, box: { x: boxX, y: at.y - height / 2, width, height } };
}

// Offsets that spread edges sharing an end node, in edge order.
function portOffsets(edges: readonly LayoutEdgeInput[], back: ReadonlySet<string>, end: 'from' | 'to'): Map<string, number> {
  const groups = new Map<string, string[]>();
  for (const edge of edges) {
    if (back.has(edge.id)) continue;
    const group = groups.get(edge[end]) ?? [];
    group.push(edge.id);
    groups.set(edge[end], group);
  }
  const offsets = new Map<string, number>();
  for (const group of groups.values()) {
    group.forEach((id, index) => offsets.set(id, (index - (group.length - 1) / 2) * kPortSpacing));
  }
  return offsets;
}

export function layoutDiagram(
  nodes: readonly LayoutNodeInput[],
  edges: readonly LayoutEdgeInput[],
  compact: boolean,
): DiagramLayout {
  const { level, back } = diagramLevels(nodes, edges);
  const levelCount = Math.max(0, ...level.values()) + 1;
  const slotOf = new Map<string, number>();
  const perLevel = new Map<number, number>();
  for (const node of nodes) {
    const at = level.get(node.id)!;
    const slot = perLevel.get(at) ?? 0;
    slotOf.set(node.id, slot);
    perLevel.set(at, slot + 1);
  }
  const slotCount = Math.max(1, ...perLevel.values());
  const orientation: Orientation = levelCount > (compact ? 4 : 3) ? 'vertical' : 'horizontal';
  const { halfWidth: hw, halfHeight: hh, gutter } = metrics(compact, orientation);

  const known = edges.filter((edge) => level.has(edge.from) && level.has(edge.to));
  const isRouted = (edge: LayoutEdgeInput) => {
    const rise = level.get(edge.to)! - level.get(edge.from)!;
    return back.has(edge.id) || rise > 1 || rise <= 0;
  };
  const routedIds = known.filter(isRouted).map((edge) => edge.id);
  const routedCount = routedIds.length;
  const allowance = routedCount > 0 ? gutter + 12 * routedCount : 0;

  const L = levelCount;
  const S = slotCount;
  let width: number;
  let height: number;
  if (orientation === 'vertical') {
    width = compact ? 210 * S + 40 + allowance : 260 * S + 80 + allowance;
    height = compact ? 110 * L + 20 : 180 * L + 40;
  } else {
    width = compact ? 210 * L + 20 : 260 * L + 80;
    height = compact ? 110 * S + 12 + (routedCount > 0 ? 28 + 16 * routedCount : 0) : 180 * S + 80;
  }

  const centre = (id: string): Point => {
    const along = orientation === 'vertical' ? slotOf.get(id)! : level.get(id)!;
    const across = orientation === 'vertical' ? level.get(id)! : slotOf.get(id)!;
    return compact ? { x: 90 + 210 * along, y: 50 + 110 * across } : { x: 140 + 260 * along, y: 80 + 180 * across };
  };

  const placedNodes: PlacedNode[] = nodes.map((node) => {
    const symbol = node.symbol ?? 'box';
    const labelLines = wrapLabel(node.label, kDefaultLabelBudget);
    return {
      id: node.id,
      level: level.get(node.id)!,
      slot: slotOf.get(node.id)!,
      ...centre(node.id),
      symbol,
      labelLines,
      labelY: nodeLabelOffsets(labelLines.length, symbol, orientation, compact),
    };
  });
  const symbolOf = new Map(placedNodes.map((node) => [node.id, node.symbol]));

  const fromOffsets = portOffsets(known, back, 'from');
  const toOffsets = portOffsets(known, back, 'to');
  const placedEdges: PlacedEdge[] = known.map((edge, edgeIndex) => {
    const a = centre(edge.from);
    const b = centre(edge.to);
    const routedIndex = routedIds.indexOf(edge.id);
    const routed = routedIndex >= 0;
    const fromOffset = fromOffsets.get(edge.id) ?? 0;
    const toOffset = toOffsets.get(edge.id) ?? 0;
    let points: Point[];
    let labelAt: Point;
    let budget = kDefaultLabelBudget;
    if (orientation === 'vertical' && routed) {
      const lane = width - gutter - 12 * (routedCount - 1 - routedIndex);
      points = [
        { x: a.x + hw + 4, y: a.y },
        { x: lane, y: a.y },
        { x: lane, y: b.y },
        { x: b.x + hw + 4, y: b.y },
      ];
      labelAt = { x: lane + 8, y: (a.y + b.y) / 2 };
    } else if (orientation === 'vertical') {
      const middle = (a.y + b.y) / 2;
      points = [
        { x: a.x + fromOffset, y: a.y + hh + 4 },
        { x: a.x + fromOffset, y: middle },
        { x: b.x + toOffset, y: middle },
        { x: b.x + toOffset, y: b.y - hh - 4 },
      ];
      labelAt = { x: (a.x + b.x) / 2 + 8, y: middle - 8 };
    } else if (routed) {
      const lane = height - 18 - (compact ? 16 * routedIndex : 4 * edgeIndex);
      points = [
        { x: a.x, y: a.y + hh + 2 },
        { x: a.x, y: lane },
        { x: b.x, y: lane },
        { x: b.x, y: b.y + hh + 2 },
      ];
      labelAt = { x: (a.x + b.x) / 2, y: lane - 8 };
    } else {
      const inset = (id: string) => (symbolOf.get(id) === 'circle' ? kCircleInset : hw + 4);
      const middle = (a.x + b.x) / 2;
      points = [
        { x: a.x + inset(edge.from), y: a.y + fromOffset },
        { x: middle + fromOffset, y: a.y + fromOffset },
        { x: middle + fromOffset, y: b.y + toOffset },
        { x: b.x - inset(edge.to), y: b.y + toOffset },
      ];
      labelAt = { x: middle, y: (a.y + b.y) / 2 - 14 };
      budget = 4.7;
    }
    return {
      id: edge.id,
      from: edge.from,
      to: edge.to,
      back: back.has(edge.id),
      routed,
      points,
      path: pathData(points),
      arrow: arrowData(points),
      label: placeLabel(edge.label, labelAt, budget, orientation === 'vertical' ? 'start' : 'middle'),
    };
  });

  return {
    compact,
    orientation,
    levelCount,
    slotCount,
    width,
    height,
    halfWidth: hw,
    halfHeight: hh,
    nodes: placedNodes,
    edges: placedEdges,
  };
}
