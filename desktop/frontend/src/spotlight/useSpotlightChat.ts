// The spotlight's conversation state and its actions: sending, stopping,
// revising and choosing a revision, following the stream, opening a past
// conversation, paging older messages and starting afresh. Order is kept by
// the tracker's stream id and a busy guard set before any await.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { EditedMessage } from '../chat/revisions/chatRevision';
import type { ChatStreamEvent } from '../chat/stream/chatStreamEvents';
import type { ComposerController, SendSnapshot } from '../chat/composer/composerController';
import type { Attachment } from '../chat/composer/composerDrafts';
import type { ChatMessage } from '../chat/history/conversationHistoryStore';
import type { ScrollFollow } from '../chat/scrollFollow';
import { StreamTracker } from '../chat/stream/streamTracker';
import { usePacedChatStream } from '../chat/stream/usePacedChatStream';
import { isStoppedSend } from '../chat/answer/stoppedTurn';
import { isAccountFailure } from '../i18n/translate';
import type { ConversationWorkspace } from '../services/chatServices';
import type { Services } from '../services/services';
import { pendingSaves } from '../widgets/pendingSaves';
import { chooseCurrentWorkspace, readCurrentWorkspace } from '../workspace/currentWorkspace';
import type { SpotlightTurnStatus } from './SpotlightConversation';
import {
  breakOffTurn,
  foldSpotlightStream,
  keepShownTurns,
  newTurn,
  onLast,
  storedAttachmentList,
  stoppedTurn,
  turnsFromMessages,
  type SpotlightTurn,
} from './spotlightTurns';

export const kMessagePageLimit = 40;

export type WorkspaceStatus = '' | 'missing';

export interface SpotlightChatState {
  readonly turns: readonly SpotlightTurn[];
  readonly conversationId: number | null;
  // The composer's draft named a conversation whose workspace is not known yet.
  readonly restoring: boolean;
  readonly workspaceStatus: WorkspaceStatus;
  readonly workspaceName: string;
  readonly loadedMessages: readonly ChatMessage[];
  readonly cursor: number | null;
  readonly loadError: string | null;
  readonly running: boolean;
  readonly busy: boolean;
  readonly editingIndex: number | null;
  readonly historyOpen: boolean;
  readonly historyQuery: string;
  readonly loadingConversation: boolean;
  readonly loadingEarlier: boolean;
  // Bumped whenever the input should take the focus after the next render.
  readonly focusRequest: number;
}

export interface SpotlightChatOptions {
  services: Services;
  composer: ComposerController;
  follow: ScrollFollow;
  ready: boolean;
  // The context bar's workspace; a change is taken over.
  workspace: string;
  onNeedAccount: () => void;
  onTurnDone: (status: SpotlightTurnStatus) => void;
  // The answer area, the page's scroll container.
  scrollArea: () => HTMLElement | null;
}

export interface ScrollAnchor {
  top: number;
  height: number;
}

export interface SpotlightChat {
  state: SpotlightChatState;
  send(composed?: string): Promise<void>;
  stop(): void;
  // Resolves false when the editor should stay open; rejects with the failure.
  revise(index: number, edited?: EditedMessage): Promise<boolean>;
  selectRevision(revisionId: number): Promise<void>;
  setEditingIndex(index: number | null): void;
  // The editor of that turn closed; another turn's editing is left alone.
  endEditing(index: number): void;
  loadEarlier(): Promise<void>;
  // Rejects with the failure, which the past-chats list shows.
  openConversation(id: number): Promise<void>;
  newChat(): void;
  reset(): void;
  toggleHistory(): void;
  closeHistory(): boolean;
  setHistoryQuery(query: string): void;
  // The scroll position to restore after older turns were put in front.
  takeScrollAnchor(): ScrollAnchor | null;
  // The scroll position saved when the past-chats list opened.
  takeSavedScroll(): number | null;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function cursorOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function sameAttachments(a: readonly Attachment[], b: readonly Attachment[]): boolean {
  return a.length === b.length && a.every((item, index) => item.id === b[index].id);
}

// A conversation's workspace as the spotlight works in it: its name when it
// still exists, else general chat; "missing" when it existed and is gone.
export function conversationWorkspace(answer: ConversationWorkspace): { name: string; status: WorkspaceStatus } {
  const id = answer?.workspace_id ?? null;
  const name = answer?.workspace_name ?? null;
  return {
    name: id !== null && typeof name === 'string' ? name : '',
    status: id !== null && name === null ? 'missing' : '',
  };
}

// The other windows are told only when the workspace really changes.
function followWorkspace(name: string): void {
  if (readCurrentWorkspace() !== name) chooseCurrentWorkspace(name);
}

function initialState(conversationId: number | null): SpotlightChatState {
  return {
    turns: [],
    conversationId,
    restoring: conversationId !== null,
    workspaceStatus: '',
    workspaceName: readCurrentWorkspace(),
    loadedMessages: [],
    cursor: null,
    loadError: null,
    running: false,
    busy: false,
    editingIndex: null,
    historyOpen: false,
    historyQuery: '',
    loadingConversation: false,
    loadingEarlier: false,
    focusRequest: 0,
  };
}

const kClearedConversation = {
  turns: [],
  workspaceStatus: '',
  restoring: false,
  conversationId: null,
  cursor: null,
  loadedMessages: [],
  loadError: null,
} as const satisfies Partial<SpotlightChatState>;

export function useSpotlightChat(options: SpotlightChatOptions): SpotlightChat {
  const { services, composer, follow } = options;
  const latest = useRef(options);
  latest.current = options;
  const [tracker] = useState(() => new StreamTracker());
  const [snapshot, setSnapshot] = useState(() => initialState(composer.initialConversationId));
  // Actions and the stream read the state as it is when they run, not as
  // it was at the last render.
  const current = useRef(snapshot);
  const savedScroll = useRef<number | null>(null);
  const scrollAnchor = useRef<ScrollAnchor | null>(null);

  const commit = useCallback((patch: Partial<SpotlightChatState>) => {
    current.current = { ...current.current, ...patch };
    setSnapshot(current.current);
  }, []);

  const requestFocus = useCallback(() => commit({ focusRequest: current.current.focusRequest + 1 }), [commit]);

  const adoptWorkspace = useCallback(
    (name: string) => {
      commit({ workspaceName: name });
      followWorkspace(name);
    },
    [commit],
  );

  const setConversation = useCallback(
    (id: number | null) => {
      commit({ conversationId: id });
      composer.setConversationContext(id);
    },
    [commit, composer],
  );

  const settle = useCallback(() => {
    tracker.end();
    commit({ busy: false, running: false });
  }, [tracker, commit]);

  const onEvent = useCallback(
    (event: ChatStreamEvent) => {
      if (!tracker.accepts(event)) return;
      const fold = foldSpotlightStream(current.current.turns, event, Date.now());
      if (event.kind === 'done') latest.current.onTurnDone(fold.completes ? 'completed' : 'stopped');
      commit({ turns: fold.turns });
      if (fold.conversationId !== undefined) setConversation(fold.conversationId);
      if (fold.ends) settle();
      if (fold.stopStream !== undefined) latest.current.services.chatStop(fold.stopStream).catch(() => {});
    },
    [tracker, commit, setConversation, settle],
  );
  usePacedChatStream(services, onEvent);

  // A draft that names a conversation continues it, in that conversation's
  // workspace once known; until then sending waits.
  useEffect(() => {
    const id = current.current.conversationId;
    if (id === null || !current.current.restoring) return;
    let mounted = true;
    services.chatGetWorkspace(id).then(
      (answer) => {
        if (!mounted || current.current.conversationId !== id) return;
        const { name, status } = conversationWorkspace(answer);
        adoptWorkspace(name);
        commit({ workspaceStatus: status, restoring: false });
      },
      (failure: unknown) => {
        if (mounted) commit({ loadError: failureText(failure) });
      },
    );
    return () => {
      mounted = false;
    };
  }, [services, adoptWorkspace, commit]);

  useEffect(
    () =>
      services.onWorkspaceCatalogChanged((change) => {
        const id = current.current.conversationId;
        if (id === null) return;
        services.chatGetWorkspace(id).then(
          (answer) => {
            if (current.current.conversationId !== id || answer?.workspace_id !== change.id) return;
            const { name, status } = conversationWorkspace(answer);
            adoptWorkspace(name);
            commit({ workspaceStatus: status, restoring: false });
          },
          (failure: unknown) => commit({ loadError: failureText(failure) }),
        );
      }),
    [services, adoptWorkspace, commit],
  );

  const shownWorkspace = useRef(options.workspace);
  useEffect(() => {
    if (shownWorkspace.current === options.workspace) return;
    shownWorkspace.current = options.workspace;
    commit({ workspaceName: options.workspace });
  }, [options.workspace, commit]);

  const send = useCallback(
    async (composed?: string) => {
      const s = current.current;
      const fromComposer = composed === undefined;
      const question = (fromComposer ? composer.input : composed).trim();
      const attachments = fromComposer ? composer.items.map((item) => ({ ...item })) : [];
      if (s.workspaceStatus === 'missing' || s.restoring || s.historyOpen) return;
      if (s.loadingConversation || s.loadingEarlier || s.busy || s.editingIndex !== null) return;
      if (question === '' && attachments.length === 0) return;
      if (fromComposer && composer.preparing > 0) return;
      if (!latest.current.ready) {
        latest.current.onNeedAccount();
        return;
      }

      const draft: SendSnapshot | null = fromComposer ? composer.beginSend() : null;
      commit({ busy: true, running: true, turns: [...s.turns, newTurn(question, attachments, Date.now())] });
      follow.resume();
      const streamId = tracker.begin();
      try {
        await pendingSaves.flushAll();
        const result = await tracker.track(
          latest.current.services.chatSend({
            userText: question,
            conversationId: s.conversationId,
            model: null,
            enableWebSearch: true,
            attachmentIds: attachments.map((item) => item.id),
            resume: false,
            streamId,
            workspace: s.workspaceName,
          }),
        );
        commit({ workspaceStatus: '' });
        if (draft) composer.finishSend(draft, true);
        if (tracker.current(streamId)) setConversation(result.conversation_id);
      } catch (failure) {
        if (!tracker.current(streamId)) return;
        const message = failureText(failure);
        if (isStoppedSend(message)) {
          // A stop is no failure. Once the question is stored it stays asked;
          // stopped before that, it goes back to the input and its turn goes.
          const turns = current.current.turns;
          const last = turns[turns.length - 1];
          const asked = last !== undefined && last.userId !== undefined;
          if (draft) composer.finishSend(draft, asked);
          if (!asked) {
            commit({ turns: turns.slice(0, -1) });
            return;
          }
          commit({ turns: onLast(turns, (turn) => stoppedTurn(turn, Date.now())) });
          if (last.conversationId !== undefined) setConversation(last.conversationId);
          return;
        }
        if (draft) composer.finishSend(draft, false);
        if (isAccountFailure(message)) latest.current.onNeedAccount();
        commit({ turns: onLast(current.current.turns, (turn) => breakOffTurn(turn, message, true)) });
      } finally {
        if (tracker.current(streamId)) settle();
      }
    },
    [composer, follow, tracker, commit, setConversation, settle],
  );

  const stop = useCallback(() => {
    latest.current.services.chatStop(null).catch((failure: unknown) => {
      const message = failureText(failure);
      commit({ turns: onLast(current.current.turns, (turn) => ({ ...turn, err: message, errCause: undefined })) });
    });
  }, [commit]);

  const revise = useCallback(
    async (index: number, edited?: EditedMessage): Promise<boolean> => {
      const s = current.current;
      const turn = s.turns[index];
      if (!turn) return true;
      const editing = edited !== undefined;
      const conversationId = turn.conversationId;
      const messageId = editing ? turn.userId : (turn.messageId ?? turn.userId);
      if (s.workspaceStatus === 'missing' || s.restoring) return true;
      if (conversationId === undefined || messageId === undefined) return true;
      if (!editing && s.busy) return true;
      const { services: calls, ready, onNeedAccount } = latest.current;
      if (!ready) {
        onNeedAccount();
        return false;
      }
      if (editing) await tracker.interrupt((id) => calls.chatStop(id));

      const takesDraft =
        turn.err !== null && composer.input.trim() === turn.question && sameAttachments(composer.items, turn.attachments);
      const draft = takesDraft ? composer.beginSend() : null;
      const previousConversation = current.current.conversationId;
      commit({ busy: true, running: true });
      const streamId = tracker.begin();
      follow.resume();
      let branched = false;
      try {
        await pendingSaves.flushAll();
        const branch = await calls.chatBranch(
          conversationId,
          messageId,
          editing ? edited.text : null,
          editing ? edited.attachmentIds : null,
        );
        setConversation(branch.conversation_id);
        const revised: SpotlightTurn = {
          ...newTurn(branch.content, storedAttachmentList(branch.attachments), Date.now()),
          conversationId: branch.conversation_id,
          userId: branch.id,
        };
        commit({ turns: [...current.current.turns.slice(0, index), revised], cursor: null, loadedMessages: [] });
        branched = true;
        await tracker.track(
          calls.chatSend({
            userText: branch.content,
            conversationId: branch.conversation_id,
            model: null,
            enableWebSearch: true,
            attachmentIds: [],
            resume: true,
            streamId,
          }),
        );
        if (tracker.current(streamId)) {
          commit({ workspaceStatus: '' });
          if (draft) composer.finishSend(draft, true);
        }
        return true;
      } catch (failure) {
        if (!tracker.current(streamId)) return true;
        const message = failureText(failure);
        if (branched && isStoppedSend(message)) {
          if (draft) composer.finishSend(draft, true);
          commit({ turns: onLast(current.current.turns, (last) => stoppedTurn(last, Date.now())) });
          return true;
        }
        if (isAccountFailure(message)) onNeedAccount();
        if (draft) {
          composer.finishSend(draft, false);
          composer.setConversationContext(previousConversation);
        }
        const turns = current.current.turns;
        if (branched) commit({ turns: onLast(turns, (last) => breakOffTurn(last, message, true)) });
        else commit({ turns: turns.map((held, at) => (at === index ? { ...held, err: message, errCause: undefined } : held)) });
        throw failure;
      } finally {
        if (tracker.current(streamId)) settle();
      }
    },
    [composer, follow, tracker, commit, setConversation, settle],
  );

  const selectRevision = useCallback(
    async (revisionId: number) => {
      const s = current.current;
      const conversationId = s.conversationId;
      if (s.busy || conversationId === null) return;
      commit({ busy: true, running: true });
      try {
        await pendingSaves.flushAll();
        await latest.current.services.chatRevisionSelect(conversationId, revisionId);
        const messages = await latest.current.services.chatGetMessages(conversationId);
        if (current.current.conversationId !== conversationId) return;
        commit({ turns: turnsFromMessages(messages, Date.now()), cursor: null, loadedMessages: [] });
        follow.resume();
      } finally {
        commit({ busy: false, running: false });
        tracker.end();
      }
    },
    [follow, tracker, commit],
  );

  const loadEarlier = useCallback(async () => {
    const s = current.current;
    const conversationId = s.conversationId;
    const cursor = s.cursor;
    if (conversationId === null || cursor === null || s.busy || s.loadingEarlier) return;
    commit({ busy: true, loadingEarlier: true, loadError: null });
    follow.stop();
    try {
      const page = await latest.current.services.chatGetMessagesPage(conversationId, cursor, kMessagePageLimit);
      if (current.current.conversationId !== conversationId) return;
      const area = latest.current.scrollArea();
      scrollAnchor.current = area ? { top: area.scrollTop, height: area.scrollHeight } : null;
      const loaded = [...page.items, ...current.current.loadedMessages];
      commit({
        loadedMessages: loaded,
        turns: keepShownTurns(turnsFromMessages(loaded, Date.now()), current.current.turns),
        cursor: cursorOf(page.next_before),
      });
    } catch (failure) {
      commit({ loadError: failureText(failure) });
    } finally {
      commit({ busy: false, loadingEarlier: false });
    }
  }, [follow, commit]);

  const openConversation = useCallback(
    async (id: number) => {
      const s = current.current;
      if (s.busy || s.loadingEarlier || s.editingIndex !== null) return;
      commit({ busy: true, loadingConversation: true });
      let opened = false;
      try {
        await pendingSaves.flushAll();
        const { services: calls } = latest.current;
        const [page, answer] = await Promise.all([
          calls.chatGetMessagesPage(id, null, kMessagePageLimit),
          calls.chatGetWorkspace(id),
        ]);
        const { name, status } = conversationWorkspace(answer);
        savedScroll.current = null;
        adoptWorkspace(name);
        setConversation(id);
        commit({
          restoring: false,
          workspaceStatus: status,
          loadedMessages: page.items,
          cursor: cursorOf(page.next_before),
          loadError: null,
          turns: turnsFromMessages(page.items, Date.now()),
          historyOpen: false,
          historyQuery: '',
        });
        follow.resume();
        opened = true;
      } finally {
        commit({ busy: false, loadingConversation: false });
        if (opened) requestFocus();
      }
    },
    [follow, commit, adoptWorkspace, setConversation, requestFocus],
  );

  const newChat = useCallback(() => {
    const s = current.current;
    if (s.busy || s.loadingEarlier || s.editingIndex !== null) return;
    savedScroll.current = null;
    setConversation(null);
    commit({ ...kClearedConversation, historyOpen: false, historyQuery: '' });
    requestFocus();
  }, [commit, setConversation, requestFocus]);

  const reset = useCallback(() => {
    commit({ historyOpen: false, historyQuery: '' });
    if (!current.current.running && !composer.hasUnsentWork()) {
      setConversation(null);
      commit({ ...kClearedConversation, running: false });
    }
    requestFocus();
  }, [composer, commit, setConversation, requestFocus]);

  const toggleHistory = useCallback(() => {
    const s = current.current;
    if (s.running || s.loadingConversation || s.loadingEarlier || s.editingIndex !== null) return;
    if (composer.preparing > 0) return;
    if (!s.historyOpen) {
      savedScroll.current = latest.current.scrollArea()?.scrollTop ?? null;
      follow.stop();
    }
    commit({ historyQuery: '', historyOpen: !s.historyOpen });
    requestFocus();
  }, [composer, follow, commit, requestFocus]);

  const closeHistory = useCallback(() => {
    if (!current.current.historyOpen) return false;
    commit({ historyOpen: false, historyQuery: '' });
    requestFocus();
    return true;
  }, [commit, requestFocus]);

  const setHistoryQuery = useCallback((query: string) => commit({ historyQuery: query }), [commit]);
  const setEditingIndex = useCallback((index: number | null) => commit({ editingIndex: index }), [commit]);
  const endEditing = useCallback(
    (index: number) => {
      if (current.current.editingIndex === index) commit({ editingIndex: null });
    },
    [commit],
  );

  const takeScrollAnchor = useCallback(() => {
    const anchor = scrollAnchor.current;
    scrollAnchor.current = null;
    return anchor;
  }, []);

  const takeSavedScroll = useCallback(() => {
    const saved = savedScroll.current;
    savedScroll.current = null;
    return saved;
  }, []);

  return {
    state: snapshot,
    send,
    stop,
    revise,
    selectRevision,
    setEditingIndex,
    endEditing,
    loadEarlier,
    openConversation,
    newChat,
    reset,
    toggleHistory,
    closeHistory,
    setHistoryQuery,
    takeScrollAnchor,
    takeSavedScroll,
  };
}
