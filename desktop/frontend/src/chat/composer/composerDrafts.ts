// Unsent composer drafts, kept per scope in the page's local storage so that
// text and staged attachments survive a restart, with a page-wide memory map
// standing in wherever the storage refuses to work.

export interface Attachment {
  id: string;
  name: string;
  path: string;
  mime: string;
  size: number;
}

export interface ComposerDraft {
  text: string;
  attachments: Attachment[];
  conversationId: number | null;
}

export const kDraftKeyPrefix = 'tarvo:composer:v1:';
const kActiveChatKey = `${kDraftKeyPrefix}active-chat`;

// Drafts that could not be written to storage; a read looks here first so the
// latest copy wins for the rest of the page's life.
const memoryDrafts = new Map<string, ComposerDraft>();

export function emptyDraft(): ComposerDraft {
  return { text: '', attachments: [], conversationId: null };
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function draftKey(scope: string): string {
  return kDraftKeyPrefix + scope;
}

function isPositiveId(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

// Only the five fields are kept, so nothing else a stored value carried is
// ever handed back to the desktop program.
export function asAttachment(value: unknown): Attachment | null {
  if (!isRecord(value)) return null;
  const { id, name, path, mime, size } = value;
  if (typeof id !== 'string' || typeof name !== 'string' || typeof path !== 'string') return null;
  if (typeof mime !== 'string' || typeof size !== 'number') return null;
  if (!Number.isFinite(size) || size <= 0) return null;
  return { id, name, path, mime, size };
}

function parseDraft(raw: string): ComposerDraft {
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return emptyDraft();
  }
  if (!isRecord(value) || typeof value.text !== 'string' || !Array.isArray(value.attachments)) {
    return emptyDraft();
  }
  const attachments: Attachment[] = [];
  for (const item of value.attachments) {
    const attachment = asAttachment(item);
    if (attachment) attachments.push(attachment);
  }
  return {
    text: value.text,
    attachments,
    conversationId: isPositiveId(value.conversationId) ? value.conversationId : null,
  };
}

function copyDraft(draft: ComposerDraft): ComposerDraft {
  return {
    text: draft.text,
    attachments: draft.attachments.map((a) => ({ ...a })),
    conversationId: draft.conversationId,
  };
}

export function readDraft(scope: string): ComposerDraft {
  const remembered = memoryDrafts.get(scope);
  if (remembered) return copyDraft(remembered);
  const store = storage();
  if (!store) return emptyDraft();
  let raw: string | null;
  try {
    raw = store.getItem(draftKey(scope));
  } catch {
    return emptyDraft();
  }
  return raw === null ? emptyDraft() : parseDraft(raw);
}

export function draftIsEmpty(draft: ComposerDraft): boolean {
  return draft.text === '' && draft.attachments.length === 0;
}

export function writeDraft(scope: string, draft: ComposerDraft): void {
  if (draftIsEmpty(draft)) {
    removeDraft(scope);
    return;
  }
  const stored: ComposerDraft = {
    text: draft.text,
    attachments: draft.attachments.map(({ id, name, path, mime, size }) => ({ id, name, path, mime, size })),
    conversationId: isPositiveId(draft.conversationId) ? draft.conversationId : null,
  };
  const store = storage();
  if (store) {
    try {
      store.setItem(draftKey(scope), JSON.stringify(stored));
      memoryDrafts.delete(scope);
      return;
    } catch {
      // A full or refused storage falls through to the memory map.
    }
  }
  memoryDrafts.set(scope, stored);
}

// Also used when a conversation is deleted, so its draft does not linger.
export function removeDraft(scope: string): void {
  memoryDrafts.delete(scope);
  try {
    storage()?.removeItem(draftKey(scope));
  } catch {
    // Nothing was stored where storage does not work.
  }
}

// Two drafts are the same send when text, conversation and the attachment ids
// in order agree; the other attachment fields come from the same staging.
export function draftsEqual(a: ComposerDraft, b: ComposerDraft): boolean {
  if (a.text !== b.text || a.conversationId !== b.conversationId) return false;
  if (a.attachments.length !== b.attachments.length) return false;
  return a.attachments.every((attachment, index) => attachment.id === b.attachments[index].id);
}

export function readActiveConversation(): number | null {
  let raw: string | null = null;
  try {
    raw = storage()?.getItem(kActiveChatKey) ?? null;
  } catch {
    return null;
  }
  if (raw === null || !/^[0-9]+$/.test(raw)) return null;
  const id = Number(raw);
  return isPositiveId(id) ? id : null;
}

export function writeActiveConversation(id: number | null): void {
  try {
    const store = storage();
    if (!store) return;
    if (isPositiveId(id)) store.setItem(kActiveChatKey, String(id));
    else store.removeItem(kActiveChatKey);
  } catch {
    // The selection is only a convenience for the next start.
  }
}
