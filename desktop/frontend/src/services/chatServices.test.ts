import { describe, expect, it, vi } from 'vitest';
import { deferred, FakeShell, settle } from '../test/fakeShell';
import type { ChatSendRequest } from './chatServices';
import { createServices } from './services';

describe('chatSend', () => {
  const sent = async (request: ChatSendRequest, stored?: string) => {
    if (stored !== undefined) window.localStorage.setItem('tarvo.workspace.v1', stored);
    const shell = new FakeShell().answer('chat_send', () => Promise.resolve({ conversation_id: 3 })).install();
    await createServices(true).chatSend(request);
    return shell.invocations[0].args;
  };

  it('fills every argument the caller leaves out', async () => {
    expect(await sent({ userText: 'hi' })).toEqual({
      userText: 'hi',
      conversationId: null,
      model: null,
      enableWebSearch: true,
      attachmentIds: [],
      resume: false,
      streamId: null,
      workspace: null,
    });
  });

  it.each<[string, ChatSendRequest, string | undefined, string | null]>([
    ['stored empty text', { userText: 'q' }, '', null],
    ['stored name', { userText: 'q' }, 'Research', 'Research'],
    ['stored blank name', { userText: 'q' }, '   ', null],
    ['given name with spaces around it', { userText: 'q', workspace: '  A ' }, 'Other', 'A'],
    ['given null over a stored name', { userText: 'q', workspace: null }, 'Other', null],
    ['given blank name', { userText: 'q', workspace: ' ' }, 'Other', null],
  ])('workspace from %s', async (_case, request, stored, expected) => {
    expect((await sent(request, stored))?.workspace).toBe(expected);
  });

  it.each<[boolean | null, boolean]>([
    [null, true],
    [false, false],
    [true, true],
  ])('enableWebSearch %s sends %s', async (given, expected) => {
    expect((await sent({ userText: 'q', enableWebSearch: given }))?.enableWebSearch).toBe(expected);
  });

  it('answers the dev preview without the shell', async () => {
    await expect(createServices(false).chatSend({ userText: 'hi' })).resolves.toEqual({
      conversation_id: 1,
      assistant_text: '(dev mock)',
      model: 'mock',
    });
  });
});

describe('onChatHistoryChanged', () => {
  it("drops the window's own changes and hands on the others'", async () => {
    const shell = new FakeShell('main').install();
    const handler = vi.fn();
    createServices(true).onChatHistoryChanged(handler);
    await settle();
    shell.deliver('tarvo://history-changed', { conversation_id: 1, origin: 'main', deleted: false });
    shell.deliver('tarvo://history-changed', { conversation_id: 2, origin: 'spotlight', deleted: true });
    expect(handler.mock.calls.map(([change]) => change.conversation_id)).toEqual([2]);
  });
});

describe('observeRuntimeAccess', () => {
  it('keeps the newest answer when an older one arrives late, and none after the end', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let call = 0;
    new FakeShell().answer('get_runtime_status', () => answers[call++].promise).install();
    const seen = vi.fn();
    const end = createServices(true).observeRuntimeAccess(seen);
    window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
    answers[1].resolve({ has_api_key: true });
    await settle();
    answers[0].resolve({ has_api_key: false });
    await settle();
    expect(seen.mock.calls).toEqual([[true]]);
    window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
    end();
    answers[2].resolve({ has_api_key: false });
    await settle();
    expect(seen.mock.calls).toEqual([[true]]);
  });
});

describe('branch and revision wrappers', () => {
  type Call = (services: ReturnType<typeof createServices>) => Promise<unknown>;
  it.each<[string, Call, string, Record<string, unknown>]>([
    ['a retry', (s) => s.chatBranch(4, 9), 'chat_branch', { conversationId: 4, messageId: 9, editedText: null, attachmentIds: null }],
    [
      'an edit',
      (s) => s.chatBranch(4, 9, '', ['a1']),
      'chat_branch',
      { conversationId: 4, messageId: 9, editedText: '', attachmentIds: ['a1'] },
    ],
    ['a revision list', (s) => s.chatRevisionList(4), 'chat_revision_list', { conversationId: 4 }],
    ['a revision choice', (s) => s.chatRevisionSelect(4, 2), 'chat_revision_select', { conversationId: 4, revisionId: 2 }],
  ])('%s sends exactly its arguments, and fails in a dev preview', async (_case, call, command, args) => {
    const shell = new FakeShell().answer(command, () => Promise.resolve(null)).install();
    await call(createServices(true));
    expect(shell.invocations).toEqual([{ command, args }]);
    delete window.__TARVO__;
    await expect(call(createServices(false))).rejects.toThrow('not running inside the desktop shell');
  });
});
