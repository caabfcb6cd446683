// The graph the desktop program answers for the knowledge-graph view, and
// the one reading of it the view trusts: nodes with unique text ids, edges
// with text ends, counts that are numbers.

export type GraphSource = 'documents' | 'memory';

export interface GraphNode {
  id: string;
  kind: string;
  label: string;
  summary: string;
  properties: Record<string, unknown>;
}

export interface GraphEdge {
  id: string;
  source: string;
  target: string;
  kind: string;
  evidence: Record<string, unknown>;
}

export interface KnowledgeGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
  total_nodes: number;
  total_edges: number;
  truncated: boolean;
  focus_found: boolean;
}

export const kEmptyGraph: Readonly<KnowledgeGraph> = Object.freeze({
  nodes: [],
  edges: [],
  total_nodes: 0,
  total_edges: 0,
  truncated: false,
  focus_found: true,
});

function record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function count(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function readNodes(value: unknown): GraphNode[] {
  const seen = new Set<string>();
  const nodes: GraphNode[] = [];
  for (const item of Array.isArray(value) ? value : []) {
    const node = record(item);
    // Ids key the drawing and the layout, so a repeated id would draw one
    // node twice in one place; the first one stands.
    if (typeof node.id !== 'string' || seen.has(node.id)) continue;
    seen.add(node.id);
    nodes.push({
      id: node.id,
      kind: text(node.kind),
      label: text(node.label),
      summary: text(node.summary),
      properties: record(node.properties),
    });
  }
  return nodes;
}

function readEdges(value: unknown): GraphEdge[] {
  const edges: GraphEdge[] = [];
  (Array.isArray(value) ? value : []).forEach((item, index) => {
    const edge = record(item);
    if (typeof edge.source !== 'string' || typeof edge.target !== 'string') return;
    edges.push({
      id: typeof edge.id === 'string' || typeof edge.id === 'number' ? String(edge.id) : `edge-${index}`,
      source: edge.source,
      target: edge.target,
      kind: text(edge.kind),
      evidence: record(edge.evidence),
    });
  });
  return edges;
}

export function readGraph(value: unknown): KnowledgeGraph {
  const graph = record(value);
  const nodes = readNodes(graph.nodes);
  const edges = readEdges(graph.edges);
  return {
    nodes,
    edges,
    total_nodes: count(graph.total_nodes, nodes.length),
    total_edges: count(graph.total_edges, edges.length),
    truncated: graph.truncated === true,
    focus_found: graph.focus_found !== false,
  };
}
