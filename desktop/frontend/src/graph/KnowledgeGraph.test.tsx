import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { createServices } from '../services/services';
import { deferred, FakeShell } from '../test/fakeShell';
import KnowledgeGraph from './KnowledgeGraph';

const kGraph = {
  nodes: [
    { id: 'ws:1', kind: 'workspace', label: 'Personal', summary: '', properties: {} },
    { id: 'root:1', kind: 'root', label: '/home/u/docs', summary: '', properties: { path: '/home/u/docs' } },
    { id: 'file:1', kind: 'file', label: 'plan.md', summary: 'plan.md', properties: { path: '/home/u/docs/plan.md' } },
    { id: 'topic:1', kind: 'topic', label: 'Budget', summary: 'Money for the year', properties: {} },
    {
      id: 'memory:1',
      kind: 'fact',
      label: 'Meets on Fridays',
      summary: '',
      properties: {
        topic_key: 'meeting.day',
        confidence: 0.874,
        proof_count: 3,
        conversation_count: 2,
        evidence: [{ conversation_id: 4, message_id: 9, quote: 'We meet on Fridays' }],
      },
    },
  ],
  edges: [
    { id: 'e1', source: 'ws:1', target: 'root:1', kind: 'CONTAINS', evidence: {} },
    { id: 'e2', source: 'root:1', target: 'file:1', kind: 'CONTAINS', evidence: {} },
    { id: 'e3', source: 'file:1', target: 'topic:1', kind: 'ABOUT', evidence: { quote: 'the budget section' } },
    { id: 'e4', source: 'file:1', target: 'gone:1', kind: 'TAGGED', evidence: {} },
  ],
  total_nodes: 120,
  total_edges: 300,
  truncated: true,
  focus_found: true,
};
const kLoaded = 'Showing 5 of 120 nodes · 3 of 300 relations. Only part of the graph is shown.';

type Answer = (args: Record<string, unknown> | undefined) => Promise<unknown>;

function mount(answer: Answer = () => Promise.resolve(kGraph)) {
  window.localStorage.setItem('tarvo.locale', 'en');
  const shell = new FakeShell('main')
    .answer('knowledge_graph', answer)
    .answer('open_path', () => Promise.resolve(null))
    .install();
  const services = createServices(true);
  const tree = (revision: number) => (
    <I18nProvider>
      <KnowledgeGraph revision={revision} services={services} />
    </I18nProvider>
  );
  const view = render(tree(0));
  return { shell, rerender: (revision: number) => view.rerender(tree(revision)) };
}

const requests = (shell: FakeShell) =>
  shell.invocations.filter((call) => call.command === 'knowledge_graph').map((call) => call.args);
const status = () => screen.getByText((_, element) => element?.classList.contains('graph-status') ?? false);
const loaded = () => waitFor(() => expect(status().textContent).toBe(kLoaded));
const graphNode = (name: string) => screen.getByRole('button', { name });
const searchField = () => screen.getByRole('searchbox', { name: 'Search the graph' }) as HTMLInputElement;
const details = () => within(screen.getByRole('complementary', { name: 'Details' }));
const overview = { query: '', focusId: null, limit: 80 };

describe('KnowledgeGraph requests', () => {
  const flows: Array<{ name: string; act: () => void; sent: Array<Record<string, unknown>>; search?: string }> = [
    { name: 'the documents overview at start', act: () => {}, sent: [{ source: 'documents', ...overview }] },
    {
      name: 'the memory overview after choosing memory',
      act: () => {
        fireEvent.change(searchField(), { target: { value: 'left over' } });
        fireEvent.click(screen.getByRole('button', { name: 'Memory' }));
      },
      sent: [{ source: 'documents', ...overview }, { source: 'memory', ...overview }],
      search: '',
    },
    {
      name: 'a trimmed search',
      act: () => {
        fireEvent.change(searchField(), { target: { value: '  budget ' } });
        fireEvent.click(screen.getByRole('button', { name: 'Search' }));
      },
      sent: [{ source: 'documents', ...overview }, { source: 'documents', ...overview, query: 'budget' }],
      search: '  budget ',
    },
    {
      name: 'the overview again, which clears the search',
      act: () => {
        fireEvent.change(searchField(), { target: { value: 'budget' } });
        fireEvent.click(screen.getByRole('button', { name: 'Overview' }));
      },
      sent: [{ source: 'documents', ...overview }, { source: 'documents', ...overview }],
      search: '',
    },
    {
      name: 'an expansion of the selected node, which clears the search',
      act: () => {
        fireEvent.change(searchField(), { target: { value: 'budget' } });
        fireEvent.keyDown(graphNode('Topic: Budget'), { key: 'Enter' });
        fireEvent.click(details().getByRole('button', { name: 'Expand' }));
      },
      sent: [{ source: 'documents', ...overview }, { source: 'documents', ...overview, focusId: 'topic:1' }],
      search: '',
    },
  ];
  it.each(flows)('asks for $name', async ({ act: perform, sent, search }) => {
    const { shell } = mount();
    await loaded();
    perform();
    await waitFor(() => expect(requests(shell)).toEqual(sent));
    await loaded();
    if (search !== undefined) expect(searchField().value).toBe(search);
  });

  it('selects the focus node once its graph has loaded', async () => {
    mount();
    await loaded();
    fireEvent.keyDown(graphNode('File: plan.md'), { key: ' ' });
    fireEvent.click(details().getByRole('button', { name: 'Expand' }));
    await waitFor(() => expect(status().textContent).toBe('Loading graph…'));
    await loaded();
    expect(details().getByRole('heading', { name: 'plan.md' })).toBeTruthy();
  });

  it('loads again on refresh and on a new revision, with the same request', async () => {
    const { shell, rerender } = mount();
    await loaded();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() => expect(requests(shell)).toHaveLength(2));
    await loaded();
    rerender(1);
    await waitFor(() => expect(requests(shell)).toHaveLength(3));
    await loaded();
    expect(new Set(requests(shell).map((args) => JSON.stringify(args))).size).toBe(1);
  });

  it('shows only the newest answer when an older one arrives last', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let asked = 0;
    mount(() => answers[asked++].promise);
    fireEvent.change(searchField(), { target: { value: 'budget' } });
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    await waitFor(() => expect(asked).toBe(2));
    const newest = { ...kGraph, nodes: kGraph.nodes.slice(3), total_nodes: 2, truncated: false };
    await act(async () => answers[1].resolve(newest));
    await act(async () => answers[0].resolve(kGraph));
    expect(status().textContent).toBe('Showing 2 of 2 nodes · 0 of 300 relations.');
    expect(screen.queryByRole('button', { name: 'Workspace: Personal' })).toBeNull();
  });
});

describe('KnowledgeGraph messages', () => {
  it('shows a failed request as its text over the empty graph', async () => {
    mount(() => Promise.reject('storage error: database is locked'));
    expect((await screen.findByRole('alert')).textContent).toBe('storage error: database is locked');
    expect(status().textContent).toBe('Showing 0 of 0 nodes · 0 of 0 relations.');
    expect(screen.getByText(/^No matching nodes\./)).toBeTruthy();
  });

  it('says that an expanded node is gone, beside what the program returned', async () => {
    const { shell } = mount();
    await loaded();
    shell.answer('knowledge_graph', () => Promise.resolve({ ...kGraph, focus_found: false }));
    fireEvent.keyDown(graphNode('Topic: Budget'), { key: 'Enter' });
    fireEvent.click(details().getByRole('button', { name: 'Expand' }));
    expect((await screen.findByRole('alert')).textContent).toBe('This node is no longer in the graph.');
    expect(status().textContent).toBe(kLoaded);
  });

  it('shows a file that cannot be opened in the error alert and keeps the graph', async () => {
    const { shell } = mount();
    await loaded();
    shell.answer('open_path', () => Promise.reject('open failed: file not found'));
    fireEvent.keyDown(graphNode('File: plan.md'), { key: 'Enter' });
    fireEvent.click(details().getByRole('button', { name: 'Open file' }));
    expect((await screen.findByRole('alert')).textContent).toBe('open failed: file not found');
    expect(shell.invocations.at(-1)).toEqual({ command: 'open_path', args: { path: '/home/u/docs/plan.md' } });
    expect(status().textContent).toBe(kLoaded);
  });
});

describe('KnowledgeGraph details', () => {
  it('shows a fact with its confidence, proofs and evidence', async () => {
    mount();
    await loaded();
    fireEvent.keyDown(graphNode('Fact: Meets on Fridays'), { key: 'Enter' });
    const panel = details();
    expect(panel.getByText('Fact')).toBeTruthy();
    expect(panel.getByText('meeting.day')).toBeTruthy();
    expect(panel.getByText('Confidence: 87%')).toBeTruthy();
    expect(panel.getByText('Proofs: 3 / 2')).toBeTruthy();
    expect(panel.getByText('Conversation #4 · #9')).toBeTruthy();
    expect(panel.getByText('We meet on Fridays')).toBeTruthy();
    expect(panel.queryByRole('button', { name: 'Open file' })).toBeNull();
  });

  it('lists the relations both ways, without the edge to a missing node, and follows them', async () => {
    mount();
    await loaded();
    fireEvent.keyDown(graphNode('File: plan.md'), { key: 'Enter' });
    const relations = details().getAllByRole('listitem').map((item) => item.textContent);
    expect(relations).toEqual(['← contains/home/u/docs', '→ aboutBudgetthe budget section']);
    // The summary equals the label, so it is not repeated.
    expect(details().getAllByText('plan.md')).toHaveLength(1);
    fireEvent.click(details().getByRole('button', { name: 'Budget' }));
    expect(details().getByText('Money for the year')).toBeTruthy();
  });
});

describe('KnowledgeGraph pointer', () => {
  const translate = (element: Element) => {
    const [, x, y] = /translate\(([-\d.e]+) ([-\d.e]+)\)/.exec(element.getAttribute('transform') ?? '') ?? [];
    return { x: Number(x), y: Number(y) };
  };

  it('selects on press, drags a node by the movement over the zoom, and clears on a still background click', async () => {
    mount();
    await loaded();
    const svg = document.querySelector('svg.graph-canvas') as SVGSVGElement;
    // One screen pixel is one canvas unit.
    svg.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 0, width: 1000, height: 600 });
    const zoom = Number(/scale\(([-\d.e]+)\)/.exec(svg.querySelector('g')!.getAttribute('transform')!)![1]);
    const file = graphNode('File: plan.md');
    const before = translate(file);

    fireEvent.pointerDown(file, { button: 0, isPrimary: true, pointerId: 1, clientX: 100, clientY: 100 });
    expect(file.getAttribute('aria-pressed')).toBe('true');
    expect(graphNode('Fact: Meets on Fridays').getAttribute('data-muted')).toBe('true');
    expect(graphNode('Topic: Budget').getAttribute('data-muted')).toBeNull();
    fireEvent.pointerMove(svg, { pointerId: 1, clientX: 160, clientY: 130 });
    fireEvent.pointerUp(svg, { pointerId: 1, clientX: 160, clientY: 130 });
    const after = translate(graphNode('File: plan.md'));
    expect(after.x - before.x).toBeCloseTo(60 / zoom, 6);
    expect(after.y - before.y).toBeCloseTo(30 / zoom, 6);

    fireEvent.pointerDown(svg, { button: 0, isPrimary: true, pointerId: 2, clientX: 5, clientY: 5 });
    fireEvent.pointerUp(svg, { pointerId: 2, clientX: 5, clientY: 5 });
    expect(details().getByText('Select a node')).toBeTruthy();
  });
});
