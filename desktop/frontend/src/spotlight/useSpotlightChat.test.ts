import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ChatStreamEvent } from '../chat/stream/chatStreamEvents';
import { ComposerController } from '../chat/composer/composerController';
import { ScrollFollow } from '../chat/scrollFollow';
import type { ChatSendRequest, ChatSendResult, ConversationWorkspace } from '../services/chatServices';
import { createServices, type Services } from '../services/services';
import { deferred, settle } from '../test/fakeShell';
import { useSpotlightChat, type SpotlightChatOptions } from './useSpotlightChat';

const never = () => new Promise<never>(() => {});

interface Setup {
  ready?: boolean;
  // The composer's stored draft names this conversation.
  draftConversation?: number;
  workspace?: () => Promise<ConversationWorkspace>;
  chatSend?: (request: ChatSendRequest) => Promise<ChatSendResult>;
}

function setUp({ ready = true, draftConversation, workspace = never, chatSend }: Setup = {}) {
  if (draftConversation !== undefined) {
    window.localStorage.setItem(
      'tarvo:composer:v1:spotlight',
      JSON.stringify({ text: '', attachments: [], conversationId: draftConversation }),
    );
  }
  let stream: (event: ChatStreamEvent) => void = () => {};
  const sent = vi.fn(chatSend ?? (() => never()));
  const services: Services = {
    ...createServices(false),
    chatSend: sent,
    chatStop: vi.fn(() => Promise.resolve()),
    chatGetWorkspace: vi.fn(workspace),
    onChatStream: (handler) => {
      stream = handler;
      return () => {};
    },
  };
  const composer = new ComposerController({
    enabled: true,
    scope: 'spotlight',
    invoke: () => never(),
    readBase64: () => never(),
  });
  const onNeedAccount = vi.fn();
  const onTurnDone = vi.fn();
  const options: SpotlightChatOptions = {
    services,
    composer,
    follow: new ScrollFollow({ requestFrame: () => 0, cancelFrame: () => {} }),
    ready,
    workspace: '',
    onNeedAccount,
    onTurnDone,
    scrollArea: () => null,
  };
  const hook = renderHook(() => useSpotlightChat(options));
  return { hook, composer, services, sent, onNeedAccount, onTurnDone, emit: (event: ChatStreamEvent) => act(() => stream(event)) };
}

describe('sending', () => {
  type Case = [string, Setup, (world: ReturnType<typeof setUp>) => Promise<void>];
  const cases: Case[] = [
    ['a blank question', {}, async ({ composer }) => composer.setInput('   \n ')],
    ['while the draft’s conversation is still being restored', { draftConversation: 5 }, async () => {}],
    [
      'in a conversation whose workspace is gone',
      { draftConversation: 5, workspace: () => Promise.resolve({ workspace_id: 3, workspace_name: null }) },
      async ({ hook }) => {
        await waitFor(() => expect(hook.result.current.state.workspaceStatus).toBe('missing'));
      },
    ],
    ['while the past-chats list is open', {}, async ({ hook }) => act(() => hook.result.current.toggleHistory())],
    ['while attachments are still being prepared', {}, async ({ composer }) => void composer.add(['/home/ada/a.pdf'])],
  ];

  it.each(cases)('nothing is sent %s', async (_case, setup, arrange) => {
    const world = setUp(setup);
    world.composer.setInput('What is due?');
    await arrange(world);
    await act(async () => {
      void world.hook.result.current.send();
      await settle();
    });
    expect(world.sent).not.toHaveBeenCalled();
    expect(world.hook.result.current.state.turns).toEqual([]);
  });

  it('a second send while the first is in flight is dropped', async () => {
    const { hook, composer, sent } = setUp();
    composer.setInput('first');
    act(() => void hook.result.current.send());
    composer.setInput('second');
    await act(async () => {
      void hook.result.current.send();
      await settle();
    });
    expect(sent).toHaveBeenCalledTimes(1);
    expect(composer.input).toBe('second');
  });

  it('an unverified user gets the account dialog and keeps the text', async () => {
    const { hook, composer, sent, onNeedAccount } = setUp({ ready: false });
    composer.setInput('What is due?');
    await act(async () => {
      void hook.result.current.send();
      await settle();
    });
    expect(onNeedAccount).toHaveBeenCalledTimes(1);
    expect(sent).not.toHaveBeenCalled();
    expect(composer.input).toBe('What is due?');
  });

  it('a send takes the draft, works in the spotlight’s workspace and adopts the conversation', async () => {
    const reply = deferred<ChatSendResult>();
    const { hook, composer, sent } = setUp({ chatSend: () => reply.promise });
    composer.setInput('  What is due?  ');
    act(() => void hook.result.current.send());
    await waitFor(() => expect(sent).toHaveBeenCalledTimes(1));
    const request = sent.mock.calls[0][0];
    expect(request).toMatchObject({
      userText: 'What is due?',
      conversationId: null,
      attachmentIds: [],
      resume: false,
      enableWebSearch: true,
      workspace: '',
    });
    expect(typeof request.streamId).toBe('string');
    expect(composer.input).toBe('');
    expect(hook.result.current.state).toMatchObject({ running: true, busy: true });
    expect(hook.result.current.state.turns.map((turn) => turn.question)).toEqual(['What is due?']);

    await act(async () => reply.resolve({ conversation_id: 12, assistant_text: '', model: null }));
    expect(hook.result.current.state).toMatchObject({ running: false, busy: false, conversationId: 12 });
  });

  it('a refused send hands the draft back, marks the turn and opens the account dialog', async () => {
    const { hook, composer, onNeedAccount } = setUp({
      chatSend: () => Promise.reject('account_verification_required'),
    });
    composer.setInput('What is due?');
    await act(() => hook.result.current.send());
    expect(onNeedAccount).toHaveBeenCalledTimes(1);
    expect(composer.input).toBe('What is due?');
    const [turn] = hook.result.current.state.turns;
    expect(turn).toMatchObject({ err: 'account_verification_required', done: true });
    expect(hook.result.current.state.running).toBe(false);
  });
});

describe('the end of a streamed turn', () => {
  it.each([
    [undefined, 'completed', 'Here it is.'],
    ['stopped', 'stopped', 'Here it'],
  ] as const)('done with status %s reports %s and frees the input before chat_send returns', async (status, reported, text) => {
    const { hook, composer, emit, onTurnDone } = setUp();
    composer.setInput('Go');
    act(() => void hook.result.current.send());
    await waitFor(() => expect(hook.result.current.state.running).toBe(true));
    emit({ kind: 'user_message', conversation_id: 4, message_id: 30 });
    emit({ kind: 'done', full_text: text, message_id: 31, conversation_id: 4, ...(status ? { status } : {}) });
    expect(onTurnDone).toHaveBeenCalledWith(reported);
    expect(hook.result.current.state).toMatchObject({ running: false, busy: false, conversationId: 4 });
    expect(hook.result.current.state.turns[0]).toMatchObject({ answer: text, userId: 30, messageId: 31, done: true });
  });

  // The send answers a stop with the stop's own text once the turn's
  // stopped ending is stored (its stream said so first), or before anything
  // was stored at all.
  it.each([
    ['after the stream said it stopped', true],
    ['with no stopped ending streamed', false],
  ] as const)('a turn stopped %s shows as stopped, with no failure, and its question stays asked', async (_case, streamed) => {
    const reply = deferred<ChatSendResult>();
    const { hook, composer, emit } = setUp({ chatSend: () => reply.promise });
    composer.setInput('Go on');
    act(() => void hook.result.current.send());
    await waitFor(() => expect(hook.result.current.state.running).toBe(true));
    emit({ kind: 'user_message', conversation_id: 4, message_id: 30 });
    if (streamed) {
      emit({ kind: 'done', full_text: 'Here\n\nStopped. Work may be incomplete.', message_id: 31, conversation_id: 4, elapsed_ms: 3200, status: 'stopped' });
    }
    await act(async () => reply.reject('stopped by user'));
    const [turn] = hook.result.current.state.turns;
    expect(turn).toMatchObject({ err: null, done: true, timing: { status: 'stopped' } });
    if (streamed) expect(turn.timing?.elapsed_ms).toBe(3200);
    expect(composer.input).toBe('');
    expect(hook.result.current.state).toMatchObject({ running: false, busy: false, conversationId: 4 });
  });

  it('a turn stopped before its question was stored gives the question back', async () => {
    const { hook, composer } = setUp({ chatSend: () => Promise.reject('stopped by user') });
    composer.setInput('Go on');
    await act(() => hook.result.current.send());
    expect(hook.result.current.state.turns).toEqual([]);
    expect(composer.input).toBe('Go on');
    expect(hook.result.current.state.running).toBe(false);
  });

  it('an error event ends the turn and asks the desktop program to stop that stream', async () => {
    const { hook, composer, services, emit } = setUp();
    composer.setInput('Go');
    act(() => void hook.result.current.send());
    await waitFor(() => expect(hook.result.current.state.running).toBe(true));
    emit({ kind: 'error', message: 'invalid_response_event', stream_id: 'other-stream' });
    // Another stream's error is not this turn's.
    expect(hook.result.current.state.running).toBe(true);
    emit({ kind: 'error', message: 'invalid_response_event' });
    expect(hook.result.current.state.running).toBe(false);
    expect(hook.result.current.state.turns[0].err).toBe('invalid_response_event');
    expect(services.chatStop).toHaveBeenCalledWith(null);
  });
});
