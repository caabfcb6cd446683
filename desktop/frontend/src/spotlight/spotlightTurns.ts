// The spotlight's conversation as a list of turns (one question and its
// answer each): how the chat stream's events build the newest turn up, and
// how stored messages become turns again. Pure functions; the view decides
// which events reach them.

import type { AnswerFormat } from '../chat/answer/AnswerView';
import type { ChatStreamEvent } from '../chat/stream/chatStreamEvents';
import { asAttachment, type Attachment } from '../chat/composer/composerDrafts';
import type { ChatMessage } from '../chat/history/conversationHistoryStore';
import {
  sandboxSetupAfter,
  storedSandboxSetup,
  webSearchSummary,
  kWebSearchTool,
  type Reconnecting,
  type SandboxSetup,
} from '../chat/stream/liveTurn';
import {
  storedReasoning,
  storedTurnTiming,
  type PlanStep,
  type ReasoningItem,
  type TurnTiming,
} from '../chat/run-activity/runActivityRecords';
import {
  failureCause,
  failureRecord,
  shownContent,
  storedResponseFormat,
  storedToolRecords,
} from '../chat/history/storedMessage';
import type { ToolCallRecord } from '../chat/run-activity/toolGroups';
import { toolEventLabel, type ToolEventLabel } from './toolEventLabel';

export interface SpotlightToolEvent extends ToolCallRecord {
  name: string;
  pending: boolean;
  // Argument bytes announced so far.
  bytes?: number;
  args?: unknown;
  label?: ToolEventLabel;
  result?: unknown;
}

export interface SpotlightTurn {
  // Keys the turn's inline visuals; unique within the page's life.
  visualScope: string;
  question: string;
  attachments: Attachment[];
  conversationId?: number;
  // The stored user message.
  userId?: number;
  // The stored assistant message.
  messageId?: number;
  answer: string;
  // Absent means "structured-v2".
  responseFormat?: AnswerFormat;
  plan: PlanStep[] | null;
  reasoning: ReasoningItem[];
  toolEvents: SpotlightToolEvent[];
  err: string | null;
  // What the failure names as its cause, worded with `err` (ErrorNotice).
  errCause?: string;
  done: boolean;
  startedAt: number;
  timing?: TurnTiming;
  reconnecting?: Reconnecting;
  // The shell sandbox's one-time set-up while it runs, and its failure.
  sandboxSetup?: SandboxSetup;
}

// What a call that never reported is recorded as once its turn broke off:
// not done, only unconfirmed.
export const kInterruptedResult = { outcome: 'unconfirmed', error_code: 'turn_interrupted' } as const;

let liveScopeCounter = 0;

export function liveVisualScope(now: number): string {
  liveScopeCounter += 1;
  return `${now}-${liveScopeCounter}`;
}

export function newTurn(
  question: string,
  attachments: readonly Attachment[],
  now: number,
  visualScope = liveVisualScope(now),
): SpotlightTurn {
  return {
    visualScope,
    question,
    attachments: attachments.map((item) => ({ ...item })),
    answer: '',
    plan: null,
    reasoning: [],
    toolEvents: [],
    err: null,
    done: false,
    startedAt: now,
  };
}

function closedToolEvents(events: readonly SpotlightToolEvent[]): SpotlightToolEvent[] {
  return events.map((event) => {
    if (!event.pending) return event;
    const closed: SpotlightToolEvent = { ...event, pending: false };
    if (closed.result === undefined) closed.result = { ...kInterruptedResult };
    return closed;
  });
}

function interruptedReasoning(items: readonly ReasoningItem[]): ReasoningItem[] {
  return items.map((item) => (item.phase === 'in_progress' ? { ...item, phase: 'interrupted' } : item));
}

// A turn that broke off (a failed command, an `error` or a `turn_failed`
// event with its cause): nothing in it may still look as if it runs. An
// error already shown is kept, with its cause, when asked.
export function breakOffTurn(turn: SpotlightTurn, message: string, keepError = false, cause?: string): SpotlightTurn {
  const { sandboxSetup, errCause, ...rest } = turn;
  const kept = keepError && turn.err !== null;
  const shownCause = kept ? errCause : cause;
  return {
    ...rest,
    ...(sandboxSetup?.phase === 'failed' ? { sandboxSetup } : {}),
    ...(shownCause !== undefined ? { errCause: shownCause } : {}),
    err: kept ? turn.err : message,
    done: true,
    reasoning: interruptedReasoning(turn.reasoning),
    toolEvents: closedToolEvents(turn.toolEvents),
  };
}

function timingOf(turn: SpotlightTurn, elapsed: number | undefined, status: TurnTiming['status'], now: number): TurnTiming {
  return { elapsed_ms: elapsed ?? Math.max(0, now - turn.startedAt), status, approximate: false };
}

// A turn the user stopped, once its send has answered: stopped with the time
// it ran, no failure shown. The stream's own "stopped" ending, when it came
// first, is kept as it said.
export function stoppedTurn(turn: SpotlightTurn, now: number): SpotlightTurn {
  const { reconnecting: _gone, sandboxSetup, errCause: _cause, ...rest } = turn;
  const timing = turn.done && turn.timing?.status === 'stopped' ? turn.timing : timingOf(turn, undefined, 'stopped', now);
  return {
    ...rest,
    ...(sandboxSetup?.phase === 'failed' ? { sandboxSetup } : {}),
    err: null,
    done: true,
    timing,
    reasoning: interruptedReasoning(turn.reasoning),
    toolEvents: closedToolEvents(turn.toolEvents),
  };
}

function newestPending(events: readonly SpotlightToolEvent[], name: string): number {
  for (let index = events.length - 1; index >= 0; index -= 1) {
    if (events[index].pending && events[index].name === name) return index;
  }
  return -1;
}

function oldestPending(events: readonly SpotlightToolEvent[], name: string): number {
  return events.findIndex((event) => event.pending && event.name === name);
}

function withEvent(turn: SpotlightTurn, index: number, change: Partial<SpotlightToolEvent>): SpotlightTurn {
  const toolEvents = turn.toolEvents.slice();
  toolEvents[index] = { ...toolEvents[index], ...change };
  return { ...turn, toolEvents };
}

function appended(turn: SpotlightTurn, event: SpotlightToolEvent): SpotlightTurn {
  return { ...turn, toolEvents: [...turn.toolEvents, event] };
}

// The turn after one of the events that only build it up.
export function foldTurnEvent(turn: SpotlightTurn, event: ChatStreamEvent): SpotlightTurn {
  switch (event.kind) {
    case 'response_format':
      return { ...turn, responseFormat: event.version === 2 ? 'structured-v2' : 'invalid' };
    case 'connection': {
      if (event.reconnecting) return { ...turn, reconnecting: { attempt: event.attempt, max_attempts: event.max_attempts } };
      const { reconnecting: _gone, ...rest } = turn;
      return rest;
    }
    case 'reasoning': {
      const item: ReasoningItem = { ...event.summary };
      const index = turn.reasoning.findIndex((held) => held.id === item.id);
      if (index < 0) return { ...turn, reasoning: [...turn.reasoning, item] };
      const held = turn.reasoning[index];
      if (held.text === item.text && held.phase === item.phase && held.elapsed_ms === item.elapsed_ms) return turn;
      const reasoning = turn.reasoning.slice();
      reasoning[index] = item;
      return { ...turn, reasoning };
    }
    case 'text_delta':
      return { ...turn, answer: turn.answer + event.delta };
    case 'tool_call_pending': {
      const newest = turn.toolEvents[turn.toolEvents.length - 1];
      // A call already started without an announcement is not announced twice.
      if (newest && newest.pending && newest.name === event.name && newest.bytes === undefined) return turn;
      return appended(turn, { name: event.name, pending: true, bytes: 0 });
    }
    case 'tool_call_args_delta': {
      const index = newestPending(turn.toolEvents, event.name);
      if (index < 0) return appended(turn, { name: event.name, pending: true, bytes: event.total_bytes });
      return withEvent(turn, index, { bytes: event.total_bytes });
    }
    case 'tool_call_start': {
      const label = toolEventLabel(event.name, event.arguments);
      const index = newestPending(turn.toolEvents, event.name);
      if (index < 0) return appended(turn, { name: event.name, pending: true, args: event.arguments, label });
      return withEvent(turn, index, { args: event.arguments, label });
    }
    case 'tool_call_result': {
      // Parallel calls of one tool report in the order they were made.
      const index = oldestPending(turn.toolEvents, event.name);
      if (index < 0) return turn;
      return withEvent(turn, index, { pending: false, result: event.summary });
    }
    case 'web_search_event': {
      const index = newestPending(turn.toolEvents, kWebSearchTool);
      if (event.phase === 'in_progress') {
        return index >= 0 ? turn : appended(turn, { name: kWebSearchTool, pending: true });
      }
      const result = webSearchSummary(event.phase, event.action);
      if (index < 0) return appended(turn, { name: kWebSearchTool, pending: false, result });
      return withEvent(turn, index, { pending: false, result });
    }
    case 'plan':
      return { ...turn, plan: event.steps.map((step) => ({ ...step })) };
    case 'sandbox_setup': {
      const { sandboxSetup: _ended, ...rest } = turn;
      const setup = sandboxSetupAfter(event);
      return setup ? { ...rest, sandboxSetup: setup } : rest;
    }
    default:
      return turn;
  }
}

export interface StreamFold {
  turns: SpotlightTurn[];
  // The conversation the event names, when it names one.
  conversationId?: number;
  // The turn is over: the tracker ends and running and busy clear.
  ends: boolean;
  // A turn finished as completed (the welcome counts it).
  completes: boolean;
  // After an `error` event the desktop program is asked to stop this stream.
  stopStream?: string | null;
}

// The turns with the newest one changed; none, no change.
export function onLast(turns: readonly SpotlightTurn[], change: (turn: SpotlightTurn) => SpotlightTurn): SpotlightTurn[] {
  if (turns.length === 0) return [...turns];
  return [...turns.slice(0, -1), change(turns[turns.length - 1])];
}

// One accepted stream event applied to the conversation. Changes to a turn
// go to the newest one; without a turn they are skipped and the event's
// other effects still hold.
export function foldSpotlightStream(turns: readonly SpotlightTurn[], event: ChatStreamEvent, now: number): StreamFold {
  const quiet = { ends: false, completes: false };
  switch (event.kind) {
    case 'user_message':
      return {
        ...quiet,
        conversationId: event.conversation_id,
        turns: onLast(turns, (turn) => ({ ...turn, userId: event.message_id, conversationId: event.conversation_id })),
      };
    case 'done': {
      const status = event.status ?? 'completed';
      return {
        ends: true,
        completes: status === 'completed',
        conversationId: event.conversation_id,
        turns: onLast(turns, (turn) => {
          const { reconnecting: _gone, ...rest } = turn;
          return {
            ...rest,
            answer: event.full_text,
            timing: timingOf(turn, event.elapsed_ms, status, now),
            done: true,
            messageId: event.message_id,
            conversationId: event.conversation_id,
            toolEvents: closedToolEvents(turn.toolEvents),
            reasoning: status === 'stopped' ? interruptedReasoning(turn.reasoning) : turn.reasoning,
          };
        }),
      };
    }
    case 'turn_failed': {
      const failure = { type: 'turn_failure', version: 1, message: event.message } as const;
      return {
        ends: true,
        completes: false,
        turns: onLast(turns, (turn) => ({
          ...breakOffTurn(turn, event.message, false, event.cause),
          messageId: event.message_id,
          answer: shownContent(event.full_text, failure),
          timing: timingOf(turn, event.elapsed_ms, 'failed', now),
        })),
      };
    }
    case 'error':
      return {
        ends: true,
        completes: false,
        stopStream: event.stream_id ?? null,
        turns: onLast(turns, (turn) => breakOffTurn(turn, event.message)),
      };
    default:
      return { ...quiet, turns: onLast(turns, (turn) => foldTurnEvent(turn, event)) };
  }
}

export function storedAttachmentList(text: string | null): Attachment[] {
  if (typeof text !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(asAttachment).filter((item): item is Attachment => item !== null);
  } catch {
    return [];
  }
}

export function storedToolEvents(toolCallsText: string | null): SpotlightToolEvent[] {
  return storedToolRecords(toolCallsText).map((record) => {
    const name = record.name as string;
    return {
      name,
      pending: false,
      args: record.arguments,
      result: record.result_summary !== undefined ? record.result_summary : record.summary,
      label: toolEventLabel(name, record.arguments),
    };
  });
}

// Stored messages, oldest first, as turns: a question opens a turn, the
// answer after it fills that turn; an answer without a question is skipped.
export function turnsFromMessages(messages: readonly ChatMessage[], now: number): SpotlightTurn[] {
  const turns: SpotlightTurn[] = [];
  let question: ChatMessage | null = null;
  for (const message of messages) {
    if (message.role === 'user') {
      question = message;
      turns.push({
        ...newTurn(message.content, storedAttachmentList(message.attachments), message.created_at * 1000, `${now}-${message.id}`),
        userId: message.id,
        conversationId: message.conversation_id,
        done: true,
      });
      continue;
    }
    if (message.role !== 'assistant' || turns.length === 0) continue;
    const failure = failureRecord(message.tool_calls);
    const timing = storedTurnTiming(message, question);
    const last = turns[turns.length - 1];
    const sandboxSetup = storedSandboxSetup(storedToolRecords(message.tool_calls));
    turns[turns.length - 1] = {
      ...last,
      ...(sandboxSetup?.phase === 'failed' ? { sandboxSetup } : {}),
      messageId: message.id,
      answer: shownContent(message.content, failure),
      responseFormat: storedResponseFormat(message.tool_calls),
      reasoning: storedReasoning(message.tool_calls),
      ...(timing ? { timing } : {}),
      err: failure ? failure.message : null,
      ...(failureCause(failure) !== undefined ? { errCause: failureCause(failure) } : {}),
      toolEvents: storedToolEvents(message.tool_calls),
    };
  }
  return turns;
}

// After older messages were put in front and everything rebuilt: the turns
// on screen stay as they are (their visuals keep their scope), and turns
// that are not stored yet stay at the end.
export function keepShownTurns(rebuilt: readonly SpotlightTurn[], shown: readonly SpotlightTurn[]): SpotlightTurn[] {
  const byUser = new Map<number, SpotlightTurn>();
  for (const turn of shown) if (turn.userId !== undefined) byUser.set(turn.userId, turn);
  const stored = new Set<number>();
  const merged = rebuilt.map((turn) => {
    if (turn.userId === undefined) return turn;
    stored.add(turn.userId);
    return byUser.get(turn.userId) ?? turn;
  });
  const unstored = shown.filter((turn) => turn.userId === undefined || !stored.has(turn.userId));
  return [...merged, ...unstored];
}
