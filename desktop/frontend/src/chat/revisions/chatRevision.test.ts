import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BranchResult } from '../../services/chatServices';
import { createServices, type Services } from '../../services/services';
import { deferred, settle } from '../../test/fakeShell';
import { pendingSaves } from '../../widgets/pendingSaves';
import { reviseMessage, selectRevision, type RevisionHost } from './chatRevision';
import { ConversationHistoryStore, type ChatMessage } from '../history/conversationHistoryStore';
import { StreamTracker } from '../stream/streamTracker';

const kConversation = 5;

function message(id: number, role: 'user' | 'assistant' = 'user'): ChatMessage {
  return { id, conversation_id: kConversation, role, content: `m${id}`, attachments: null, tool_calls: null, created_at: 1 };
}

const kBranch: BranchResult = {
  id: 40,
  conversation_id: kConversation,
  role: 'user',
  content: 'edited question',
  tool_calls: null,
  citations: null,
  attachments: null,
  created_at: 2,
};

interface Setup {
  access?: boolean | null;
  busy?: boolean;
  resolved?: boolean;
  overrides?: Partial<Services>;
}

// A host over a real history store and tracker; the commands are recorded
// in one list so that their order shows.
async function setUp({ access = true, busy = false, resolved = true, overrides = {} }: Setup = {}) {
  const order: string[] = [];
  const record =
    <T,>(name: string, answer: () => Promise<T>) =>
    (...args: unknown[]) => {
      order.push(name);
      calls.push([name, ...args]);
      return answer();
    };
  const calls: unknown[][] = [];
  const services: Services = {
    ...createServices(false),
    chatStop: vi.fn(record('chat_stop', () => Promise.resolve())),
    chatBranch: vi.fn(record('chat_branch', () => Promise.resolve(kBranch))),
    chatSend: vi.fn(record('chat_send', () => Promise.resolve({ conversation_id: kConversation, assistant_text: '', model: null }))),
    chatRevisionSelect: vi.fn(record('chat_revision_select', () => Promise.resolve())),
    ...overrides,
  };
  const history = new ConversationHistoryStore({
    invoke: (command) => {
      order.push(command);
      if (command === 'chat_get_workspace') {
        return resolved ? Promise.resolve({ workspace_id: null, workspace_name: null }) : new Promise(() => {});
      }
      return Promise.resolve({ items: [message(1), message(2, 'assistant')], next_before: null });
    },
    reportError: () => {},
    initialSelection: kConversation,
  });
  history.select(kConversation);
  await settle();
  order.length = 0;
  const tracker = new StreamTracker();
  const host: RevisionHost = {
    services,
    history,
    tracker,
    screen: { busy, counter: 3, active: 3, pending: null },
    access,
    setRunning: vi.fn(),
    setActiveTurn: vi.fn(),
    setLiveConversation: vi.fn(),
    setLiveTurn: vi.fn(),
    setError: vi.fn(),
    settleTurn: vi.fn(() => {
      tracker.end();
      host.screen.busy = false;
    }),
    adoptConversation: vi.fn(),
    nextRevisionKey: vi.fn(),
    resumeFollow: vi.fn(),
  };
  const openAccount = vi.fn();
  window.addEventListener('tarvo-open-account', openAccount);
  listeners.push(openAccount);
  return { host, services, order, calls, openAccount };
}

const listeners: Array<() => void> = [];

afterEach(() => {
  for (const listener of listeners.splice(0)) window.removeEventListener('tarvo-open-account', listener);
});

describe('reviseMessage', () => {
  it('stops a running answer, then branches with the edit, then resumes in a fresh stream', async () => {
    const { host, order, calls } = await setUp();
    const running = deferred<unknown>();
    const oldStream = host.tracker.begin();
    host.tracker.track(running.promise);
    host.screen.busy = true;
    (host.services.chatStop as ReturnType<typeof vi.fn>).mockImplementation((id: string | null) => {
      order.push('chat_stop');
      calls.push(['chat_stop', id]);
      running.resolve(undefined);
      return Promise.resolve();
    });

    await expect(reviseMessage(host, message(1), { text: ' new words ', attachmentIds: ['a1'] })).resolves.toBe(true);

    expect(order.filter((name) => name.startsWith('chat_') && name !== 'chat_get_messages_page')).toEqual([
      'chat_stop',
      'chat_branch',
      'chat_send',
    ]);
    const send = calls.find(([name]) => name === 'chat_send')?.[1] as Record<string, unknown>;
    expect(calls.filter(([name]) => name !== 'chat_send')).toEqual([
      ['chat_stop', oldStream],
      ['chat_branch', kConversation, 1, ' new words ', ['a1']],
    ]);
    expect(send).toMatchObject({ userText: 'edited question', conversationId: kConversation, attachmentIds: [], resume: true });
    expect(send.streamId).not.toBe(oldStream);
    expect(host.tracker.current(send.streamId as string)).toBe(true);
    // The turn moved on and the bubbles were keyed anew; the live turn counts from the branch.
    expect(host.screen.active).toBe(4);
    expect(host.nextRevisionKey).toHaveBeenCalledTimes(1);
    const live = (host.setLiveTurn as ReturnType<typeof vi.fn>).mock.calls[0][0];
    expect(live).toMatchObject({ text: '', startedAt: expect.any(Number) });
    expect(host.settleTurn).toHaveBeenCalled();
  });

  it('a retry sends null for the text and the attachments', async () => {
    const { host, calls } = await setUp();
    await reviseMessage(host, message(2, 'assistant'));
    expect(calls[0]).toEqual(['chat_branch', kConversation, 2, null, null]);
  });

  it('makes no branch when stopping the running answer fails, and hands the failure on', async () => {
    const { host, services } = await setUp({
      overrides: { chatStop: vi.fn(() => Promise.reject('stop refused')) },
    });
    host.tracker.begin();
    host.tracker.track(new Promise(() => {}));
    await expect(reviseMessage(host, message(1), { text: 'x', attachmentIds: [] })).rejects.toBe('stop refused');
    expect(services.chatBranch).not.toHaveBeenCalled();
    expect(host.setRunning).not.toHaveBeenCalled();
  });

  it.each<[string, Setup, ChatMessage, boolean]>([
    ['an optimistic message', {}, message(-4), true],
    ['a conversation whose workspace is not resolved yet', { resolved: false }, message(1), true],
    ['a retry while a turn is busy', { busy: true }, message(2, 'assistant'), true],
    ['no signed-in account', { access: false }, message(2, 'assistant'), false],
    ['an access answer still on its way', { access: null }, message(2, 'assistant'), false],
  ])('does nothing for %s', async (_case, setup, target, closes) => {
    const { host, services, openAccount } = await setUp(setup);
    await expect(reviseMessage(host, target)).resolves.toBe(closes);
    expect(services.chatBranch).not.toHaveBeenCalled();
    expect(openAccount).toHaveBeenCalledTimes(closes ? 0 : 1);
  });

  it.each([
    ['the branch', 'chat_branch', 'account_sign_in_required', 1],
    ['the resumed turn', 'chat_send', 'No unanswered user message to retry', 0],
  ] as const)('a failure of %s reaches the screen and the controls', async (_case, command, text, accountDialogs) => {
    const fails = vi.fn(() => Promise.reject(text));
    const { host, openAccount } = await setUp({
      overrides: command === 'chat_branch' ? { chatBranch: fails } : { chatSend: fails },
    });
    await expect(reviseMessage(host, message(2, 'assistant'))).rejects.toBe(text);
    expect(host.setError).toHaveBeenLastCalledWith(text);
    expect(openAccount).toHaveBeenCalledTimes(accountDialogs);
    expect(host.settleTurn).toHaveBeenCalled();
    expect(host.screen.busy).toBe(false);
  });

  it('drops a branch that comes back after another stream began', async () => {
    const branch = deferred<BranchResult>();
    const { host, services } = await setUp({ overrides: { chatBranch: vi.fn(() => branch.promise) } });
    const revising = reviseMessage(host, message(2, 'assistant'));
    await settle();
    host.tracker.begin();
    branch.resolve(kBranch);
    await expect(revising).resolves.toBe(true);
    expect(services.chatSend).not.toHaveBeenCalled();
    expect(host.nextRevisionKey).not.toHaveBeenCalled();
    expect(host.settleTurn).not.toHaveBeenCalled();
  });

  it('waits for the pending widget saves before branching', async () => {
    const save = deferred<void>();
    const unregister = pendingSaves.register(() => save.promise);
    try {
      const { host, services } = await setUp();
      const revising = reviseMessage(host, message(2, 'assistant'));
      await settle();
      expect(services.chatBranch).not.toHaveBeenCalled();
      save.resolve();
      await revising;
      expect(services.chatBranch).toHaveBeenCalled();
    } finally {
      unregister();
    }
  });
});

describe('selectRevision', () => {
  it('switches, keys the bubbles anew and reloads the whole page of that revision', async () => {
    const { host, order } = await setUp();
    await selectRevision(host, 9);
    expect(order).toEqual(['chat_revision_select', 'chat_get_messages_page']);
    expect(host.nextRevisionKey).toHaveBeenCalledTimes(1);
    expect(host.setLiveTurn).toHaveBeenCalledWith(null);
    expect(host.setRunning).toHaveBeenLastCalledWith(false);
    expect(host.screen.busy).toBe(false);
  });

  it('is ignored while a turn is busy, and hands a failure on without keying anew', async () => {
    const busy = await setUp({ busy: true });
    await selectRevision(busy.host, 9);
    expect(busy.services.chatRevisionSelect).not.toHaveBeenCalled();

    const failing = await setUp({
      overrides: { chatRevisionSelect: vi.fn(() => Promise.reject('Version does not belong to this conversation')) },
    });
    await expect(selectRevision(failing.host, 9)).rejects.toBe('Version does not belong to this conversation');
    expect(failing.host.nextRevisionKey).not.toHaveBeenCalled();
    expect(failing.host.screen.busy).toBe(false);
  });
});
