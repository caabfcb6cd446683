import { describe, expect, it } from 'vitest';
import { diagramLevels, layoutDiagram, type LayoutEdgeInput, type LayoutNodeInput } from './diagramLayout';

const nodes = (...ids: string[]): LayoutNodeInput[] => ids.map((id) => ({ id, label: id }));
const edges = (...pairs: string[]): LayoutEdgeInput[] =>
  pairs.map((pair) => ({ id: pair, from: pair[0], to: pair[1] }));
const chain = (count: number) => {
  const ids = 'ABCDEFG'.slice(0, count).split('');
  return { nodes: nodes(...ids), edges: edges(...ids.slice(1).map((id, i) => ids[i] + id)) };
};

describe('diagramLevels', () => {
  it.each([
    ['a cycle is walked from its first node', nodes('A', 'B', 'C'), edges('AB', 'BC', 'CA'), [0, 1, 2], ['CA']],
    ['a diamond shares its middle level', nodes('A', 'B', 'C', 'D'), edges('AB', 'AC', 'BD', 'CD'), [0, 1, 1, 2], []],
    ['a shortcut does not hold its target back', nodes('A', 'B', 'C'), edges('AB', 'AC', 'BC'), [0, 1, 2], []],
    ['sources come first even when listed last', nodes('B', 'C', 'A'), edges('BC', 'CB', 'AB'), [1, 2, 0], ['CB']],
    ['unconnected nodes stay on level 0', nodes('A', 'B'), [], [0, 0], []],
  ])('%s', (_name, nodeList, edgeList, levels, back) => {
    const result = diagramLevels(nodeList, edgeList);
    expect(nodeList.map((node) => result.level.get(node.id))).toEqual(levels);
    expect([...result.back]).toEqual(back);
  });
});

describe('layoutDiagram', () => {
  it('draws a three-node cycle left to right with the back edge along the bottom lane', () => {
    const layout = layoutDiagram(nodes('A', 'B', 'C'), edges('AB', 'BC', 'CA'), false);
    expect(layout).toMatchObject({ orientation: 'horizontal', levelCount: 3, slotCount: 1, width: 860, height: 260 });
    expect(layout.nodes.map((node) => [node.x, node.y])).toEqual([
      [140, 80],
      [400, 80],
      [660, 80],
    ]);
    const [ab, , ca] = layout.edges;
    expect(ca).toMatchObject({ back: true, routed: true });
    expect(ca.path).toBe('M660 128 L660 234 L140 234 L140 128');
    expect(ca.arrow).toBe('M143.5 135 L140 128 L136.5 135');
    expect(ab).toMatchObject({ routed: false, path: 'M234 80 L270 80 L270 80 L306 80', arrow: 'M299 83.5 L306 80 L299 76.5' });
  });

  it('stacks the compact cycle lanes under the nodes and grows the height for them', () => {
    const layout = layoutDiagram(nodes('A', 'B', 'C'), edges('AB', 'BC', 'CA'), true);
    expect(layout).toMatchObject({ orientation: 'horizontal', width: 650, height: 166 });
    expect(layout.edges[2].path).toBe('M510 84 L510 148 L90 148 L90 84');
  });

  it.each([
    [3, false, 'horizontal'],
    [3, true, 'horizontal'],
    [4, false, 'vertical'],
    [4, true, 'horizontal'],
    [5, false, 'vertical'],
    [5, true, 'vertical'],
  ])('a chain of %i nodes (compact %s) runs %s', (count, compact, orientation) => {
    const { nodes: nodeList, edges: edgeList } = chain(count);
    expect(layoutDiagram(nodeList, edgeList, compact).orientation).toBe(orientation);
  });

  it('routes a level-skipping edge down a lane right of the nodes and spreads shared ports', () => {
    const layout = layoutDiagram(nodes('A', 'B', 'C', 'D'), edges('AB', 'BC', 'CD', 'AC'), false);
    expect(layout).toMatchObject({ orientation: 'vertical', width: 260 + 80 + 220 + 12, height: 760 });
    const skip = layout.edges.find((edge) => edge.id === 'AC')!;
    expect(skip.routed).toBe(true);
    expect(skip.path).toBe('M234 80 L352 80 L352 440 L234 440');
    expect(skip.label).toBeNull();
    // A has two outgoing edges: the direct one leaves 12 left of centre.
    expect(layout.edges[0].path).toBe('M128 142 L128 170 L140 170 L140 198');
  });

  it('places slots within a level and sizes the drawing by the widest level', () => {
    const layout = layoutDiagram(nodes('A', 'B', 'C', 'D'), edges('AB', 'AC', 'BD', 'CD'), false);
    expect(layout).toMatchObject({ orientation: 'horizontal', slotCount: 2, width: 860, height: 440 });
    expect(layout.nodes.map((node) => [node.level, node.slot, node.x, node.y])).toEqual([
      [0, 0, 140, 80],
      [1, 0, 400, 80],
      [1, 1, 400, 260],
      [2, 0, 660, 80],
    ]);
  });

  it('wraps edge labels narrowly beside direct horizontal edges and centres them', () => {
    const layout = layoutDiagram(nodes('A', 'B'), [{ id: 'e', from: 'A', to: 'B', label: 'trip relay' }], false);
    expect(layout.edges[0].label).toMatchObject({
      x: 270,
      y: 66,
      anchor: 'middle',
      lines: ['trip', 'relay'],
      box: { x: 270 - 22.75, y: 50, width: 45.5, height: 32 },
    });
  });

  it('insets direct edges at circle nodes and offsets labels of other symbols', () => {
    const layout = layoutDiagram(
      [
        { id: 'A', label: 'Source', symbol: 'circle' },
        { id: 'B', label: 'Breaker', symbol: 'switch' },
      ],
      edges('AB'),
      false,
    );
    expect(layout.edges[0].points[0]).toEqual({ x: 140 + 32, y: 80 });
    expect(layout.edges[0].points[3]).toEqual({ x: 400 - 94, y: 80 });
    expect(layout.nodes.map((node) => node.labelY)).toEqual([[55], [55]]);
  });
});
