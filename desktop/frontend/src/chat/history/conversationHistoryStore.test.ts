import { describe, expect, it } from 'vitest';
import { deferred, settle, type Deferred } from '../../test/fakeShell';
import { readActiveConversation, readDraft, writeActiveConversation, writeDraft } from '../composer/composerDrafts';
import {
  type ChatMessage,
  type ConversationSummary,
  ConversationHistoryStore,
  type HistoryOptions,
  startSelection,
} from './conversationHistoryStore';

interface Call {
  command: string;
  args: Record<string, unknown>;
  reply: Deferred<unknown>;
}

function message(conversationId: number, id: number): ChatMessage {
  return {
    id,
    conversation_id: conversationId,
    role: id % 2 ? 'user' : 'assistant',
    content: `m${id}`,
    attachments: null,
    tool_calls: null,
    created_at: id,
  };
}

// A desktop program whose answers the test releases: conversations are ids
// total..1 (newest first), conversation c holds messages 1..counts[c].
class Backend {
  readonly calls: Call[] = [];
  conversations: number[];
  counts = new Map<number, number>();
  failures = new Map<string, string>();

  constructor(total: number) {
    this.conversations = Array.from({ length: total }, (_, index) => total - index);
  }

  invoke = (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    const reply = deferred<unknown>();
    this.calls.push({ command, args, reply });
    return reply.promise;
  };

  pending(command?: string): Call[] {
    return this.calls.filter((call) => (command === undefined || call.command === command) && !answered.has(call));
  }

  answer(call: Call): void {
    answered.add(call);
    const failure = this.failures.get(call.command);
    if (failure !== undefined) return call.reply.reject(new Error(failure));
    call.reply.resolve(this.result(call));
  }

  result(call: Call): unknown {
    const { command, args } = call;
    if (command === 'chat_list_conversations_page') {
      const start = (args.cursor as number | null) ?? 0;
      const ids = this.conversations.slice(start, start + (args.limit as number));
      const next = start + ids.length < this.conversations.length ? start + ids.length : null;
      return { items: ids.map((id): ConversationSummary => ({ id, title: `c${id}`, updated_at: id })), next_cursor: next };
    }
    if (command === 'chat_get_messages_page') {
      const conversationId = args.conversationId as number;
      const end = ((args.before as number | null) ?? (this.counts.get(conversationId) ?? 0) + 1) - 1;
      const start = Math.max(1, end - (args.limit as number) + 1);
      const items = [];
      for (let id = start; id <= end; id += 1) items.push(message(conversationId, id));
      return { items, next_before: start > 1 ? start : null };
    }
    if (command === 'chat_get_workspace') return { workspace_id: 1, workspace_name: 'w' };
    return null;
  }

  // Answers everything outstanding, including what those answers start.
  async flush(): Promise<void> {
    await settle();
    for (let calls = this.pending(); calls.length > 0; calls = this.pending()) {
      for (const call of calls) this.answer(call);
      await settle();
    }
  }
}

const answered = new WeakSet<Call>();

function makeStore(backend: Backend, extra: Partial<HistoryOptions> = {}) {
  const errors: string[] = [];
  let clock = 1_000_000;
  const store = new ConversationHistoryStore({
    invoke: backend.invoke,
    reportError: (text) => errors.push(text),
    rememberSelection: false,
    now: () => clock,
    ...extra,
  });
  return { store, errors, advance: (ms: number) => (clock += ms) };
}

const ids = (items: readonly { id: number }[]) => items.map((item) => item.id);
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, index) => from + index);
const descending = (from: number, to: number) => range(to, from).reverse();

describe('conversation list', () => {
  it.each([
    { total: 0, pages: 1, held: [] as number[], more: false },
    { total: 40, pages: 1, held: descending(40, 1), more: false },
    { total: 95, pages: 1, held: descending(95, 56), more: true },
    { total: 95, pages: 3, held: descending(95, 1), more: false },
    { total: 95, pages: 5, held: descending(95, 1), more: false },
  ])('$total conversations over $pages pages', async ({ total, pages, held, more }) => {
    const backend = new Backend(total);
    const { store } = makeStore(backend);
    expect(store.getSnapshot().conversationLoading).toBe(true);
    void store.refreshConversations(false);
    await backend.flush();
    for (let page = 1; page < pages; page += 1) {
      void store.loadMoreConversations();
      await backend.flush();
    }
    const snapshot = store.getSnapshot();
    expect(ids(snapshot.conversations)).toEqual(held);
    expect(snapshot.hasMoreConversations).toBe(more);
    expect(snapshot.conversationLoading).toBe(false);
    // Past the end nothing is asked for.
    const listings = backend.calls.filter((call) => call.command === 'chat_list_conversations_page');
    expect(listings.length).toBe(Math.min(pages, Math.max(1, Math.ceil(total / 40))));
  });

  it('refresh after loading 80 keeps all, newest page first, no duplicates', async () => {
    const backend = new Backend(100);
    const { store } = makeStore(backend);
    void store.refreshConversations(false);
    await backend.flush();
    void store.loadMoreConversations();
    await backend.flush();
    backend.conversations = [101, 102, ...backend.conversations];
    void store.refreshConversations();
    await backend.flush();
    const held = ids(store.getSnapshot().conversations);
    expect(held).toEqual([101, 102, ...descending(100, 63), ...descending(62, 21)]);
    expect(new Set(held).size).toBe(held.length);
    // The cursor stayed where the loaded pages ended.
    void store.loadMoreConversations();
    expect(backend.pending('chat_list_conversations_page')[0].args.cursor).toBe(80);
  });

  it('overlapping refreshes are merged into one extra pass', async () => {
    const backend = new Backend(3);
    const { store } = makeStore(backend);
    const first = store.refreshConversations(false);
    const second = store.refreshConversations(true);
    void store.refreshConversations(true);
    expect(second).toBe(first);
    expect(backend.pending().length).toBe(1);
    await backend.flush();
    await first;
    expect(backend.calls.length).toBe(2);
    expect(store.getSnapshot().conversationLoading).toBe(false);
  });

  it('no more pages while a refresh runs', async () => {
    const backend = new Backend(60);
    const { store } = makeStore(backend);
    void store.refreshConversations(false);
    await backend.flush();
    void store.refreshConversations();
    void store.loadMoreConversations();
    expect(backend.pending().map((call) => call.args.cursor)).toEqual([null]);
  });

  it('a deleted conversation stays out even when a running listing returns it', async () => {
    const backend = new Backend(5);
    const { store } = makeStore(backend);
    void store.refreshConversations(false);
    await backend.flush();
    void store.refreshConversations();
    const listing = backend.pending()[0];
    const deletion = store.deleteConversation(4);
    backend.answer(backend.pending('chat_delete_conversation')[0]);
    backend.answer(listing); // still holds 4
    await backend.flush();
    await deletion;
    expect(ids(store.getSnapshot().conversations)).toEqual([5, 3, 2, 1]);
  });

  it('a failed listing reports its text and keeps the list', async () => {
    const backend = new Backend(3);
    const { store, errors } = makeStore(backend);
    void store.refreshConversations(false);
    await backend.flush();
    backend.failures.set('chat_list_conversations_page', 'offline');
    void store.refreshConversations();
    await backend.flush();
    expect(errors).toEqual(['offline']);
    expect(ids(store.getSnapshot().conversations)).toEqual([3, 2, 1]);
    expect(store.getSnapshot().conversationLoading).toBe(false);
  });
});

describe('messages', () => {
  async function selected(count: number, conversationId = 1) {
    const backend = new Backend(3);
    backend.counts.set(conversationId, count);
    const made = makeStore(backend);
    made.store.select(conversationId);
    await backend.flush();
    return { backend, ...made };
  }

  const messageFetches = (backend: Backend) => backend.calls.filter((call) => call.command === 'chat_get_messages_page');

  it('selecting fetches the newest page with the older cursor', async () => {
    const { store, backend } = await selected(50);
    expect(messageFetches(backend)[0].args).toEqual({ conversationId: 1, before: null, limit: 40 });
    expect(ids(store.getSnapshot().messages)).toEqual(range(11, 50));
    expect(store.getSnapshot().hasOlder).toBe(true);
    expect(store.getSnapshot().messageLoading).toBe(false);
  });

  it.each([
    { label: 'within 30 s the cache answers', wait: 29_999, fetches: 1 },
    { label: 'after 30 s it fetches again', wait: 30_000, fetches: 2 },
  ])('switching away and back: $label', async ({ wait, fetches }) => {
    const { store, backend, advance } = await selected(5);
    backend.counts.set(2, 3);
    store.select(2);
    await backend.flush();
    advance(wait);
    store.select(1);
    expect(ids(store.getSnapshot().messages)).toEqual(range(1, 5));
    await backend.flush();
    expect(messageFetches(backend).filter((call) => call.args.conversationId === 1).length).toBe(fetches);
  });

  it('only the 8 most recently used conversations stay cached', async () => {
    const { store, backend } = await selected(2, 1);
    const visit = async (id: number) => {
      backend.counts.set(id, 2);
      store.select(id);
      await backend.flush();
    };
    for (let id = 2; id <= 8; id += 1) await visit(id);
    await visit(1); // shown from the cache, and so the most recently used again
    await visit(9);
    const before = messageFetches(backend).length;
    store.select(1);
    expect(ids(store.getSnapshot().messages)).toEqual([1, 2]);
    expect(messageFetches(backend).length).toBe(before);
    store.select(2); // the least recently used when the ninth came
    expect(store.getSnapshot().messages).toEqual([]);
    expect(messageFetches(backend).length).toBe(before + 1);
  });

  it('invalidating drops the cached page and reloads the selection', async () => {
    const { store, backend } = await selected(5);
    backend.counts.set(1, 6);
    store.invalidateConversation(1);
    await backend.flush();
    expect(ids(store.getSnapshot().messages)).toEqual(range(1, 6));
    backend.counts.set(2, 1);
    store.select(2);
    await backend.flush();
    store.invalidateConversation(1);
    const count = messageFetches(backend).length;
    store.select(1);
    expect(store.getSnapshot().messages).toEqual([]);
    expect(messageFetches(backend).length).toBe(count + 1);
  });

  it('older pages are prepended in order without duplicates until the start', async () => {
    const { store, backend } = await selected(100);
    const results: boolean[] = [];
    for (let round = 0; round < 3; round += 1) {
      const added = store.loadOlderMessages();
      await backend.flush();
      results.push(await added);
    }
    expect(results).toEqual([true, true, false]);
    expect(ids(store.getSnapshot().messages)).toEqual(range(1, 100));
    expect(store.getSnapshot().hasOlder).toBe(false);
  });

  it('an older page overlapping held messages adds only the new ones', async () => {
    const { store, backend } = await selected(60);
    backend.counts.set(1, 62); // two new messages moved the page boundary
    const added = store.loadOlderMessages();
    const call = backend.pending('chat_get_messages_page')[0];
    call.args.before = 23; // the page the program answers overlaps 21..22
    await backend.flush();
    expect(await added).toBe(true);
    const held = ids(store.getSnapshot().messages);
    expect(held).toEqual(range(1, 60));
  });

  it.each([
    { label: 'a reload keeps the older 80 and swaps the newest page', replace: false, held: range(1, 125) },
    { label: 'a reload with replace shows only the newest page', replace: true, held: range(86, 125) },
  ])('$label', async ({ replace, held }) => {
    const { store, backend } = await selected(120);
    for (let round = 0; round < 2; round += 1) {
      void store.loadOlderMessages();
      await backend.flush();
    }
    expect(store.getSnapshot().messages.length).toBe(120);
    backend.counts.set(1, 125);
    store.invalidateConversation(1, replace);
    await backend.flush();
    expect(ids(store.getSnapshot().messages)).toEqual(held);
  });

  it('overlapping loads of one conversation merge into one extra pass, keeping replace', async () => {
    const { store, backend } = await selected(120);
    void store.loadOlderMessages();
    await backend.flush();
    const first = store.loadMessages(1);
    expect(store.loadMessages(1, true, true)).toBe(first);
    void store.loadMessages(1, true);
    expect(backend.pending().length).toBe(1);
    await backend.flush();
    expect(messageFetches(backend).filter((call) => call.args.before === null).length).toBe(3);
    expect(ids(store.getSnapshot().messages)).toEqual(range(81, 120));
  });

  it('older messages wait while a load of the conversation runs', async () => {
    const { store, backend } = await selected(100);
    void store.loadMessages(1);
    expect(await store.loadOlderMessages()).toBe(false);
    expect(backend.pending().length).toBe(1);
  });

  it('an older page that arrives after the selection changed is dropped', async () => {
    const { store, backend } = await selected(100);
    backend.counts.set(2, 3);
    const added = store.loadOlderMessages();
    const older = backend.pending()[0];
    store.select(2);
    await backend.flush();
    backend.answer(older);
    expect(await added).toBe(false);
    expect(ids(store.getSnapshot().messages)).toEqual([1, 2, 3]);
  });

  it('a page for a conversation no longer selected only fills the cache', async () => {
    const backend = new Backend(3);
    backend.counts.set(1, 4).set(2, 2);
    const { store } = makeStore(backend);
    store.select(1);
    const slow = backend.pending('chat_get_messages_page')[0];
    store.select(2);
    await backend.flush(); // answers 2's load and the workspaces
    expect(store.getSnapshot().messageLoading).toBe(false);
    backend.answer(slow);
    await settle();
    expect(ids(store.getSnapshot().messages)).toEqual([1, 2]);
    const fetches = messageFetches(backend).length;
    store.select(1);
    expect(ids(store.getSnapshot().messages)).toEqual([1, 2, 3, 4]);
    expect(messageFetches(backend).length).toBe(fetches);
  });

  it('a page for a removed conversation is dropped, also from the cache', async () => {
    const backend = new Backend(3);
    backend.counts.set(1, 4);
    const { store } = makeStore(backend);
    store.select(1);
    store.removeConversation(1);
    await backend.flush();
    expect(store.getSnapshot().messages).toEqual([]);
    store.select(null);
    store.select(1);
    expect(backend.pending('chat_get_messages_page').length).toBe(1);
  });

  it('a failed load is reported only while its conversation is selected', async () => {
    const backend = new Backend(3);
    backend.failures.set('chat_get_messages_page', 'broken');
    const { store, errors } = makeStore(backend);
    store.select(1);
    await backend.flush();
    void store.loadMessages(2);
    await backend.flush();
    expect(errors).toEqual(['broken']);
    expect(store.getSnapshot().messageLoading).toBe(false);
  });
});

describe('selection and deletion', () => {
  it('deleting the selected conversation clears the selection, its draft and refreshes', async () => {
    const backend = new Backend(3);
    backend.counts.set(2, 2);
    const { store } = makeStore(backend, { draftScope: (id) => `history-test:${id}` });
    void store.refreshConversations(false);
    store.select(2);
    await backend.flush();
    writeDraft('history-test:2', { text: 'unsent', attachments: [], conversationId: 2 });
    const deletion = store.deleteConversation(2);
    await backend.flush();
    await deletion;
    const snapshot = store.getSnapshot();
    expect(snapshot.selected).toBeNull();
    expect(snapshot.messages).toEqual([]);
    expect(ids(snapshot.conversations)).toEqual([3, 1]);
    expect(readDraft('history-test:2').text).toBe('');
    expect(backend.calls.filter((call) => call.command === 'chat_list_conversations_page').length).toBe(2);
  });

  it('deleting another conversation keeps the selection; a failed deletion keeps everything', async () => {
    const backend = new Backend(3);
    const { store, errors } = makeStore(backend);
    void store.refreshConversations(false);
    store.select(2);
    await backend.flush();
    const deletion = store.deleteConversation(3);
    await backend.flush();
    await deletion;
    expect(store.getSnapshot().selected).toBe(2);
    backend.failures.set('chat_delete_conversation', 'locked');
    const failed = store.deleteConversation(1);
    await backend.flush();
    await failed;
    expect(errors).toEqual(['locked']);
    expect(ids(store.getSnapshot().conversations)).toEqual([2, 1]);
  });

  it.each([
    { answer: { workspace_id: 4, workspace_name: 'Notes' }, current: 'Notes', status: null },
    { answer: { workspace_id: 4, workspace_name: null }, current: null, status: 'missing' },
    { answer: { workspace_id: null, workspace_name: null }, current: null, status: null },
  ])('workspace answer $answer', async ({ answer, current, status }) => {
    const backend = new Backend(1);
    backend.result = (call) => (call.command === 'chat_get_workspace' ? answer : { items: [], next_before: null });
    const workspaces: Array<string | null> = [];
    const { store } = makeStore(backend, { setCurrentWorkspace: (name) => workspaces.push(name) });
    store.select(1);
    expect(store.getSnapshot().resolvedConversation).toBeNull();
    await backend.flush();
    expect(workspaces).toEqual([current]);
    expect(store.getSnapshot().workspaceStatus).toBe(status);
    expect(store.getSnapshot().resolvedConversation).toBe(1);
  });

  it('a workspace answer for an earlier selection is ignored', async () => {
    const backend = new Backend(2);
    const workspaces: Array<string | null> = [];
    const { store } = makeStore(backend, { setCurrentWorkspace: (name) => workspaces.push(name) });
    store.select(1);
    const stale = backend.pending('chat_get_workspace')[0];
    store.select(2);
    await backend.flush();
    backend.answer(stale);
    await settle();
    expect(workspaces).toEqual(['w']);
    expect(store.getSnapshot().resolvedConversation).toBe(2);
  });

  it('the selection is remembered except in a memory-Q&A window', () => {
    writeActiveConversation(null);
    const backend = new Backend(1);
    makeStore(backend, { rememberSelection: false }).store.select(7);
    expect(readActiveConversation()).toBeNull();
    makeStore(backend, { rememberSelection: true }).store.select(7);
    expect(readActiveConversation()).toBe(7);
    writeActiveConversation(null);
  });

  it.each([
    { query: '?window=memory-qa&conversation=12', stored: 3, selected: 12, memoryQa: true },
    { query: '?window=memory-qa&conversation=0', stored: 3, selected: 3, memoryQa: true },
    { query: '?window=memory-qa&conversation=1e3', stored: 3, selected: 3, memoryQa: true },
    { query: '?window=memory-qa&conversation=x1', stored: null, selected: null, memoryQa: true },
    { query: '?conversation=12', stored: 3, selected: 3, memoryQa: false },
    { query: '', stored: null, selected: null, memoryQa: false },
  ])('start selection for "$query"', ({ query, stored, selected, memoryQa }) => {
    expect(startSelection(query, stored)).toEqual({ selected, memoryQa });
  });
});
