import { describe, expect, it } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { createServices, type Services } from './services';

type Call = (services: Services) => Promise<unknown>;

describe('memory and feedback wrappers', () => {
  const cases: Array<{ name: string; call: Call; sent: { command: string; args: unknown } }> = [
    { name: 'episodes with a limit', call: (s) => s.memoryListEpisodes(20), sent: { command: 'memory_list_episodes', args: { limit: 20 } } },
    { name: 'episodes without one', call: (s) => s.memoryListEpisodes(), sent: { command: 'memory_list_episodes', args: { limit: 50 } } },
    { name: 'forget', call: (s) => s.memoryForgetKnowledge('user.city'), sent: { command: 'memory_forget_knowledge', args: { topicKey: 'user.city' } } },
    { name: 'set a preference', call: (s) => s.memorySetPref('tone', 'brief'), sent: { command: 'memory_set_pref', args: { key: 'tone', value: 'brief' } } },
    { name: 'clear everything', call: (s) => s.memoryClearAll(), sent: { command: 'memory_clear_all', args: undefined } },
    { name: 'delete a preference', call: (s) => s.memoryDeletePref('tone'), sent: { command: 'memory_delete_pref', args: { key: 'tone' } } },
    { name: 'delete an episode', call: (s) => s.memoryDeleteEpisode(4), sent: { command: 'memory_delete_episode', args: { id: 4 } } },
    { name: 'clear a scope', call: (s) => s.memoryClearScope('knowledge'), sent: { command: 'memory_clear_scope', args: { scope: 'knowledge' } } },
    {
      name: 'a feedback submission',
      call: (s) => s.feedbackSubmit({ client_id: 'c', category: 'bug', title: 't', body: 'b', locale: 'zh' }),
      sent: { command: 'feedback_submit', args: { body: { client_id: 'c', category: 'bug', title: 't', body: 'b', locale: 'zh' } } },
    },
  ];
  it.each(cases)('sends $name', async ({ call, sent }) => {
    const shell = new FakeShell().answer(sent.command, () => Promise.resolve(null)).install();
    await call(createServices(true));
    expect(shell.invocations).toEqual([sent]);
  });

  it('answers as an empty store in a dev preview, while feedback fails there', async () => {
    const preview = createServices(false);
    await expect(preview.memoryStats()).resolves.toMatchObject({ prefs_count: 0, graph_nodes: 0 });
    await expect(preview.memoryLearningStats()).resolves.toEqual({ enabled: true, observations: 0, evidence: 0, pending: 0, failed: 0 });
    await expect(preview.memoryListKnowledge()).resolves.toEqual([]);
    await expect(preview.memoryDeletePref('x')).resolves.toBe(true);
    await expect(preview.feedbackList()).rejects.toThrow(/not running inside the desktop shell/);
  });
});
