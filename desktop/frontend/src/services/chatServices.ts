// The chat command wrappers of the services object and the chat events'
// subscriptions, each with its dev preview answer.

import { followChatStream, type ChatStreamEvent } from '../chat/stream/chatStreamEvents';
import type { ChatMessage, ConversationSummary } from '../chat/history/conversationHistoryStore';
import { kDefaultSpotlightAccelerator } from '../shortcuts/shortcutDisplay';
import { kWorkspaceKey, readStored } from '../storage/localStore';
import { invoke, shellBridge } from './bridge';
import { kAccountChangedWindowEvent, kAccountStateChangedEvent } from './accountEvents';
import { followShellEvent, followWindowEvent, type Ending } from './subscription';

export const kHistoryChangedEvent = 'tarvo://history-changed';

export interface ChatSendRequest {
  userText: string;
  conversationId?: number | null;
  model?: string | null;
  enableWebSearch?: boolean | null;
  attachmentIds?: readonly string[] | null;
  resume?: boolean;
  streamId?: string | null;
  // Left out, the current workspace is sent; given, its trimmed text.
  workspace?: string | null;
}

export interface ChatSendResult {
  conversation_id: number;
  assistant_text: string;
  model: string | null;
}

export interface ConversationCursor {
  updated_at: number;
  id: number;
}

export interface ConversationListPage {
  items: ConversationSummary[];
  next_cursor: ConversationCursor | null;
}

export interface ChatMessagesPage {
  items: ChatMessage[];
  next_before: number | null;
}

export interface ConversationWorkspace {
  workspace_id: number | null;
  workspace_name: string | null;
}

export interface SpotlightHistoryItem {
  id: number;
  title: string;
  model: string | null;
  created_at: number;
  updated_at: number;
  preview: string;
}

export interface SpotlightHistoryPage {
  items: SpotlightHistoryItem[];
  next_cursor: ConversationCursor | null;
}

export interface DocumentRuntimeStatus {
  available: boolean;
  source: string;
  soffice: string | null;
  pdftoppm: string | null;
  fontconfig: string | null;
}

export interface RuntimeStatus {
  has_api_key: boolean;
  base_url: string | null;
  llm_model: string | null;
  reasoning_effort: string | null;
  image_model: string | null;
  embedding_model: string | null;
  embedding_dim: number | null;
  extra_extensions: string | null;
  spotlight_hotkey: string | null;
  document_runtime: DocumentRuntimeStatus;
}

// The question a branch continues from, stored anew; the resumed turn
// answers it.
export interface BranchResult {
  id: number;
  conversation_id: number;
  role: string;
  content: string;
  tool_calls: string | null;
  citations: unknown;
  attachments: string | null;
  created_at: number;
}

export interface RevisionVersion {
  id: number;
  created_at?: number;
}

export interface RevisionList {
  active: number;
  versions: RevisionVersion[];
}

export interface HistoryChange {
  conversation_id: number;
  origin: string;
  deleted: boolean;
  path_changed?: boolean;
}

export interface ChatServices {
  chatSend(request: ChatSendRequest): Promise<ChatSendResult>;
  chatStop(streamId?: string | null): Promise<void>;
  chatListConversationsPage(cursor?: unknown, limit?: number): Promise<ConversationListPage>;
  chatGetWorkspace(conversationId: number): Promise<ConversationWorkspace>;
  chatGetMessagesPage(conversationId: number, before?: unknown, limit?: number): Promise<ChatMessagesPage>;
  chatGetMessages(conversationId: number): Promise<ChatMessage[]>;
  spotlightHistoryPage(query: string, cursor?: ConversationCursor | null): Promise<SpotlightHistoryPage>;
  chatDeleteConversation(conversationId: number): Promise<boolean>;
  // A retry leaves out the edited text and attachments.
  chatBranch(
    conversationId: number,
    messageId: number,
    editedText?: string | null,
    attachmentIds?: readonly string[] | null,
  ): Promise<BranchResult>;
  chatRevisionList(conversationId: number): Promise<RevisionList>;
  chatRevisionSelect(conversationId: number, revisionId: number): Promise<void>;
  askRecommendations(limit?: number | null, lang?: string | null): Promise<string[]>;
  getRuntimeStatus(): Promise<RuntimeStatus>;
  onChatStream(handler: (event: ChatStreamEvent) => void): Ending;
  onChatHistoryChanged(handler: (change: HistoryChange) => void): Ending;
  observeRuntimeAccess(handler: (hasApiKey: boolean) => void): Ending;
}

const kPreviewRecommendations = ['What PDFs do I have?', 'Files added this week', 'Where is my resume?'];
const kConversationPageLimit = 40;

// The workspace a turn works in: the caller's name trimmed, or with no name
// given the current workspace; the empty text is general chat.
export function chatSendWorkspace(request: ChatSendRequest): string | null {
  const name = request.workspace === undefined ? readStored(kWorkspaceKey) : request.workspace;
  const trimmed = name?.trim() ?? '';
  return trimmed === '' ? null : trimmed;
}

export function chatSendArguments(request: ChatSendRequest): Record<string, unknown> {
  return {
    userText: request.userText,
    conversationId: request.conversationId ?? null,
    model: request.model ?? null,
    enableWebSearch: request.enableWebSearch ?? true,
    attachmentIds: request.attachmentIds ? [...request.attachmentIds] : [],
    resume: request.resume ?? false,
    streamId: request.streamId ?? null,
    workspace: chatSendWorkspace(request),
  };
}

function previewRuntimeStatus(): RuntimeStatus {
  const mac = typeof navigator !== 'undefined' && navigator.platform.includes('Mac');
  return {
    has_api_key: false,
    base_url: null,
    llm_model: null,
    reasoning_effort: null,
    image_model: null,
    embedding_model: null,
    embedding_dim: null,
    extra_extensions: null,
    spotlight_hotkey: mac ? 'F4' : kDefaultSpotlightAccelerator,
    document_runtime: { available: false, source: 'unavailable', soffice: null, pdftoppm: null, fontconfig: null },
  };
}

function isHistoryChange(payload: unknown): payload is HistoryChange {
  return typeof payload === 'object' && payload !== null && !Array.isArray(payload);
}

// Reads `has_api_key` now and again on every account change. Answers are
// numbered so that a slow older one never overwrites a newer one, and none
// lands after the observation ended.
function observeAccess(read: () => Promise<RuntimeStatus>, handler: (hasApiKey: boolean) => void): Ending {
  let latest = 0;
  let ended = false;
  const ask = () => {
    const number = ++latest;
    read().then(
      (status) => {
        if (!ended && number === latest) handler(status?.has_api_key === true);
      },
      () => {},
    );
  };
  const endWindow = followWindowEvent(kAccountChangedWindowEvent, ask);
  const endShell = followShellEvent(kAccountStateChangedEvent, ask);
  ask();
  return () => {
    ended = true;
    endWindow();
    endShell();
  };
}

export function chatServices(desktopShell: boolean): ChatServices {
  const getRuntimeStatus = () =>
    desktopShell ? invoke<RuntimeStatus>('get_runtime_status') : Promise.resolve(previewRuntimeStatus());
  return {
    chatSend: (request) =>
      desktopShell
        ? invoke<ChatSendResult>('chat_send', chatSendArguments(request))
        : Promise.resolve({ conversation_id: 1, assistant_text: '(dev mock)', model: 'mock' }),
    chatStop: (streamId) =>
      desktopShell ? invoke<void>('chat_stop', { streamId: streamId ?? null }) : Promise.resolve(),
    chatListConversationsPage: (cursor, limit) =>
      desktopShell
        ? invoke<ConversationListPage>('chat_list_conversations_page', {
            cursor: cursor ?? null,
            limit: limit ?? kConversationPageLimit,
          })
        : Promise.resolve({ items: [], next_cursor: null }),
    chatGetWorkspace: (conversationId) =>
      desktopShell
        ? invoke<ConversationWorkspace>('chat_get_workspace', { conversationId })
        : Promise.resolve({ workspace_id: null, workspace_name: null }),
    chatGetMessagesPage: (conversationId, before, limit) =>
      desktopShell
        ? invoke<ChatMessagesPage>('chat_get_messages_page', {
            conversationId,
            before: before ?? null,
            limit: limit ?? kConversationPageLimit,
          })
        : Promise.resolve({ items: [], next_before: null }),
    chatGetMessages: (conversationId) =>
      desktopShell ? invoke<ChatMessage[]>('chat_get_messages', { conversationId }) : Promise.resolve([]),
    spotlightHistoryPage: (query, cursor) =>
      desktopShell
        ? invoke<SpotlightHistoryPage>('spotlight_history_page', { query, cursor: cursor ?? null })
        : Promise.resolve({ items: [], next_cursor: null }),
    chatDeleteConversation: (conversationId) =>
      desktopShell ? invoke<boolean>('chat_delete_conversation', { conversationId }) : Promise.resolve(true),
    // A dev preview has no stored conversation to branch or page through, so
    // these fail there through the invoke wrapper.
    chatBranch: (conversationId, messageId, editedText, attachmentIds) =>
      invoke<BranchResult>('chat_branch', {
        conversationId,
        messageId,
        editedText: editedText ?? null,
        attachmentIds: attachmentIds ? [...attachmentIds] : null,
      }),
    chatRevisionList: (conversationId) => invoke<RevisionList>('chat_revision_list', { conversationId }),
    chatRevisionSelect: (conversationId, revisionId) =>
      invoke<void>('chat_revision_select', { conversationId, revisionId }),
    askRecommendations: (limit, lang) =>
      desktopShell
        ? invoke<string[]>('ask_recommendations', { limit: limit ?? null, lang: lang ?? null })
        : Promise.resolve([...kPreviewRecommendations]),
    getRuntimeStatus,
    onChatStream: (handler) => followChatStream(handler),
    onChatHistoryChanged: (handler) =>
      followShellEvent<unknown>(kHistoryChangedEvent, ({ payload }) => {
        if (!isHistoryChange(payload)) return;
        // A window hears its own changes through its own commands' answers.
        if (payload.origin === shellBridge()?.windowLabel) return;
        handler(payload);
      }),
    observeRuntimeAccess: (handler) => observeAccess(getRuntimeStatus, handler),
  };
}
