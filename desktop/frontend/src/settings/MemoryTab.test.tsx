import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { KnowledgeItem, MemoryEpisode, MemoryPref } from '../services/memoryServices';
import { createServices } from '../services/services';
import { deferred, FakeShell } from '../test/fakeShell';
import { MemoryTab } from './MemoryTab';

interface Store {
  stats?: Record<string, number>;
  learning?: Record<string, number>;
  prefs?: MemoryPref[];
  episodes?: MemoryEpisode[];
  knowledge?: KnowledgeItem[];
}

const kLoadCommands = [
  'memory_stats',
  'memory_list_prefs',
  'memory_list_episodes',
  'memory_learning_stats',
  'memory_list_knowledge',
];

function knowledge(count: number): KnowledgeItem[] {
  return Array.from({ length: count }, (_, index) => ({
    topic_key: `topic-${index + 1}`,
    statement: `Fact ${index + 1}`,
    proof_count: 2,
    conversation_count: 1,
    evidence: [{ message_id: 100 + index, conversation_id: 9, quote: `quote ${index + 1}` }],
  }));
}

function storeShell(store: Store): FakeShell {
  const stats = { prefs_count: 0, episodes_count: 0, conversations_count: 0, graph_nodes: 0, graph_edges: 0, graph_files: 0 };
  const learning = { enabled: true, observations: 0, evidence: 0, pending: 0, failed: 0 };
  return new FakeShell()
    .answer('memory_stats', () => Promise.resolve({ ...stats, ...store.stats }))
    .answer('memory_learning_stats', () => Promise.resolve({ ...learning, ...store.learning }))
    .answer('memory_list_prefs', () => Promise.resolve(store.prefs ?? []))
    .answer('memory_list_episodes', () => Promise.resolve(store.episodes ?? []))
    .answer('memory_list_knowledge', () => Promise.resolve(store.knowledge ?? []))
    .answer('knowledge_graph', () => Promise.resolve({ nodes: [], edges: [], total_nodes: 0, total_edges: 0, truncated: false, focus_found: true }));
}

function mount(shell: FakeShell) {
  shell.install();
  render(
    <I18nProvider>
      <MemoryTab account={null} onOpenAccount={() => {}} services={createServices(true)} />
    </I18nProvider>,
  );
}

function openSection(name: RegExp) {
  fireEvent.click(screen.getByRole('button', { name }));
}

const loads = (shell: FakeShell) => shell.invocations.filter(({ command }) => command === 'memory_stats').length;

describe('MemoryTab before the first load', () => {
  it('shows dashes, loading lists and disabled clear buttons, and keeps them when the load fails', async () => {
    const stats = deferred<unknown>();
    const shell = storeShell({}).answer('memory_stats', () => stats.promise);
    mount(shell);
    openSection(/^Learned knowledge/);
    openSection(/^Saved preferences/);
    openSection(/^Data removal options/);
    const badges = within(screen.getByRole('group', { name: 'Memory statistics' }));
    expect(badges.getAllByText(/: —$/)).toHaveLength(3);
    expect(screen.getAllByText('Loading…')).toHaveLength(2);
    const clears = screen.getAllByRole('button', { name: 'Clear' }) as HTMLButtonElement[];
    expect(clears).toHaveLength(4);
    expect(clears.every((button) => button.disabled)).toBe(true);
    expect(screen.getAllByText('0 records')).toHaveLength(4);

    await act(async () => stats.reject('storage error: disk I/O'));
    expect(screen.getByRole('alert').textContent).toBe('storage error: disk I/O');
    expect(screen.getAllByText('Loading…')).toHaveLength(2);
  });

  it('asks for the 20 most recent episodes along with the four other lists', async () => {
    const shell = storeShell({});
    mount(shell);
    await waitFor(() => expect(shell.invocations).toHaveLength(5));
    expect(shell.invocations.map(({ command }) => command).sort()).toEqual([...kLoadCommands].sort());
    expect(shell.invocations.find(({ command }) => command === 'memory_list_episodes')?.args).toEqual({ limit: 20 });
  });
});

describe('MemoryTab lists', () => {
  it('pages seven knowledge items as six and one, and reveals the evidence', async () => {
    mount(storeShell({ knowledge: knowledge(7), learning: { observations: 7, pending: 2, failed: 1 } }));
    await screen.findByText('Learned knowledge: 7');
    expect(screen.getByText('Pending: 2')).toBeTruthy();
    openSection(/^Learned knowledge/);
    expect(screen.getAllByRole('button', { name: /^Forget Fact/ })).toHaveLength(6);
    expect(screen.getByText('1–6 of 7')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(screen.getByText('Fact 7')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Sources: 2 · Chats: 1/ }));
    expect(screen.getByText('Chat #9')).toBeTruthy();
    expect(screen.getByText('quote 7')).toBeTruthy();
  });

  it('badges the episode total while listing the loaded episodes', async () => {
    const episodes = Array.from({ length: 20 }, (_, index) => ({ id: index + 1, kind: 'task', content: `did ${index + 1}` }));
    mount(storeShell({ episodes, stats: { episodes_count: 57 } }));
    const toggle = await screen.findByRole('button', { name: /^Recent episodes\s*57$/ });
    fireEvent.click(toggle);
    expect(screen.getByText('Showing the 20 most recent episodes.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Delete #1' })).toBeTruthy();
  });

  const clearCases: Array<{ name: string; stats: Record<string, number>; disabled: string[] }> = [
    { name: 'no preferences', stats: { prefs_count: 0, episodes_count: 3 }, disabled: ['Clear preferences', 'Clear learned knowledge', 'Clear chat history'] },
    { name: 'unknown chat count', stats: { conversations_count: Number.NaN, prefs_count: 2 }, disabled: ['Clear chat history', 'Clear learned knowledge', 'Clear episodes'] },
  ];
  it.each(clearCases)('disables "Clear" for a zero or unknown count: $name', async ({ stats, disabled }) => {
    mount(storeShell({ stats }));
    await screen.findByText('Learned knowledge: 0');
    openSection(/^Data removal options/);
    for (const row of screen.getAllByRole('button', { name: 'Clear' }) as HTMLButtonElement[]) {
      const label = document.getElementById(row.getAttribute('aria-describedby')!)!.textContent!;
      expect(row.disabled).toBe(disabled.includes(label));
    }
  });
});

describe('MemoryTab confirmed changes', () => {
  const cases = [
    {
      name: 'forgetting knowledge',
      store: { knowledge: knowledge(1) },
      section: /^Learned knowledge/,
      button: 'Forget Fact 1',
      title: 'Forget',
      description: 'Forget this memory: “Fact 1”. This cannot be undone; older messages will not automatically restore it.',
      call: { command: 'memory_forget_knowledge', args: { topicKey: 'topic-1' } },
    },
    {
      name: 'deleting a preference',
      store: { prefs: [{ key: 'tone', value: 'brief' }] },
      section: /^Saved preferences/,
      button: 'Delete tone',
      title: 'Delete this preference?',
      description: 'tone. This cannot be undone. Other types of saved data are kept.',
      call: { command: 'memory_delete_pref', args: { key: 'tone' } },
    },
    {
      name: 'deleting an episode',
      store: { episodes: [{ id: 12, kind: 'task', content: 'wrote a report' }] },
      section: /^Recent episodes/,
      button: 'Delete #12',
      title: 'Delete this episode?',
      description: 'This cannot be undone. Other types of saved data are kept.',
      call: { command: 'memory_delete_episode', args: { id: 12 } },
    },
    {
      name: 'clearing chats',
      store: { stats: { conversations_count: 4 } },
      section: /^Data removal options/,
      button: 'Clear',
      title: 'Clear all chat history?',
      description: 'This cannot be undone. Other types of saved data are kept.',
      call: { command: 'memory_clear_scope', args: { scope: 'conversations' } },
    },
  ];

  it.each(cases)('$name runs its command after "Confirm" and reloads all five lists', async (c) => {
    const shell = storeShell(c.store).answer(c.call.command, () => Promise.resolve(1));
    mount(shell);
    await waitFor(() => expect(loads(shell)).toBe(1));
    await screen.findByText('Learned knowledge: 0');
    openSection(c.section);
    const trigger = screen.getAllByRole('button', { name: c.button }).find((b) => !(b as HTMLButtonElement).disabled)!;
    fireEvent.click(trigger);
    const dialog = screen.getByRole('alertdialog');
    expect(within(dialog).getByText(c.title)).toBeTruthy();
    expect(within(dialog).getByText(c.description)).toBeTruthy();
    const before = shell.invocations.length;
    fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    const after = shell.invocations.slice(before).map(({ command, args }) => ({ command, args }));
    expect(after[0]).toEqual(c.call);
    expect(after.slice(1).map(({ command }) => command).sort()).toEqual([...kLoadCommands].sort());
  });

  it('keeps the dialog open with the reload failure and shows the change after a later load', async () => {
    const store: Store = { prefs: [{ key: 'tone', value: 'brief' }], stats: { prefs_count: 1 } };
    let failPrefs = false;
    const shell = storeShell(store)
      .answer('memory_list_prefs', () => (failPrefs ? Promise.reject('storage error: locked') : Promise.resolve(store.prefs)))
      .answer('memory_delete_pref', () => {
        store.prefs = [];
        failPrefs = true;
        return Promise.resolve(true);
      });
    mount(shell);
    openSection(/^Saved preferences/);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete tone' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Confirm' }));
    await within(screen.getByRole('alertdialog')).findByText('storage error: locked');
    expect(screen.getByText('brief')).toBeTruthy();
    failPrefs = false;
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh memories' }));
    await screen.findByText('Nothing saved yet');
  });

  it('disables refresh and every remove button while refreshing, and drops nothing it loaded', async () => {
    const shell = storeShell({ knowledge: knowledge(1) });
    mount(shell);
    openSection(/^Learned knowledge/);
    await screen.findByRole('button', { name: 'Forget Fact 1' });
    const held = deferred<unknown>();
    shell.answer('memory_list_knowledge', () => held.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh memories' }));
    expect((screen.getByRole('button', { name: 'Refresh memories' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Forget Fact 1' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => held.resolve(knowledge(2)));
    expect((screen.getByRole('button', { name: 'Refresh memories' }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByRole('button', { name: 'Forget Fact 2' })).toBeTruthy();
  });
});

// A failed learning job can be opened (what failed, for which message) and
// retried; one waiting for its paid request to be settled is not offered a
// retry.
describe('MemoryTab failed learning jobs', () => {
  it('lists each failed job with its error, and Retry puts it back and reloads', async () => {
    let failed = 2;
    const jobs = () => [
      { message_id: 7, status: 'failed', attempts: 3, updated_at: 200, error: 'invalid memory extraction', message: 'I drink green tea' },
      { message_id: 5, status: 'requires_recovery', attempts: 1, updated_at: 100, error: 'billing_recovery_required: x', message: 'My editor is vim' },
    ].slice(2 - failed);
    const shell = storeShell({})
      .answer('memory_learning_stats', () => Promise.resolve({ enabled: true, observations: 0, evidence: 0, pending: 0, failed }))
      .answer('memory_learning_failures', () => Promise.resolve(jobs()))
      .answer('memory_retry_learning_job', () => {
        failed = 1;
        return Promise.resolve(true);
      });
    mount(shell);
    await screen.findByRole('button', { name: /^Failed jobs/ });
    openSection(/^Failed jobs/);
    const first = document.querySelector('.memory-failed-job[data-message-id="7"]') as HTMLElement;
    expect(first.textContent).toContain('I drink green tea');
    expect(first.textContent).toContain('What failed: The service’s answer could not be used. Retry later.');
    const waiting = document.querySelector('.memory-failed-job[data-message-id="5"]') as HTMLElement;
    expect(within(waiting).queryByRole('button', { name: 'Retry' })).toBeNull();
    fireEvent.click(within(first).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(document.querySelector('.memory-failed-job[data-message-id="7"]')).toBeNull());
    expect(shell.invocations.find(({ command }) => command === 'memory_retry_learning_job')?.args).toEqual({ messageId: 7 });
    expect(document.querySelector('.memory-failed-job[data-message-id="5"]')).not.toBeNull();
  });
});
