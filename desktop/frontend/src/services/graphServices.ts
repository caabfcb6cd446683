// The knowledge-graph wrapper of the services object with its dev preview
// answer, the empty graph.
import { kEmptyGraph, type GraphSource, type KnowledgeGraph } from '../graph/graphRecords';
import { invoke } from './bridge';

// The view is built for graphs of this size, so no caller asks for more.
export const kGraphLimit = 80;

export interface GraphServices {
  // Handed on unchanged; the view reads the answer with `readGraph`.
  knowledgeGraph(source: GraphSource, query?: string, focusId?: string | null): Promise<KnowledgeGraph>;
}

export function graphServices(desktopShell: boolean): GraphServices {
  return {
    knowledgeGraph: (source, query, focusId) =>
      desktopShell
        ? invoke<KnowledgeGraph>('knowledge_graph', { source, query: query ?? '', focusId: focusId ?? null, limit: kGraphLimit })
        : Promise.resolve({ ...kEmptyGraph, nodes: [], edges: [] }),
  };
}
