// The running (or last failed) turn of the chat screen as its stream events
// build it up: answer text, tool calls, reasoning, plan and reconnection
// state. Pure functions, so the screen only decides which events to fold.

import type { ChatStreamEvent, SandboxSetupPhase } from './chatStreamEvents';
import type { PlanStep, ReasoningItem } from '../run-activity/runActivityRecords';
import type { ToolCallRecord } from '../run-activity/toolGroups';

export interface LiveToolCall extends ToolCallRecord {
  name: string;
  pending: boolean;
  // Argument bytes announced so far; only on calls announced as pending.
  bytes?: number;
  arguments?: unknown;
  summary?: unknown;
}

export type LiveResponseFormat = 'structured-v2' | 'invalid';

export interface Reconnecting {
  attempt: number;
  max_attempts: number;
}

// The shell sandbox's one-time set-up while a shell call makes it, and how
// it ended; a set-up that ended well or never began is not kept.
// A set-up while it runs or once it failed; a stored call's activity also
// keeps one that completed.
export interface SandboxSetup {
  phase: Extract<SandboxSetupPhase, 'started' | 'completed' | 'failed'>;
  message?: string;
  repair?: string;
}

export interface LiveTurn {
  text: string;
  toolCalls: LiveToolCall[];
  webSearchActive: boolean;
  startedAt?: number;
  reasoning: ReasoningItem[];
  plan: PlanStep[];
  responseFormat?: LiveResponseFormat;
  reconnecting?: Reconnecting;
  // The service has not yet taken the turn's request.
  waitingForService?: boolean;
  sandboxSetup?: SandboxSetup;
  failed?: boolean;
}

export const kWebSearchTool = 'web_search';

export function emptyLiveTurn(): LiveTurn {
  return { text: '', toolCalls: [], webSearchActive: false, reasoning: [], plan: [] };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The result a finished web search shows in the tool activity.
export function webSearchSummary(phase: string, action: unknown): Record<string, unknown> {
  const summary: Record<string, unknown> = { ...(isPlainObject(action) ? action : {}), status: phase };
  if (phase === 'completed') summary.ok = true;
  else if (phase === 'failed') {
    summary.ok = false;
    summary.error_code = 'request_failed';
  } else summary.outcome = 'unconfirmed';
  return summary;
}

function newestPendingIndex(calls: readonly LiveToolCall[], name: string): number {
  for (let index = calls.length - 1; index >= 0; index -= 1) {
    if (calls[index].pending && calls[index].name === name) return index;
  }
  return -1;
}

function replaceCall(turn: LiveTurn, index: number, call: LiveToolCall): LiveTurn {
  const toolCalls = turn.toolCalls.slice();
  toolCalls[index] = call;
  return { ...turn, toolCalls };
}

function sameReasoning(a: ReasoningItem, b: ReasoningItem): boolean {
  return a.text === b.text && a.phase === b.phase && a.elapsed_ms === b.elapsed_ms;
}

// The turn after one content event. Events that the turn does not record
// (the terminal and bookkeeping kinds, the browser's) leave it as it was,
// and so do the two that only amend a call when there is a turn.
export function foldLiveTurn(turn: LiveTurn | null, event: ChatStreamEvent): LiveTurn | null {
  if (turn === null) {
    if (event.kind === 'tool_call_args_delta' || event.kind === 'tool_call_result') return null;
    if (!changesTurn(event)) return null;
  }
  const live = turn ?? emptyLiveTurn();
  switch (event.kind) {
    case 'response_format':
      return { ...live, responseFormat: event.version === 2 ? 'structured-v2' : 'invalid' };
    case 'connection': {
      if (event.reconnecting) {
        return { ...live, reconnecting: { attempt: event.attempt, max_attempts: event.max_attempts } };
      }
      const { reconnecting: _dropped, ...rest } = live;
      return rest;
    }
    case 'service_wait': {
      if (event.waiting) return { ...live, waitingForService: true };
      const { waitingForService: _over, ...rest } = live;
      return rest;
    }
    case 'reasoning': {
      const index = live.reasoning.findIndex((item) => item.id === event.summary.id);
      const item: ReasoningItem = { ...event.summary };
      if (index < 0) return { ...live, reasoning: [...live.reasoning, item] };
      if (sameReasoning(live.reasoning[index], item)) return live;
      const reasoning = live.reasoning.slice();
      reasoning[index] = item;
      return { ...live, reasoning };
    }
    case 'text_delta':
      return { ...live, text: live.text + event.delta };
    case 'tool_call_pending': {
      const newest = live.toolCalls[live.toolCalls.length - 1];
      // A call that started before its pending announcement is not announced twice.
      if (newest && newest.pending && newest.name === event.name && newest.bytes === undefined) return live;
      return { ...live, toolCalls: [...live.toolCalls, { name: event.name, pending: true, bytes: 0 }] };
    }
    case 'tool_call_args_delta': {
      const index = newestPendingIndex(live.toolCalls, event.name);
      if (index < 0) return live;
      return replaceCall(live, index, { ...live.toolCalls[index], bytes: event.total_bytes });
    }
    case 'tool_call_start': {
      const index = newestPendingIndex(live.toolCalls, event.name);
      if (index < 0) {
        const call: LiveToolCall = { name: event.name, arguments: event.arguments, pending: true };
        return { ...live, toolCalls: [...live.toolCalls, call] };
      }
      return replaceCall(live, index, { ...live.toolCalls[index], arguments: event.arguments });
    }
    case 'tool_call_result': {
      const index = newestPendingIndex(live.toolCalls, event.name);
      if (index < 0) return live;
      return replaceCall(live, index, { ...live.toolCalls[index], summary: event.summary, pending: false });
    }
    case 'web_search_event': {
      if (event.phase === 'in_progress') return { ...live, webSearchActive: true };
      const call: LiveToolCall = {
        name: kWebSearchTool,
        pending: false,
        summary: webSearchSummary(event.phase, event.action),
      };
      return { ...live, webSearchActive: false, toolCalls: [...live.toolCalls, call] };
    }
    case 'plan':
      return { ...live, plan: event.steps.map((step) => ({ ...step })) };
    case 'sandbox_setup': {
      const { sandboxSetup: _ended, ...rest } = live;
      const setup = sandboxSetupAfter(event);
      return setup ? { ...rest, sandboxSetup: setup } : rest;
    }
    default:
      return turn;
  }
}

// What a turn shows of the sandbox's set-up after one of its events: the
// set-up while it runs, its failure, and nothing once it completed or was
// never needed.
export function sandboxSetupAfter(event: Extract<ChatStreamEvent, { kind: 'sandbox_setup' }>): SandboxSetup | undefined {
  if (event.phase === 'started') return { phase: 'started' };
  if (event.phase !== 'failed') return undefined;
  const failure: SandboxSetup = { phase: 'failed', message: event.message };
  if (event.repair !== undefined) failure.repair = event.repair;
  return failure;
}

function changesTurn(event: ChatStreamEvent): boolean {
  switch (event.kind) {
    case 'response_format':
    case 'connection':
    case 'service_wait':
    case 'reasoning':
    case 'text_delta':
    case 'tool_call_pending':
    case 'tool_call_start':
    case 'web_search_event':
    case 'plan':
    case 'sandbox_setup':
      return true;
    default:
      return false;
  }
}

// The set-up a stored turn's shell call made, as its activity stored it
// ({"phase": "completed"} or {"phase": "failed", "message", "repair"?}): the
// latest readable one. Unreadable records read as absent.
export function storedSandboxSetup(calls: readonly ToolCallRecord[]): SandboxSetup | undefined {
  for (let index = calls.length - 1; index >= 0; index -= 1) {
    const call = calls[index];
    const setup = call.sandbox_setup;
    if (call.name !== 'shell' || typeof setup !== 'object' || setup === null || Array.isArray(setup)) continue;
    const { phase, message, repair } = setup as Record<string, unknown>;
    if (phase === 'completed') return { phase: 'completed' };
    if (phase !== 'failed' || typeof message !== 'string' || message === '') continue;
    const failure: SandboxSetup = { phase: 'failed', message };
    if (typeof repair === 'string' && repair !== '') failure.repair = repair;
    return failure;
  }
  return undefined;
}

// A turn that ended in failure: nothing in it may still look as if it runs,
// and a call that never reported is marked as unconfirmed, not as done.
export function closeFailedTurn(turn: LiveTurn | null): LiveTurn {
  const live = turn ?? emptyLiveTurn();
  return {
    ...live,
    failed: true,
    webSearchActive: false,
    toolCalls: live.toolCalls.map((call) => {
      if (!call.pending) return call;
      const closed: LiveToolCall = { ...call, pending: false };
      if (call.summary === undefined) closed.summary = { outcome: 'unconfirmed', error_code: 'turn_interrupted' };
      return closed;
    }),
    reasoning: live.reasoning.map((item) => (item.phase === 'in_progress' ? { ...item, phase: 'interrupted' } : item)),
    sandboxSetup: live.sandboxSetup?.phase === 'failed' ? live.sandboxSetup : undefined,
  };
}
