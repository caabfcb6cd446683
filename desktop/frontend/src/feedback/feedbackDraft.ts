// The rules of a feedback draft: its limits, when it may be sent, the record
// it is sent as, and the client id that lets the service recognise a retry.
import type { FeedbackCategory, FeedbackSubmission } from '../services/feedbackServices';

export const kSummaryMin = 3;
export const kSummaryMax = 160;
export const kDetailsMin = 10;
export const kDetailsMax = 8000;
export const kHistoryNoteAt = 50;

export interface FeedbackDraft {
  category: FeedbackCategory;
  summary: string;
  details: string;
  clientId: string;
}

// randomUUID exists only in secure contexts; the fallback builds the same
// version-4 form from the random source every context has.
export function newClientId(source: Pick<Crypto, 'getRandomValues'> & { randomUUID?: () => string } = crypto): string {
  if (typeof source.randomUUID === 'function') return source.randomUUID();
  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function canSend(draft: Pick<FeedbackDraft, 'summary' | 'details'>): boolean {
  return draft.summary.trim().length >= kSummaryMin && draft.details.trim().length >= kDetailsMin;
}

export function submissionOf(draft: FeedbackDraft, locale: 'en' | 'zh'): FeedbackSubmission {
  return {
    client_id: draft.clientId,
    category: draft.category,
    title: draft.summary.trim(),
    body: draft.details.trim(),
    locale,
  };
}
