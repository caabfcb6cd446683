// Reads the records that a stored assistant message carries in its
// `tool_calls` text: its tool calls, the failure of a failed turn and the
// answer's response format, and strips the failure note that the stored content ends with.

import type { ToolCallRecord } from '../run-activity/toolGroups';

export type StoredResponseFormat = 'legacy' | 'structured-v2' | 'invalid';

export interface FailureRecord {
  type: 'turn_failure';
  version: 1;
  message: string;
  [key: string]: unknown;
}

const kFailureNotePrefix = 'Request failed: ';
const kFailureNoteTail = 'Work may be incomplete. Completed actions were not rolled back.';

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The records, or null when the text is no JSON array.
function storedRecords(toolCallsText: string): unknown[] | null {
  try {
    const parsed: unknown = JSON.parse(toolCallsText);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

// The tool calls among a stored message's records; the typed records that
// ride along (reasoning, timing, failure, format) are not calls.
export function storedToolRecords(toolCallsText: string | null | undefined): ToolCallRecord[] {
  if (typeof toolCallsText !== 'string') return [];
  return (storedRecords(toolCallsText) ?? []).filter(
    (record): record is ToolCallRecord =>
      isPlainObject(record) && typeof record.name === 'string' && record.type !== 'reasoning_summary',
  );
}

export function failureRecord(toolCallsText: string | null | undefined): FailureRecord | null {
  if (toolCallsText === null || toolCallsText === undefined) return null;
  const records = storedRecords(toolCallsText);
  const found = records?.find(
    (record) =>
      isPlainObject(record) && record.type === 'turn_failure' && record.version === 1 && typeof record.message === 'string',
  );
  return found === undefined ? null : (found as FailureRecord);
}

// The cause a stored failure names for the window to word, when it names one.
export function failureCause(failure: FailureRecord | null): string | undefined {
  return typeof failure?.cause === 'string' ? failure.cause : undefined;
}

export function storedResponseFormat(toolCallsText: string | null | undefined): StoredResponseFormat {
  if (toolCallsText === null || toolCallsText === undefined) return 'legacy';
  const records = storedRecords(toolCallsText);
  if (!records) return 'invalid';
  const formats = records.filter((record) => isPlainObject(record) && record.type === 'response_format');
  if (formats.length === 0) return 'legacy';
  return formats.length === 1 && (formats[0] as Record<string, unknown>).version === 2 ? 'structured-v2' : 'invalid';
}

// The content as shown: a failed turn's stored answer ends with a note that
// the failure notice already says, so the note is left out.
export function shownContent(content: string, failure: FailureRecord | null): string {
  if (!failure) return content;
  for (const lineEnd of ['\n', '\r\n']) {
    const note = kFailureNotePrefix + failure.message + lineEnd + kFailureNoteTail;
    if (content.endsWith(note)) return content.slice(0, content.length - note.length).trimEnd();
  }
  return content;
}
