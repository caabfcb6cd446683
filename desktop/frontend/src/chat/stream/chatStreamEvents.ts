// The events of a running chat turn as this window accepts them from
// "tarvo://chat-stream": the shape check of every payload, and the
// subscription that hands the checked events (or a stand-in error) on.

import { shellBridge } from '../../services/bridge';
import { followShellEvent, type Ending } from '../../services/subscription';

export const kChatStreamEvent = 'tarvo://chat-stream';
export const kInvalidChatEventWarning = 'Tarvo invalid chat event';
export const kInvalidResponseEvent = 'invalid_response_event';

interface StreamTagged {
  stream_id?: string;
}

export type ReasoningPhase = 'in_progress' | 'completed' | 'interrupted';
export type PlanStepStatus = 'pending' | 'in_progress' | 'completed';
export type SandboxSetupPhase = 'started' | 'completed' | 'skipped' | 'failed';

export interface ReasoningSummary {
  id: string;
  text: string;
  phase: ReasoningPhase;
  elapsed_ms: number;
}

export interface PlanStep {
  step: string;
  status: PlanStepStatus;
}

export type ChatStreamEvent = StreamTagged &
  (
    | { kind: 'response_format'; version: 2 }
    | { kind: 'user_message'; conversation_id: number; message_id: number }
    | { kind: 'connection'; reconnecting: boolean; attempt: number; max_attempts: number }
    | { kind: 'service_wait'; waiting: boolean }
    | { kind: 'text_delta'; delta: string }
    | { kind: 'reasoning'; summary: ReasoningSummary }
    | { kind: 'tool_call_pending'; name: string }
    | { kind: 'tool_call_args_delta'; name: string; delta: string; total_bytes: number }
    | { kind: 'tool_call_start'; name: string; arguments: unknown }
    | { kind: 'tool_call_result'; name: string; summary: unknown }
    | { kind: 'web_search_event'; phase: string; action: unknown }
    | { kind: 'plan'; steps: PlanStep[] }
    | { kind: 'image_loaded'; path: string }
    | { kind: 'browser_preview_requested'; session_id: string; tab_id: string }
    | { kind: 'browser_snapshot'; data_url: string; provider: string; tab_id: string }
    | {
        kind: 'done';
        full_text: string;
        message_id: number;
        conversation_id: number;
        elapsed_ms?: number;
        status?: 'completed' | 'stopped';
      }
    | {
        kind: 'turn_failed';
        message: string;
        full_text: string;
        message_id: number;
        conversation_id: number;
        elapsed_ms?: number;
        cause?: string;
      }
    | { kind: 'error'; message: string }
    | { kind: 'sandbox_setup'; phase: SandboxSetupPhase; message?: string; repair?: string }
  );

export type ChatStreamKind = ChatStreamEvent['kind'];

type Fields = Record<string, unknown>;

function isPlainObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Ids are database row ids: whole numbers that a double still holds exactly.
function positive(value: unknown): boolean {
  return Number.isInteger(value) && (value as number) >= 1 && (value as number) <= Number.MAX_SAFE_INTEGER;
}

function isString(value: unknown): value is string {
  return typeof value === 'string';
}

function finiteNonNegative(value: unknown): boolean {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

function present(fields: Fields, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(fields, key);
}

function absentOr(fields: Fields, key: string, rule: (value: unknown) => boolean): boolean {
  return !present(fields, key) || rule(fields[key]);
}

function oneOf<T extends string>(choices: readonly T[]): (value: unknown) => boolean {
  return (value) => typeof value === 'string' && (choices as readonly string[]).includes(value);
}

const reasoningPhase = oneOf<ReasoningPhase>(['in_progress', 'completed', 'interrupted']);
const planStepStatus = oneOf<PlanStepStatus>(['pending', 'in_progress', 'completed']);
const doneStatus = oneOf(['completed', 'stopped']);
const sandboxSetupPhase = oneOf<SandboxSetupPhase>(['started', 'completed', 'skipped', 'failed']);

const kRules: Record<ChatStreamKind, (f: Fields) => boolean> = {
  response_format: (f) => f.version === 2,
  user_message: (f) => positive(f.conversation_id) && positive(f.message_id),
  connection: (f) =>
    typeof f.reconnecting === 'boolean' &&
    positive(f.attempt) &&
    positive(f.max_attempts) &&
    (f.attempt as number) <= (f.max_attempts as number),
  service_wait: (f) => typeof f.waiting === 'boolean',
  text_delta: (f) => isString(f.delta),
  reasoning: (f) => {
    const s = f.summary;
    return (
      isPlainObject(s) && isString(s.id) && isString(s.text) && reasoningPhase(s.phase) && finiteNonNegative(s.elapsed_ms)
    );
  },
  tool_call_pending: (f) => isString(f.name),
  tool_call_args_delta: (f) =>
    isString(f.name) && isString(f.delta) && Number.isInteger(f.total_bytes) && (f.total_bytes as number) >= 0,
  tool_call_start: (f) => isString(f.name) && present(f, 'arguments'),
  tool_call_result: (f) => isString(f.name) && present(f, 'summary'),
  web_search_event: (f) => isString(f.phase) && present(f, 'action'),
  plan: (f) =>
    Array.isArray(f.steps) &&
    f.steps.every((step: unknown) => isPlainObject(step) && isString(step.step) && planStepStatus(step.status)),
  image_loaded: (f) => isString(f.path),
  browser_preview_requested: (f) => isString(f.session_id) && isString(f.tab_id),
  browser_snapshot: (f) => isString(f.data_url) && isString(f.provider) && isString(f.tab_id),
  done: (f) =>
    isString(f.full_text) &&
    positive(f.message_id) &&
    positive(f.conversation_id) &&
    absentOr(f, 'elapsed_ms', finiteNonNegative) &&
    absentOr(f, 'status', doneStatus),
  turn_failed: (f) =>
    isString(f.message) &&
    isString(f.full_text) &&
    positive(f.message_id) &&
    positive(f.conversation_id) &&
    absentOr(f, 'elapsed_ms', finiteNonNegative) &&
    absentOr(f, 'cause', isString),
  error: (f) => isString(f.message),
  sandbox_setup: (f) =>
    sandboxSetupPhase(f.phase) &&
    absentOr(f, 'repair', isString) &&
    (f.phase === 'failed' ? isString(f.message) : absentOr(f, 'message', isString)),
};

// The payload as a stream event, or null when it breaks its kind's rule.
export function acceptChatStreamEvent(payload: unknown): ChatStreamEvent | null {
  if (!isPlainObject(payload)) return null;
  if (!absentOr(payload, 'stream_id', isString)) return null;
  const kind = payload.kind;
  if (typeof kind !== 'string' || !Object.prototype.hasOwnProperty.call(kRules, kind)) return null;
  return kRules[kind as ChatStreamKind](payload) ? (payload as unknown as ChatStreamEvent) : null;
}

function valueType(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

export interface InvalidChatEventDescription {
  kind: unknown;
  keys: string[];
  types: Record<string, string>;
}

// What the console warning tells about a rejected payload: its shape only,
// never its values, which may hold the user's text.
export function describeInvalidChatEvent(payload: unknown): InvalidChatEventDescription {
  if (!isPlainObject(payload)) return { kind: undefined, keys: [], types: { payload: valueType(payload) } };
  const keys = Object.keys(payload);
  const types: Record<string, string> = {};
  for (const key of keys) types[key] = valueType(payload[key]);
  return { kind: payload.kind, keys, types };
}

// The error event that takes a rejected payload's place, so that the turn it
// belonged to ends on screen instead of waiting forever.
export function invalidChatEventSubstitute(payload: unknown): ChatStreamEvent {
  const event: ChatStreamEvent = { kind: 'error', message: kInvalidResponseEvent };
  if (isPlainObject(payload) && isString(payload.stream_id)) event.stream_id = payload.stream_id;
  return event;
}

export function checkChatStreamPayload(payload: unknown): ChatStreamEvent {
  const event = acceptChatStreamEvent(payload);
  if (event) return event;
  console.warn(kInvalidChatEventWarning, describeInvalidChatEvent(payload));
  return invalidChatEventSubstitute(payload);
}

// Follows the chat stream addressed to this window; outside the desktop
// shell it does nothing.
export function followChatStream(handler: (event: ChatStreamEvent) => void): Ending {
  const bridge = shellBridge();
  return followShellEvent<unknown>(kChatStreamEvent, ({ payload }) => handler(checkChatStreamPayload(payload)), {
    target: bridge?.windowLabel,
  });
}
