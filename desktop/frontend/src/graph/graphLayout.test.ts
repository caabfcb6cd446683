import { describe, expect, it } from 'vitest';
import {
  fitTransform,
  keptEdges,
  kZoomButtonCentre,
  kZoomInFactor,
  kZoomOutFactor,
  labelledNodes,
  layoutGraph,
  shortLabel,
  wheelZoomFactor,
  zoomAround,
  type Point,
  type ViewTransform,
} from './graphLayout';
import type { GraphEdge, GraphNode } from './graphRecords';

const node = (id: string, kind = 'file'): GraphNode => ({ id, kind, label: `${kind} ${id}`, summary: '', properties: {} });
const edge = (source: string, target: string): GraphEdge => ({
  id: `${source}-${target}`,
  source,
  target,
  kind: 'CONTAINS',
  evidence: {},
});
const near = (actual: Point | undefined, expected: Point, within: number) => {
  expect(actual).toBeDefined();
  expect(Math.abs(actual!.x - expected.x)).toBeLessThanOrEqual(within);
  expect(Math.abs(actual!.y - expected.y)).toBeLessThanOrEqual(within);
};

describe('layoutGraph', () => {
  // With two groups the grid has two columns and one row: centres at
  // (275, 285) and (725, 285). A single group still gets a two-column grid.
  const left = { x: 275, y: 285 };
  const right = { x: 725, y: 285 };

  it('places a single node exactly at its group centre', () => {
    expect(layoutGraph([node('a')], [])).toEqual(new Map([['a', left]]));
  });

  const groupings = [
    { name: 'two unconnected nodes', nodes: ['a', 'b'], edges: [], leftCell: ['a'], rightCell: ['b'] },
    { name: 'a pair listed after a lone node (largest group first)', nodes: ['x', 'a', 'b'], edges: [edge('a', 'b')], leftCell: ['a', 'b'], rightCell: ['x'] },
    { name: 'an edge to a missing node, which joins nothing', nodes: ['a', 'b'], edges: [edge('a', 'ghost'), edge('ghost', 'b')], leftCell: ['a'], rightCell: ['b'] },
    { name: 'a self-loop, which joins nothing', nodes: ['a', 'b'], edges: [edge('b', 'b')], leftCell: ['a'], rightCell: ['b'] },
  ];
  it.each(groupings)('puts each group in its own grid cell: $name', ({ nodes, edges, leftCell, rightCell }) => {
    const positions = layoutGraph(nodes.map((id) => node(id)), edges);
    for (const id of leftCell) near(positions.get(id), left, 120);
    for (const id of rightCell) near(positions.get(id), right, 120);
    // A lone node is held at its centre; the other group is too far to push it.
    if (rightCell.length === 1) near(positions.get(rightCell[0]), right, 1);
  });

  it('ignores edges whose ends are missing, in the layout as in the drawing', () => {
    const nodes = ['a', 'b', 'c'].map((id) => node(id));
    const real = [edge('a', 'b')];
    const withStrays = [...real, edge('a', 'ghost'), edge('ghost', 'c'), edge('c', 'c')];
    expect(keptEdges(nodes, withStrays)).toEqual(real);
    expect(layoutGraph(nodes, withStrays)).toEqual(layoutGraph(nodes, real));
  });

  it('keeps 80 nodes inside the canvas margins, finite, and the same on every run', () => {
    const nodes = Array.from({ length: 80 }, (_, index) => node(`n${index}`));
    // A star around n0, so one crowded group presses against the margins.
    const edges = nodes.slice(1).map((other) => edge('n0', other.id));
    const first = layoutGraph(nodes, edges);
    for (const { x, y } of first.values()) {
      expect(x).toBeGreaterThanOrEqual(48);
      expect(x).toBeLessThanOrEqual(952);
      expect(y).toBeGreaterThanOrEqual(42);
      expect(y).toBeLessThanOrEqual(548);
    }
    expect(layoutGraph(nodes, edges)).toEqual(first);
  });
});

describe('zoom', () => {
  const start: ViewTransform = { x: 40, y: -20, zoom: 1 };
  const limits = [
    { name: 'in', factor: kZoomInFactor, stop: 3 },
    { name: 'out', factor: kZoomOutFactor, stop: 0.4 },
  ];
  it.each(limits)('zooming $name repeatedly stops at $stop and keeps the button point fixed', ({ factor, stop }) => {
    let transform = start;
    for (let press = 0; press < 12; press += 1) transform = zoomAround(transform, kZoomButtonCentre, factor);
    expect(transform.zoom).toBeCloseTo(stop, 10);
    // The graph point under (500, 300) before zooming is still there.
    const graphPoint = { x: (500 - start.x) / start.zoom, y: (300 - start.y) / start.zoom };
    expect(graphPoint.x * transform.zoom + transform.x).toBeCloseTo(500, 8);
    expect(graphPoint.y * transform.zoom + transform.y).toBeCloseTo(300, 8);
  });

  it('limits one wheel step to what 120 units of scrolling give', () => {
    expect(wheelZoomFactor(1000)).toBe(wheelZoomFactor(120));
    expect(wheelZoomFactor(-1000)).toBe(wheelZoomFactor(-120));
    expect(wheelZoomFactor(-120)).toBeCloseTo(Math.exp(0.48), 12);
  });
});

describe('fitTransform', () => {
  const fits = [
    { name: 'no nodes', points: [], expected: { x: 0, y: 0, zoom: 1 } },
    // A box under 180 wide and high counts as 180; 2.1 caps the zoom.
    { name: 'one node', points: [{ x: 100, y: 100 }], expected: { x: 500 - 100 * 2.1, y: 320 - 100 * 2.1, zoom: 2.1 } },
    // 850 wide: zoom 1, centre (525, 300) moves to (500, 320).
    { name: 'a wide box', points: [{ x: 100, y: 250 }, { x: 950, y: 350 }], expected: { x: -25, y: 20, zoom: 1 } },
    // 920 high: zoom 0.5 wins over 850 / 200.
    { name: 'a tall box', points: [{ x: 400, y: -300 }, { x: 600, y: 620 }], expected: { x: 250, y: 240, zoom: 0.5 } },
  ];
  it.each(fits)('frames $name', ({ points, expected }) => {
    const fitted = fitTransform(new Map(points.map((point, index) => [`n${index}`, point])));
    expect(fitted.zoom).toBeCloseTo(expected.zoom, 10);
    expect(fitted.x).toBeCloseTo(expected.x, 10);
    expect(fitted.y).toBeCloseTo(expected.y, 10);
  });
});

describe('labelledNodes', () => {
  // 36 nodes: one workspace, one root, one entity and 33 files; f1 and f2
  // hang off f0, f3 hangs off the workspace.
  const kinds = ['workspace', 'root', 'entity', ...Array.from({ length: 33 }, () => 'file')];
  const ids = ['w', 'r', 'e', ...Array.from({ length: 33 }, (_, index) => `f${index}`)];
  const many = ids.map((id, index) => node(id, kinds[index]));
  const edges = [edge('f0', 'f1'), edge('f2', 'f0'), edge('w', 'f3')];
  const landmarks = ['w', 'r', 'e'];

  const cases = [
    { name: '36 nodes without a selection', nodes: many, selected: null, showAll: false, labelled: landmarks },
    { name: '36 nodes with a file selected', nodes: many, selected: 'f0', showAll: false, labelled: [...landmarks, 'f0', 'f1', 'f2'] },
    { name: '36 nodes with the workspace selected', nodes: many, selected: 'w', showAll: false, labelled: [...landmarks, 'f3'] },
    { name: '36 nodes with all labels switched on', nodes: many, selected: null, showAll: true, labelled: ids },
    { name: '35 nodes', nodes: many.slice(0, 35), selected: null, showAll: false, labelled: ids.slice(0, 35) },
  ];
  it.each(cases)('labels $name', ({ nodes, selected, showAll, labelled }) => {
    expect([...labelledNodes(nodes, keptEdges(nodes, edges), selected, showAll)].sort()).toEqual([...labelled].sort());
  });
});

describe('shortLabel', () => {
  const labels = [
    { label: 'a'.repeat(23), zh: false, shown: 'a'.repeat(23) },
    { label: 'a'.repeat(24), zh: false, shown: `${'a'.repeat(23)}…` },
    { label: '文'.repeat(16), zh: true, shown: '文'.repeat(16) },
    { label: '文'.repeat(17), zh: true, shown: `${'文'.repeat(16)}…` },
    // Counted in characters, so an emoji is never split in half.
    { label: '📄'.repeat(20), zh: true, shown: `${'📄'.repeat(16)}…` },
  ];
  it.each(labels)('shows $shown for $label', ({ label, zh, shown }) => {
    expect(shortLabel(label, zh)).toBe(shown);
  });
});
