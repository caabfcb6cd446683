// Where the knowledge graph's nodes go and how the canvas is framed: a fixed
// force simulation over the connected groups, the fit, the zoom limits and
// which nodes carry a written label. Pure, so the view can be tested here.

import type { GraphEdge, GraphNode } from './graphRecords';

export interface Point {
  x: number;
  y: number;
}

export interface ViewTransform {
  x: number;
  y: number;
  zoom: number;
}

export type Positions = ReadonlyMap<string, Point>;

export const kCanvasWidth = 1000;
export const kCanvasHeight = 600;
export const kZoomMin = 0.4;
export const kZoomMax = 3;
export const kZoomInFactor = 1.25;
export const kZoomOutFactor = 0.8;
// The point the zoom buttons keep fixed.
export const kZoomButtonCentre: Readonly<Point> = Object.freeze({ x: 500, y: 300 });
export const kIdentityTransform: Readonly<ViewTransform> = Object.freeze({ x: 0, y: 0, zoom: 1 });

const kGoldenAngle = 2.399963229728653;
const kIterations = 150;
const kCentrePull = 0.015;
const kRepulsionCap = 12;
const kRepulsionStrength = 1600;
const kSpringLength = 108;
const kSpringStrength = 0.025;
const kStepLimit = 8;
const kBounds = { minX: 48, maxX: 952, minY: 42, maxY: 548 };
// Every node up to this count is labelled; beyond it only the landmarks.
const kAllLabelsUpTo = 35;
const kLandmarkKinds: ReadonlySet<string> = new Set(['workspace', 'root', 'entity']);

// The edges the view draws and lays out: both ends present and different.
export function keptEdges(nodes: readonly GraphNode[], edges: readonly GraphEdge[]): GraphEdge[] {
  const present = new Set(nodes.map((node) => node.id));
  return edges.filter((edge) => edge.source !== edge.target && present.has(edge.source) && present.has(edge.target));
}

function neighbourLists(nodes: readonly GraphNode[], edges: readonly GraphEdge[]): Map<string, string[]> {
  const lists = new Map<string, string[]>(nodes.map((node) => [node.id, []]));
  for (const edge of edges) {
    lists.get(edge.source)?.push(edge.target);
    lists.get(edge.target)?.push(edge.source);
  }
  return lists;
}

// Connected groups in breadth-first order, largest first; groups of equal
// size keep the order of their first node.
export function connectedGroups(nodes: readonly GraphNode[], edges: readonly GraphEdge[]): string[][] {
  const neighbours = neighbourLists(nodes, edges);
  const visited = new Set<string>();
  const groups: string[][] = [];
  for (const node of nodes) {
    if (visited.has(node.id)) continue;
    visited.add(node.id);
    const group = [node.id];
    for (let next = 0; next < group.length; next += 1) {
      for (const other of neighbours.get(group[next]) ?? []) {
        if (visited.has(other)) continue;
        visited.add(other);
        group.push(other);
      }
    }
    groups.push(group);
  }
  return groups.map((group, order) => ({ group, order }))
    .sort((a, b) => b.group.length - a.group.length || a.order - b.order)
    .map(({ group }) => group);
}

export function groupCentres(groupCount: number): Point[] {
  const columns = Math.max(1, Math.ceil(Math.sqrt(1.5 * groupCount)));
  const rows = Math.max(1, Math.ceil(groupCount / columns));
  return Array.from({ length: groupCount }, (_, a) => ({
    x: ((a % columns) + 0.5) * (900 / columns) + 50,
    y: (Math.floor(a / columns) + 0.5) * (470 / rows) + 50,
  }));
}

interface Body {
  id: string;
  x: number;
  y: number;
  centre: Point;
}

function startBodies(groups: readonly string[][]): Body[] {
  const centres = groupCentres(groups.length);
  return groups.flatMap((group, a) =>
    group.map((id, g) => {
      const distance = group.length === 1 ? 0 : 35 + 24 * Math.sqrt(g);
      const angle = g * kGoldenAngle;
      return { id, x: centres[a].x + Math.cos(angle) * distance, y: centres[a].y + Math.sin(angle) * distance, centre: centres[a] };
    }),
  );
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// Two nodes on the same spot have no direction between them; a fixed one per
// pair keeps the result finite and the same on every run.
function direction(dx: number, dy: number, distance: number, pair: number): Point {
  if (distance > 0) return { x: dx / distance, y: dy / distance };
  const angle = pair * kGoldenAngle;
  return { x: Math.cos(angle), y: Math.sin(angle) };
}

function step(bodies: Body[], springs: ReadonlyArray<readonly [number, number]>): void {
  const forces = bodies.map((body) => ({
    x: (body.centre.x - body.x) * kCentrePull,
    y: (body.centre.y - body.y) * kCentrePull,
  }));
  for (let i = 0; i < bodies.length; i += 1) {
    for (let j = i + 1; j < bodies.length; j += 1) {
      const dx = bodies[i].x - bodies[j].x;
      const dy = bodies[i].y - bodies[j].y;
      const distance = Math.hypot(dx, dy);
      const d = Math.max(1, distance);
      const push = Math.min(kRepulsionCap, kRepulsionStrength / (d * d));
      const unit = direction(dx, dy, distance, i * bodies.length + j);
      forces[i].x += unit.x * push;
      forces[i].y += unit.y * push;
      forces[j].x -= unit.x * push;
      forces[j].y -= unit.y * push;
    }
  }
  for (const [s, t] of springs) {
    const dx = bodies[t].x - bodies[s].x;
    const dy = bodies[t].y - bodies[s].y;
    const distance = Math.hypot(dx, dy);
    if (distance === 0) continue;
    const pull = (distance - kSpringLength) * kSpringStrength;
    forces[s].x += (dx / distance) * pull;
    forces[s].y += (dy / distance) * pull;
    forces[t].x -= (dx / distance) * pull;
    forces[t].y -= (dy / distance) * pull;
  }
  bodies.forEach((body, index) => {
    body.x = clamp(body.x + clamp(forces[index].x, -kStepLimit, kStepLimit), kBounds.minX, kBounds.maxX);
    body.y = clamp(body.y + clamp(forces[index].y, -kStepLimit, kStepLimit), kBounds.minY, kBounds.maxY);
  });
}

// Positions in graph coordinates (0–1000 × 0–600), computed once per graph.
export function layoutGraph(nodes: readonly GraphNode[], edges: readonly GraphEdge[]): Map<string, Point> {
  const kept = keptEdges(nodes, edges);
  const bodies = startBodies(connectedGroups(nodes, kept));
  const index = new Map(bodies.map((body, at) => [body.id, at]));
  const springs = kept.map((edge) => [index.get(edge.source)!, index.get(edge.target)!] as const);
  for (let iteration = 0; iteration < kIterations; iteration += 1) step(bodies, springs);
  return new Map(bodies.map((body) => [body.id, { x: body.x, y: body.y }]));
}

// Frames the box of all positions, dragged ones included.
export function fitTransform(positions: Positions): ViewTransform {
  const points = [...positions.values()];
  if (points.length === 0) return { ...kIdentityTransform };
  const xs = points.map((point) => point.x);
  const ys = points.map((point) => point.y);
  const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const zoom = Math.min(2.1, 850 / Math.max(180, maxX - minX), 460 / Math.max(180, maxY - minY));
  return { x: 500 - ((minX + maxX) / 2) * zoom, y: 320 - ((minY + maxY) / 2) * zoom, zoom };
}

// Scales by `factor` within the zoom limits, keeping canvas point `p` fixed.
export function zoomAround(transform: ViewTransform, p: Point, factor: number): ViewTransform {
  const zoom = clamp(transform.zoom * factor, kZoomMin, kZoomMax);
  const ratio = zoom / transform.zoom;
  return { x: p.x - (p.x - transform.x) * ratio, y: p.y - (p.y - transform.y) * ratio, zoom };
}

export function wheelZoomFactor(deltaY: number): number {
  return Math.exp(-0.004 * clamp(deltaY, -120, 120));
}

export function zoomPercent(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

// The selected node and every node one kept edge away from it.
export function neighbourhood(selected: string | null, edges: readonly GraphEdge[]): Set<string> {
  const around = new Set<string>();
  if (selected === null) return around;
  around.add(selected);
  for (const edge of edges) {
    if (edge.source === selected) around.add(edge.target);
    if (edge.target === selected) around.add(edge.source);
  }
  return around;
}

// The ids whose label is written under the node. `edges` are the kept ones.
export function labelledNodes(
  nodes: readonly GraphNode[],
  edges: readonly GraphEdge[],
  selected: string | null,
  showAll: boolean,
): Set<string> {
  if (showAll || nodes.length <= kAllLabelsUpTo) return new Set(nodes.map((node) => node.id));
  const around = neighbourhood(selected, edges);
  return new Set(nodes.filter((node) => kLandmarkKinds.has(node.kind) || around.has(node.id)).map((node) => node.id));
}

// Chinese glyphs are wider, so their labels are cut sooner.
export function shortLabel(label: string, zh: boolean): string {
  const limit = zh ? 16 : 23;
  const characters = Array.from(label);
  return characters.length > limit ? `${characters.slice(0, limit).join('')}…` : label;
}
