// The chat screen's turn: starting one from the composer, following its
// stream into the live turn, stopping it and reporting how it failed. Order
// is kept by the tracker's stream id, the turn counter and the busy guard,
// never by timing.

import { useCallback, useRef, useState } from 'react';
import { isStoppedSend } from '../answer/stoppedTurn';
import { isAccountFailure } from '../../i18n/translate';
import { kOpenAccountWindowEvent, type Services } from '../../services/services';
import { sendWindowEvent } from '../../services/subscription';
import { pendingSaves } from '../../widgets/pendingSaves';
import { reviseMessage, selectRevision, type EditedMessage, type RevisionHost } from '../revisions/chatRevision';
import type { ChatStreamEvent } from './chatStreamEvents';
import type { ComposerController } from '../composer/composerController';
import type { Attachment } from '../composer/composerDrafts';
import type { ChatMessage, ConversationHistoryStore } from '../history/conversationHistoryStore';
import { closeFailedTurn, emptyLiveTurn, foldLiveTurn, type LiveTurn } from './liveTurn';
import { StreamTracker } from './streamTracker';
import { usePacedChatStream } from './usePacedChatStream';

export interface ChatTurnOptions {
  services: Services;
  history: ConversationHistoryStore;
  composer: ComposerController;
  // null until the first answer, which counts as not signed in.
  access: boolean | null;
  editing: boolean;
  focusComposer: () => void;
  resumeFollow: () => void;
  // A branch or a revision switch happened: the bubbles are keyed anew.
  nextRevisionKey: () => void;
}

export interface ChatTurn {
  running: boolean;
  liveTurn: LiveTurn | null;
  // The conversation the live turn belongs to; null for a new chat.
  liveConversation: number | null;
  activeTurn: number;
  error: string | null;
  setError: (text: string | null) => void;
  reasoningOpen: ReadonlyMap<number, boolean>;
  setReasoningOpen: (id: number, open: boolean) => void;
  // The composer's draft, or a text composed by a widget action, which goes
  // out as a turn of its own with no attachments and leaves the draft alone.
  send: (composed?: string) => Promise<void>;
  stop: () => void;
  newChat: () => void;
  // Resolves false when the editor should stay open; rejects with the failure.
  revise: (message: ChatMessage, edited?: EditedMessage) => Promise<boolean>;
  // Rejects with the failure, which the revision picker shows.
  selectRevision: (revisionId: number) => Promise<void>;
  busy: () => boolean;
}

export function composerScope(conversationId: number | null): string {
  return `chat:${conversationId ?? 'new'}`;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function optimisticMessage(turn: number, conversationId: number | null, text: string, attachments: Attachment[]): ChatMessage {
  return {
    id: -turn,
    conversation_id: conversationId ?? 0,
    role: 'user',
    content: text,
    attachments: attachments.length > 0 ? JSON.stringify(attachments) : null,
    tool_calls: null,
    citations: null,
    created_at: Math.floor(Date.now() / 1000),
  };
}

export function useChatTurn(options: ChatTurnOptions): ChatTurn {
  const { services, history, composer } = options;
  const latest = useRef(options);
  latest.current = options;

  const [tracker] = useState(() => new StreamTracker());
  const [running, setRunning] = useState(false);
  const [liveTurn, setLiveTurnState] = useState<LiveTurn | null>(null);
  const [liveConversation, setLiveConversationState] = useState<number | null>(null);
  const [activeTurn, setActiveTurn] = useState(0);
  const [error, setErrorState] = useState<string | null>(null);
  const [reasoningOpen, setReasoningOpenState] = useState<ReadonlyMap<number, boolean>>(new Map());

  // What the stream handler and the send continuation read must be current
  // at the moment they run, not at the last render.
  const screen = useRef({
    busy: false,
    counter: 0,
    active: 0,
    pending: null as number | null,
    liveConversation: null as number | null,
    error: null as string | null,
    failureStored: false,
    // The turn whose question the program has stored.
    askedTurn: 0,
    reasoningOpen: new Map<number, boolean>() as ReadonlyMap<number, boolean>,
  });

  const setError = useCallback((text: string | null) => {
    screen.current.error = text;
    setErrorState(text);
  }, []);
  const setLiveConversation = useCallback((id: number | null) => {
    screen.current.liveConversation = id;
    setLiveConversationState(id);
  }, []);
  const setLiveTurn = useCallback((next: LiveTurn | null | ((turn: LiveTurn | null) => LiveTurn | null)) => {
    setLiveTurnState(next);
  }, []);
  const updateReasoningOpen = useCallback((change: (map: Map<number, boolean>) => void) => {
    const map = new Map(screen.current.reasoningOpen);
    change(map);
    screen.current.reasoningOpen = map;
    setReasoningOpenState(map);
  }, []);
  const setReasoningOpen = useCallback(
    (id: number, open: boolean) => updateReasoningOpen((map) => map.set(id, open)),
    [updateReasoningOpen],
  );

  const settleTurn = useCallback(() => {
    tracker.end();
    screen.current.busy = false;
    setRunning(false);
  }, [tracker]);

  // A new chat's turn has created its conversation: the chat shown becomes
  // that conversation, so that what follows is sent into it.
  const adopt = useCallback(
    (conversationId: number) => {
      setLiveConversation(conversationId);
      composer.moveScope(composerScope(conversationId), conversationId);
      history.select(conversationId);
    },
    [composer, history, setLiveConversation],
  );

  const adoptIfStillNew = useCallback(
    (conversationId: number, turn: number) => {
      if (screen.current.liveConversation !== null) return;
      if (screen.current.counter !== turn || history.getSnapshot().selected !== null) return;
      adopt(conversationId);
    },
    [adopt, history],
  );

  const reloadAfterTurn = useCallback(
    async (conversationId: number, turn: number, reasoningKey: number) => {
      const listed = history.refreshConversations(true);
      // The stored answer takes the live one's place as soon as it is there:
      // waiting for the list as well would show the answer twice meanwhile.
      await history.loadMessages(conversationId, true);
      if (screen.current.counter === turn) {
        setLiveTurn(null);
        updateReasoningOpen((map) => map.delete(reasoningKey));
      }
      await listed;
    },
    [history, setLiveTurn, updateReasoningOpen],
  );

  const onEvent = useCallback(
    (event: ChatStreamEvent) => {
      if (!tracker.accepts(event)) return;
      const state = screen.current;
      if (event.kind !== 'done' && event.kind !== 'error' && state.counter !== state.active) return;
      const turn = state.active;
      switch (event.kind) {
        case 'user_message': {
          state.pending = event.conversation_id;
          state.askedTurn = turn;
          history.setMessages((held) =>
            held.map((message) =>
              message.id === -turn
                ? { ...message, id: event.message_id, conversation_id: event.conversation_id }
                : message,
            ),
          );
          if (history.getSnapshot().selected === event.conversation_id) {
            void history.loadMessages(event.conversation_id, true);
          }
          return;
        }
        case 'done': {
          settleTurn();
          if (state.reasoningOpen.get(-turn)) setReasoningOpen(event.message_id, true);
          adoptIfStillNew(event.conversation_id, turn);
          void reloadAfterTurn(event.conversation_id, turn, -turn);
          return;
        }
        case 'turn_failed': {
          settleTurn();
          setLiveTurn(closeFailedTurn);
          // The stored answer that takes the live one's place shows the
          // failure with its cause; a banner above it would say it twice.
          state.failureStored = true;
          adoptIfStillNew(event.conversation_id, turn);
          void reloadAfterTurn(event.conversation_id, turn, -turn);
          return;
        }
        case 'error': {
          settleTurn();
          setError(event.message);
          setLiveTurn(closeFailedTurn);
          latest.current.services.chatStop(event.stream_id ?? null).catch(() => {});
          return;
        }
        default:
          setLiveTurn((live) => foldLiveTurn(live, event));
      }
    },
    [tracker, history, settleTurn, setReasoningOpen, adoptIfStillNew, reloadAfterTurn, setLiveTurn, setError],
  );

  usePacedChatStream(services, onEvent);

  const send = useCallback(
    async (composed?: string) => {
      const { access, editing, focusComposer, resumeFollow } = latest.current;
      const fromComposer = composed === undefined;
      const text = (fromComposer ? composer.input : composed).trim();
      const attachments = fromComposer ? composer.items.map((item) => ({ ...item })) : [];
      const snapshot = history.getSnapshot();
      const selected = snapshot.selected;
      const state = screen.current;
      if (selected !== null && snapshot.resolvedConversation !== selected) return;
      if (text === '' && attachments.length === 0) return;
      if (state.busy || editing) return;
      if (fromComposer && composer.preparing > 0) return;
      if (access !== true) {
        sendWindowEvent(kOpenAccountWindowEvent);
        return;
      }

      state.busy = true;
      // A composed text with no chat selected goes on in the conversation
      // the previous turn was in.
      const target = selected ?? (fromComposer ? null : state.pending);
      state.pending = target;
      const draft = fromComposer ? composer.beginSend() : null;
      if (target !== null && target !== selected) adopt(target);

      const turn = ++state.counter;
      state.active = turn;
      setActiveTurn(turn);
      setLiveConversation(target);
      setError(null);
      state.failureStored = false;
      setRunning(true);
      setLiveTurn(emptyLiveTurn());
      resumeFollow();

      const streamId = tracker.begin();
      history.setMessages((held) => [...held, optimisticMessage(turn, target, text, attachments)]);

      try {
        await pendingSaves.flushAll();
        const result = await tracker.track(
          latest.current.services.chatSend({
            userText: text,
            conversationId: target,
            model: null,
            enableWebSearch: true,
            attachmentIds: attachments.map((item) => item.id),
            resume: false,
            streamId,
          }),
        );
        history.clearWorkspaceStatus();
        if (draft) composer.finishSend(draft, true);
        if (!tracker.current(streamId)) return;
        if (selected === null) adoptIfStillNew(result.conversation_id, turn);
        await history.loadMessages(result.conversation_id, true);
        if (tracker.current(streamId)) setLiveTurn(null);
      } catch (failure) {
        if (!tracker.current(streamId)) return;
        const message = failureText(failure);
        if (isStoppedSend(message)) {
          // A stop is no failure: the stored turn shows as stopped. Stopped
          // before the question was stored, it goes back to the input.
          const asked = state.askedTurn === turn;
          if (draft) composer.finishSend(draft, asked);
          if (!asked) {
            history.setMessages((held) => held.filter((kept) => kept.id !== -turn));
            setLiveTurn(null);
            return;
          }
          if (selected === null && state.pending !== null) adoptIfStillNew(state.pending, turn);
          if (state.pending !== null) await history.loadMessages(state.pending, true);
          if (tracker.current(streamId)) setLiveTurn(null);
          return;
        }
        if (draft) composer.finishSend(draft, false);
        if (selected === null && state.pending !== null && history.getSnapshot().selected === null) {
          adopt(state.pending);
        }
        if (state.error === null && !state.failureStored) setError(message);
        if (isAccountFailure(message)) sendWindowEvent(kOpenAccountWindowEvent);
        setLiveTurn(closeFailedTurn);
      } finally {
        if (tracker.current(streamId)) {
          settleTurn();
          focusComposer();
        }
      }
    },
    [composer, history, tracker, adopt, adoptIfStillNew, settleTurn, setError, setLiveConversation, setLiveTurn],
  );

  const stop = useCallback(() => {
    latest.current.services.chatStop().catch((failure: unknown) => setError(failureText(failure)));
  }, [setError]);

  const newChat = useCallback(() => {
    const state = screen.current;
    if (state.busy) return;
    const { resumeFollow, focusComposer } = latest.current;
    const hadSelection = history.getSnapshot().selected !== null;
    resumeFollow();
    state.counter += 1;
    state.pending = null;
    history.select(null);
    setLiveConversation(null);
    setLiveTurn(null);
    setError(null);
    if (!hadSelection) composer.discard();
    focusComposer();
  }, [composer, history, setError, setLiveConversation, setLiveTurn]);

  const revisionHost = useCallback(
    (): RevisionHost => ({
      services: latest.current.services,
      history,
      tracker,
      screen: screen.current,
      access: latest.current.access,
      setRunning,
      setActiveTurn,
      setLiveConversation,
      setLiveTurn,
      setError,
      settleTurn,
      adoptConversation: (conversationId) => {
        composer.moveScope(composerScope(conversationId), conversationId);
        if (history.getSnapshot().selected !== conversationId) history.select(conversationId);
      },
      nextRevisionKey: () => latest.current.nextRevisionKey(),
      resumeFollow: () => latest.current.resumeFollow(),
    }),
    [composer, history, tracker, setLiveConversation, setLiveTurn, setError, settleTurn],
  );

  const revise = useCallback(
    (message: ChatMessage, edited?: EditedMessage) => reviseMessage(revisionHost(), message, edited),
    [revisionHost],
  );
  const chooseRevision = useCallback((revisionId: number) => selectRevision(revisionHost(), revisionId), [revisionHost]);

  const busy = useCallback(() => screen.current.busy, []);

  return {
    running,
    liveTurn,
    liveConversation,
    activeTurn,
    error,
    setError,
    reasoningOpen,
    setReasoningOpen,
    send,
    stop,
    newChat,
    revise,
    selectRevision: chooseRevision,
    busy,
  };
}
