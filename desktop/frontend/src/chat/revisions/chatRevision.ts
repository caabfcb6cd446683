// The chat screen's revisions: a branch from an earlier message answered by a
// resumed turn, and switching revisions. They share the turn's tracker, busy
// guard and counter, so a revision and a send never run at once.

import { isAccountFailure } from '../../i18n/translate';
import { kOpenAccountWindowEvent, type Services } from '../../services/services';
import { sendWindowEvent } from '../../services/subscription';
import { pendingSaves } from '../../widgets/pendingSaves';
import type { ChatMessage, ConversationHistoryStore } from '../history/conversationHistoryStore';
import { closeFailedTurn, emptyLiveTurn, type LiveTurn } from '../stream/liveTurn';
import type { StreamTracker } from '../stream/streamTracker';

export interface EditedMessage {
  text: string;
  attachmentIds: string[];
}

// What of the turn a revision reads and moves on; the fields are read at
// the moment the revision needs them.
export interface TurnScreen {
  busy: boolean;
  counter: number;
  active: number;
  pending: number | null;
}

export interface RevisionHost {
  services: Services;
  history: ConversationHistoryStore;
  tracker: StreamTracker;
  screen: TurnScreen;
  // null until the first answer, which counts as not signed in.
  access: boolean | null;
  setRunning(running: boolean): void;
  setActiveTurn(turn: number): void;
  setLiveConversation(id: number | null): void;
  setLiveTurn(next: LiveTurn | null | ((turn: LiveTurn | null) => LiveTurn | null)): void;
  setError(text: string | null): void;
  settleTurn(): void;
  // The composer's draft and the selection follow the branch's conversation.
  adoptConversation(conversationId: number): void;
  // Re-keys the message bubbles and refreshes the revision picker.
  nextRevisionKey(): void;
  resumeFollow(): void;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

// Resolves false when the editor should stay open; rejects with the failure
// for the controls to show under the bubble.
export async function reviseMessage(host: RevisionHost, message: ChatMessage, edited?: EditedMessage): Promise<boolean> {
  const { services, history, tracker, screen } = host;
  const editing = edited !== undefined;
  if (history.getSnapshot().resolvedConversation !== message.conversation_id) return true;
  if (message.id <= 0) return true;
  if (!editing && screen.busy) return true;
  if (host.access !== true) {
    sendWindowEvent(kOpenAccountWindowEvent);
    return false;
  }
  // A failed stop leaves the answer running: no branch is made under it.
  if (editing) await tracker.interrupt((id) => services.chatStop(id));

  screen.busy = true;
  host.setRunning(true);
  screen.pending = message.conversation_id;
  host.setError(null);
  const streamId = tracker.begin();
  try {
    await pendingSaves.flushAll();
    const branch = await services.chatBranch(
      message.conversation_id,
      message.id,
      editing ? edited.text : null,
      editing ? edited.attachmentIds : null,
    );
    if (!tracker.current(streamId)) return true;
    host.adoptConversation(branch.conversation_id);
    const turn = ++screen.counter;
    screen.active = turn;
    host.setActiveTurn(turn);
    host.nextRevisionKey();
    void history.loadMessages(branch.conversation_id, true, true);
    host.setLiveConversation(branch.conversation_id);
    host.setLiveTurn({ ...emptyLiveTurn(), startedAt: Date.now() });
    host.resumeFollow();
    await tracker.track(
      services.chatSend({
        userText: branch.content,
        conversationId: branch.conversation_id,
        model: null,
        enableWebSearch: true,
        attachmentIds: [],
        resume: true,
        streamId,
      }),
    );
    history.clearWorkspaceStatus();
    return true;
  } catch (failure) {
    if (!tracker.current(streamId)) return true;
    const text = failureText(failure);
    if (isAccountFailure(text)) sendWindowEvent(kOpenAccountWindowEvent);
    host.setError(text);
    // A branch that failed before any turn was shown leaves nothing to close.
    host.setLiveTurn((live) => (live === null ? null : closeFailedTurn(live)));
    throw failure;
  } finally {
    if (tracker.current(streamId)) host.settleTurn();
  }
}

// Rejects with the failure, which the revision picker shows.
export async function selectRevision(host: RevisionHost, revisionId: number): Promise<void> {
  const { services, history, screen } = host;
  const conversationId = history.getSnapshot().selected;
  if (conversationId === null || screen.busy) return;
  screen.busy = true;
  host.setRunning(true);
  host.setError(null);
  try {
    await pendingSaves.flushAll();
    await services.chatRevisionSelect(conversationId, revisionId);
    host.nextRevisionKey();
    host.setLiveTurn(null);
    await history.loadMessages(conversationId, true, true);
    host.resumeFollow();
  } finally {
    screen.busy = false;
    host.setRunning(false);
  }
}
