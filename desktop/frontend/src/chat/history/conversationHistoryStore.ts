// The chat screen's history state outside any view: the paged conversation
// list, the selected conversation's messages with a small page cache, older
// pages, deletion and the workspace of the selection. A view subscribes to it
// and reads getSnapshot() (useSyncExternalStore style).

import type { CommandInvoker } from '../composer/composerController';
import { removeDraft, writeActiveConversation } from '../composer/composerDrafts';
import type { StoredMessageTimes } from '../run-activity/runActivityRecords';

export interface ConversationSummary {
  id: number;
  title: string;
  updated_at: number;
}

export type MessageRole = 'user' | 'assistant' | 'system' | 'tool';

// Negative ids stand for optimistic messages that are not stored yet.
export interface ChatMessage extends StoredMessageTimes {
  id: number;
  conversation_id: number;
  role: MessageRole;
  content: string;
  attachments: string | null;
  tool_calls: string | null;
  citations?: unknown;
  created_at: number;
}

export interface ConversationPage {
  items: ConversationSummary[];
  next_cursor: unknown;
}

export interface MessagePage {
  items: ChatMessage[];
  next_before: unknown;
}

export type WorkspaceStatus = 'missing' | null;

export interface HistorySnapshot {
  readonly conversations: readonly ConversationSummary[];
  readonly conversationLoading: boolean;
  readonly hasMoreConversations: boolean;
  readonly moreConversationsLoading: boolean;
  readonly messages: readonly ChatMessage[];
  readonly messageLoading: boolean;
  readonly olderLoading: boolean;
  readonly hasOlder: boolean;
  readonly selected: number | null;
  readonly workspaceStatus: WorkspaceStatus;
  readonly resolvedConversation: number | null;
}

export interface HistoryOptions {
  invoke: CommandInvoker;
  // Every failure's text goes to the screen's error notice.
  reportError: (text: string) => void;
  initialSelection?: number | null;
  // A memory-Q&A window does not store its selection as the active chat.
  rememberSelection?: boolean;
  // The composer's draft scope of a conversation, removed when it is deleted.
  draftScope?: (conversationId: number) => string;
  // Sets the current workspace once the selection's workspace is known.
  setCurrentWorkspace?: (name: string | null) => void;
  now?: () => number;
}

export const kPageLimit = 40;
export const kCachedConversations = 8;
export const kCacheFreshMs = 30_000;

interface CachedPage {
  page: MessagePage;
  fetchedAt: number;
}

interface MessageLoad {
  dirty: boolean;
  replace: boolean;
  done: Promise<void>;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function hasCursor(cursor: unknown): boolean {
  return cursor !== null && cursor !== undefined;
}

function asConversationPage(value: unknown): ConversationPage {
  const page = (value ?? {}) as Partial<ConversationPage>;
  return { items: Array.isArray(page.items) ? page.items : [], next_cursor: page.next_cursor ?? null };
}

function asMessagePage(value: unknown): MessagePage {
  const page = (value ?? {}) as Partial<MessagePage>;
  return { items: Array.isArray(page.items) ? page.items : [], next_before: page.next_before ?? null };
}

function isPositiveId(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
}

// The selection a page starts with: a memory-Q&A window that names a
// conversation in the query starts on it; otherwise the stored active chat.
export function startSelection(query: string, storedActive: number | null): { selected: number | null; memoryQa: boolean } {
  const params = new URLSearchParams(query);
  if (params.get('window') !== 'memory-qa') return { selected: storedActive, memoryQa: false };
  const raw = params.get('conversation') ?? '';
  const id = /^[0-9]+$/.test(raw) ? Number(raw) : NaN;
  return { selected: isPositiveId(id) ? id : storedActive, memoryQa: true };
}

export class ConversationHistoryStore {
  private readonly invoke: CommandInvoker;
  private readonly reportError: (text: string) => void;
  private readonly remember: boolean;
  private readonly draftScope: (conversationId: number) => string;
  private readonly setCurrentWorkspace?: (name: string | null) => void;
  private readonly now: () => number;
  private readonly listeners = new Set<() => void>();
  private readonly removed = new Set<number>();
  // Least recently used first: Map keeps insertion order.
  private readonly cache = new Map<number, CachedPage>();
  private readonly loads = new Map<number, MessageLoad>();
  private conversationCursor: unknown = null;
  private olderCursor: unknown = null;
  private refreshing: Promise<void> | null = null;
  private refreshAgain = false;
  private resolution = 0;
  private state: HistorySnapshot;

  constructor(options: HistoryOptions) {
    this.invoke = options.invoke;
    this.reportError = options.reportError;
    this.remember = options.rememberSelection ?? true;
    this.draftScope = options.draftScope ?? ((conversationId) => `chat:${conversationId}`);
    this.setCurrentWorkspace = options.setCurrentWorkspace;
    this.now = options.now ?? Date.now;
    this.state = {
      conversations: [],
      conversationLoading: true,
      hasMoreConversations: false,
      moreConversationsLoading: false,
      messages: [],
      messageLoading: false,
      olderLoading: false,
      hasOlder: false,
      selected: null,
      workspaceStatus: null,
      resolvedConversation: null,
    };
    const initial = options.initialSelection ?? null;
    if (initial !== null) this.select(initial);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): HistorySnapshot => this.state;

  private update(change: Partial<HistorySnapshot>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  // ---- conversation list ----

  refreshConversations(again = true): Promise<void> {
    if (this.refreshing) {
      if (again) this.refreshAgain = true;
      return this.refreshing;
    }
    this.refreshing = this.runRefresh().finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  private async runRefresh(): Promise<void> {
    this.update({ conversationLoading: true });
    try {
      do {
        this.refreshAgain = false;
        const page = asConversationPage(
          await this.invoke('chat_list_conversations_page', { cursor: null, limit: kPageLimit }),
        );
        const items = page.items.filter((item) => !this.removed.has(item.id));
        const held = this.state.conversations;
        if (held.length <= kPageLimit) {
          this.conversationCursor = page.next_cursor;
          this.update({ conversations: items, hasMoreConversations: hasCursor(page.next_cursor) });
        } else {
          // Further pages were loaded: the first page leads and the rest stay.
          const inPage = new Set(items.map((item) => item.id));
          const rest = held.filter((item) => !inPage.has(item.id) && !this.removed.has(item.id));
          this.update({ conversations: [...items, ...rest] });
        }
      } while (this.refreshAgain);
    } catch (failure) {
      this.refreshAgain = false;
      this.reportError(failureText(failure));
    } finally {
      this.update({ conversationLoading: false });
    }
  }

  async loadMoreConversations(): Promise<void> {
    if (this.state.moreConversationsLoading || this.refreshing || !hasCursor(this.conversationCursor)) return;
    this.update({ moreConversationsLoading: true });
    try {
      const page = asConversationPage(
        await this.invoke('chat_list_conversations_page', { cursor: this.conversationCursor, limit: kPageLimit }),
      );
      const held = new Set(this.state.conversations.map((item) => item.id));
      const added = page.items.filter((item) => !held.has(item.id) && !this.removed.has(item.id));
      this.conversationCursor = page.next_cursor;
      this.update({
        conversations: [...this.state.conversations, ...added],
        hasMoreConversations: hasCursor(page.next_cursor),
      });
    } catch (failure) {
      this.reportError(failureText(failure));
    } finally {
      this.update({ moreConversationsLoading: false });
    }
  }

  // ---- messages ----

  private remembered(conversationId: number, page: MessagePage): void {
    this.cache.delete(conversationId);
    this.cache.set(conversationId, { page, fetchedAt: this.now() });
    while (this.cache.size > kCachedConversations) {
      const oldest = this.cache.keys().next().value as number;
      this.cache.delete(oldest);
    }
  }

  private show(conversationId: number, page: MessagePage, replace: boolean): void {
    const held = this.state.messages;
    const first = page.items[0];
    const foreign = held.some((message) => message.conversation_id !== conversationId);
    if (replace || held.length <= kPageLimit || foreign || first === undefined) {
      this.olderCursor = page.next_before;
      this.update({ messages: page.items, hasOlder: hasCursor(page.next_before) });
      return;
    }
    // Older pages the reader loaded stay; only the newest page is swapped.
    const older = held.filter((message) => message.id > 0 && message.id < first.id);
    this.update({ messages: [...older, ...page.items] });
  }

  loadMessages(conversationId: number, dirty = true, replace = false): Promise<void> {
    const running = this.loads.get(conversationId);
    if (running) {
      if (dirty) running.dirty = true;
      if (replace) running.replace = true;
      if (this.state.selected === conversationId) this.update({ messageLoading: true });
      return running.done;
    }
    const load: MessageLoad = { dirty: false, replace, done: Promise.resolve() };
    this.loads.set(conversationId, load);
    load.done = this.runLoad(conversationId, load);
    return load.done;
  }

  private async runLoad(conversationId: number, load: MessageLoad): Promise<void> {
    if (this.state.selected === conversationId) this.update({ messageLoading: true });
    try {
      do {
        load.dirty = false;
        const page = asMessagePage(
          await this.invoke('chat_get_messages_page', { conversationId, before: null, limit: kPageLimit }),
        );
        if (this.removed.has(conversationId)) break;
        this.remembered(conversationId, page);
        if (this.state.selected === conversationId) this.show(conversationId, page, load.replace);
      } while (load.dirty);
    } catch (failure) {
      if (this.state.selected === conversationId) this.reportError(failureText(failure));
    } finally {
      this.loads.delete(conversationId);
      if (this.state.selected === conversationId) this.update({ messageLoading: false });
    }
  }

  // Tells whether older messages were put in front.
  async loadOlderMessages(): Promise<boolean> {
    const conversationId = this.state.selected;
    const cursor = this.olderCursor;
    if (conversationId === null || !hasCursor(cursor) || this.state.olderLoading || this.loads.has(conversationId)) {
      return false;
    }
    this.update({ olderLoading: true });
    try {
      const page = asMessagePage(
        await this.invoke('chat_get_messages_page', { conversationId, before: cursor, limit: kPageLimit }),
      );
      if (this.state.selected !== conversationId || this.olderCursor !== cursor) return false;
      const held = new Set(this.state.messages.map((message) => message.id));
      const added = page.items.filter((message) => !held.has(message.id));
      this.olderCursor = page.next_before;
      this.update({ messages: [...added, ...this.state.messages], hasOlder: hasCursor(page.next_before) });
      return added.length > 0;
    } catch (failure) {
      this.reportError(failureText(failure));
      return false;
    } finally {
      this.update({ olderLoading: false });
    }
  }

  invalidateConversation(conversationId: number, replace = false): void {
    this.cache.delete(conversationId);
    if (this.state.selected === conversationId) void this.loadMessages(conversationId, true, replace);
  }

  removeConversation(conversationId: number): void {
    this.removed.add(conversationId);
    this.cache.delete(conversationId);
    this.update({ conversations: this.state.conversations.filter((item) => item.id !== conversationId) });
  }

  setMessages(next: ChatMessage[] | ((held: readonly ChatMessage[]) => ChatMessage[])): void {
    this.update({ messages: typeof next === 'function' ? next(this.state.messages) : next });
  }

  // ---- selection ----

  select(conversationId: number | null): void {
    this.olderCursor = null;
    this.resolution += 1;
    const change: Partial<HistorySnapshot> = {
      selected: conversationId,
      hasOlder: false,
      messageLoading: false,
      workspaceStatus: null,
      resolvedConversation: null,
    };
    if (this.remember) writeActiveConversation(conversationId);
    if (conversationId === null) {
      this.update({ ...change, messages: [] });
      return;
    }
    const cached = this.cache.get(conversationId);
    if (cached) {
      this.cache.delete(conversationId);
      this.cache.set(conversationId, cached);
      this.olderCursor = cached.page.next_before;
      this.update({ ...change, messages: cached.page.items, hasOlder: hasCursor(cached.page.next_before) });
    } else {
      // Another conversation's messages never stand in while this one loads.
      this.update({ ...change, messages: [] });
    }
    if (!cached || this.now() - cached.fetchedAt >= kCacheFreshMs) void this.loadMessages(conversationId, false);
    void this.resolveWorkspace(conversationId, this.resolution);
  }

  private async resolveWorkspace(conversationId: number, resolution: number): Promise<void> {
    let answer: { workspace_id?: unknown; workspace_name?: unknown };
    try {
      answer = ((await this.invoke('chat_get_workspace', { conversationId })) ?? {}) as typeof answer;
    } catch (failure) {
      if (resolution === this.resolution) this.reportError(failureText(failure));
      return;
    }
    if (resolution !== this.resolution) return;
    const id = answer.workspace_id ?? null;
    const name = typeof answer.workspace_name === 'string' ? answer.workspace_name : null;
    this.setCurrentWorkspace?.(id !== null && name !== null ? name : null);
    this.update({
      workspaceStatus: id !== null && name === null ? 'missing' : null,
      resolvedConversation: conversationId,
    });
  }

  // A send or revision that went through clears the missing-workspace warning.
  clearWorkspaceStatus(): void {
    if (this.state.workspaceStatus !== null) this.update({ workspaceStatus: null });
  }

  async deleteConversation(conversationId: number): Promise<void> {
    try {
      await this.invoke('chat_delete_conversation', { conversationId });
    } catch (failure) {
      this.reportError(failureText(failure));
      return;
    }
    removeDraft(this.draftScope(conversationId));
    this.removeConversation(conversationId);
    if (this.state.selected === conversationId) this.select(null);
    await this.refreshConversations(true);
  }
}
