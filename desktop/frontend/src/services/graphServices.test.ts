import { describe, expect, it } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { createServices } from './services';

describe('knowledgeGraph', () => {
  const calls: Array<{ name: string; call: [query?: string, focusId?: string | null]; sent: object }> = [
    { name: 'the overview', call: [], sent: { source: 'documents', query: '', focusId: null, limit: 80 } },
    { name: 'a search', call: ['budget'], sent: { source: 'documents', query: 'budget', focusId: null, limit: 80 } },
    { name: 'a focus', call: ['', 'entity:7'], sent: { source: 'documents', query: '', focusId: 'entity:7', limit: 80 } },
    { name: 'a null focus', call: ['x', null], sent: { source: 'documents', query: 'x', focusId: null, limit: 80 } },
  ];
  it.each(calls)('sends $name with limit 80', async ({ call, sent }) => {
    const shell = new FakeShell().answer('knowledge_graph', () => Promise.resolve({ nodes: [] })).install();
    await createServices(true).knowledgeGraph('documents', ...call);
    expect(shell.invocations).toEqual([{ command: 'knowledge_graph', args: sent }]);
  });

  it('answers the empty graph in a dev preview', async () => {
    await expect(createServices(false).knowledgeGraph('memory', 'q', 'x')).resolves.toEqual({
      nodes: [],
      edges: [],
      total_nodes: 0,
      total_edges: 0,
      truncated: false,
      focus_found: true,
    });
  });
});
