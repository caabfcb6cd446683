import { describe, expect, it } from 'vitest';
import type { ChatStreamEvent } from '../chat/stream/chatStreamEvents';
import type { ChatMessage } from '../chat/history/conversationHistoryStore';
import {
  foldSpotlightStream,
  keepShownTurns,
  kInterruptedResult,
  newTurn,
  turnsFromMessages,
  type SpotlightTurn,
  type StreamFold,
} from './spotlightTurns';

const kStart = 1_000_000;

// A turn in the middle of its run: an answer begun, one call still waiting
// for its result, reasoning still in progress.
function runningTurn(): SpotlightTurn {
  return {
    ...newTurn('What changed?', [], kStart),
    answer: 'So far',
    toolEvents: [
      { name: 'read_file', pending: false, args: { file_id: 3 }, result: { ok: true } },
      { name: 'shell', pending: true, args: { command: 'ls' } },
    ],
    reasoning: [{ id: 'r1', text: 'Looking', phase: 'in_progress', elapsed_ms: 120 }],
    reconnecting: { attempt: 1, max_attempts: 3 },
  };
}

function fold(events: ChatStreamEvent[], turns: SpotlightTurn[] = [runningTurn()], now = kStart + 2_500): StreamFold {
  let result: StreamFold = { turns, ends: false, completes: false };
  for (const event of events) result = foldSpotlightStream(result.turns, event, now);
  return result;
}

const failureNote = 'Request failed: quota_exceeded\nWork may be incomplete. Completed actions were not rolled back.';

describe('the end of a turn', () => {
  it.each([
    {
      case: 'done without status completes the turn and counts for the welcome',
      event: { kind: 'done', full_text: 'All done.', message_id: 41, conversation_id: 7 } as ChatStreamEvent,
      answer: 'All done.',
      err: null,
      timing: { elapsed_ms: 2_500, status: 'completed' },
      phase: 'in_progress',
      completes: true,
    },
    {
      case: '"stopped" keeps the answer received so far and marks the reasoning interrupted',
      event: { kind: 'done', full_text: 'So far', message_id: 41, conversation_id: 7, status: 'stopped', elapsed_ms: 900 } as ChatStreamEvent,
      answer: 'So far',
      err: null,
      timing: { elapsed_ms: 900, status: 'stopped' },
      phase: 'interrupted',
      completes: false,
    },
    {
      case: 'turn_failed shows the answer without its failure note',
      event: { kind: 'turn_failed', message: 'quota_exceeded', full_text: `Partial\n\n${failureNote}`, message_id: 41, conversation_id: 7 } as ChatStreamEvent,
      answer: 'Partial',
      err: 'quota_exceeded',
      timing: { elapsed_ms: 2_500, status: 'failed' },
      phase: 'interrupted',
      completes: false,
    },
    {
      case: 'an error event keeps the answer and records the failure',
      event: { kind: 'error', message: 'invalid_response_event', stream_id: 's-1' } as ChatStreamEvent,
      answer: 'So far',
      err: 'invalid_response_event',
      timing: undefined,
      phase: 'interrupted',
      completes: false,
    },
  ])('$case', ({ event, answer, err, timing, phase, completes }) => {
    const result = fold([event]);
    const turn = result.turns[0];
    expect(result.ends).toBe(true);
    expect(result.completes).toBe(completes);
    expect(turn.done).toBe(true);
    expect(turn.answer).toBe(answer);
    expect(turn.err).toBe(err);
    expect(turn.timing && { elapsed_ms: turn.timing.elapsed_ms, status: turn.timing.status }).toEqual(timing);
    expect(turn.reasoning[0].phase).toBe(phase);
    // The finished call keeps its result; the waiting one is unconfirmed, never done.
    expect(turn.toolEvents.map((call) => [call.pending, call.result])).toEqual([
      [false, { ok: true }],
      [false, kInterruptedResult],
    ]);
  });

  it('done names the conversation and the stored answer, and ends reconnecting', () => {
    const result = fold([{ kind: 'done', full_text: 'x', message_id: 41, conversation_id: 7 }]);
    expect(result.conversationId).toBe(7);
    expect(result.turns[0]).toMatchObject({ messageId: 41, conversationId: 7 });
    expect(result.turns[0].reconnecting).toBeUndefined();
  });

  it('an elapsed time before the start reads as zero, not negative', () => {
    const result = fold([{ kind: 'done', full_text: 'x', message_id: 1, conversation_id: 1 }], [runningTurn()], kStart - 50);
    expect(result.turns[0].timing?.elapsed_ms).toBe(0);
  });

  it('an error asks to stop its own stream', () => {
    expect(fold([{ kind: 'error', message: 'boom', stream_id: 's-9' }]).stopStream).toBe('s-9');
    expect(fold([{ kind: 'error', message: 'boom' }]).stopStream).toBeNull();
    expect(fold([{ kind: 'text_delta', delta: 'x' }]).stopStream).toBeUndefined();
  });

  it('without a turn the conversation still follows and the run still ends', () => {
    const done = foldSpotlightStream([], { kind: 'done', full_text: 'x', message_id: 2, conversation_id: 9 }, kStart);
    expect(done).toMatchObject({ turns: [], conversationId: 9, ends: true, completes: true });
    const named = foldSpotlightStream([], { kind: 'user_message', conversation_id: 9, message_id: 1 }, kStart);
    expect(named).toMatchObject({ turns: [], conversationId: 9, ends: false });
  });
});

describe('tool events while the turn runs', () => {
  const fresh = () => [newTurn('q', [], kStart)];
  const calls = (events: ChatStreamEvent[]) => fold(events, fresh()).turns[0].toolEvents;

  it('parallel calls of one tool finish oldest first', () => {
    const events = calls([
      { kind: 'tool_call_pending', name: 'shell' },
      { kind: 'tool_call_start', name: 'shell', arguments: { command: 'sleep 5' } },
      { kind: 'tool_call_pending', name: 'shell' },
      { kind: 'tool_call_start', name: 'shell', arguments: { command: 'ls' } },
      { kind: 'tool_call_result', name: 'shell', summary: { exit_code: 0 } },
    ]);
    expect(events.map((call) => [call.label, call.pending, call.result])).toEqual([
      ['shell · sleep 5', false, { exit_code: 0 }],
      ['shell · ls', true, undefined],
    ]);
  });

  it.each([
    [
      'an announcement after an unannounced start is not doubled',
      [{ kind: 'tool_call_start', name: 'shell', arguments: {} }, { kind: 'tool_call_pending', name: 'shell' }],
      [{ name: 'shell', pending: true, args: {}, label: 'shell' }],
    ],
    [
      'argument bytes without an announcement open a pending call',
      [{ kind: 'tool_call_args_delta', name: 'apply_patch', delta: '{"ch', total_bytes: 4 }],
      [{ name: 'apply_patch', pending: true, bytes: 4 }],
    ],
    [
      'a result with nothing pending changes nothing',
      [{ kind: 'tool_call_result', name: 'shell', summary: {} }],
      [],
    ],
    [
      'a web search runs once and finishes with its summary',
      [
        { kind: 'web_search_event', phase: 'in_progress', action: {} },
        { kind: 'web_search_event', phase: 'in_progress', action: {} },
        { kind: 'web_search_event', phase: 'completed', action: { query: 'rust' } },
      ],
      [{ name: 'web_search', pending: false, result: { query: 'rust', status: 'completed', ok: true } }],
    ],
    [
      'a finished web search nobody saw start is still listed',
      [{ kind: 'web_search_event', phase: 'failed', action: null }],
      [{ name: 'web_search', pending: false, result: { status: 'failed', ok: false, error_code: 'request_failed' } }],
    ],
  ] as Array<[string, ChatStreamEvent[], unknown[]]>)('%s', (_case, events, expected) => {
    expect(calls(events)).toEqual(expected);
  });
});

function message(fields: Partial<ChatMessage> & Pick<ChatMessage, 'id' | 'role'>): ChatMessage {
  return { conversation_id: 7, content: '', attachments: null, tool_calls: null, created_at: 100, ...fields };
}

describe('turns from stored messages', () => {
  it('pairs questions with answers and reads the answer records', () => {
    const toolCalls = JSON.stringify([
      { type: 'turn_failure', version: 1, message: 'quota_exceeded' },
      { type: 'response_format', version: 2 },
      { name: 'read_file', arguments: { file_id: 5 }, summary: { ok: true } },
      { type: 'reasoning_summary', version: 1, name: 'not a call', items: [] },
    ]);
    const turns = turnsFromMessages(
      [
        message({ id: 1, role: 'assistant', content: 'orphan answer' }),
        message({ id: 2, role: 'user', content: 'Why?', attachments: '{not json' }),
        message({ id: 3, role: 'assistant', content: `Because\n${failureNote}`, tool_calls: toolCalls, created_at: 104 }),
        message({ id: 4, role: 'user', content: 'And then?', created_at: 200 }),
      ],
      555,
    );
    expect(turns.map((turn) => [turn.userId, turn.question, turn.messageId])).toEqual([
      [2, 'Why?', 3],
      [4, 'And then?', undefined],
    ]);
    expect(turns[0]).toMatchObject({
      visualScope: '555-2',
      conversationId: 7,
      attachments: [],
      answer: 'Because',
      err: 'quota_exceeded',
      responseFormat: 'structured-v2',
      startedAt: 100_000,
      done: true,
      timing: { elapsed_ms: 4_000, status: 'completed', approximate: true },
    });
    expect(turns[0].toolEvents).toEqual([
      { name: 'read_file', pending: false, args: { file_id: 5 }, result: { ok: true }, label: 'read_file · #5' },
    ]);
    expect(turns[1]).toMatchObject({ done: true, answer: '' });
    expect(turns[1].responseFormat).toBeUndefined();
  });

  it('an answer without records reads as legacy and unreadable calls as none', () => {
    const [plain] = turnsFromMessages([message({ id: 1, role: 'user' }), message({ id: 2, role: 'assistant' })], 1);
    const [broken] = turnsFromMessages(
      [message({ id: 1, role: 'user' }), message({ id: 2, role: 'assistant', tool_calls: '[{' })],
      1,
    );
    expect(plain.responseFormat).toBe('legacy');
    expect(broken.toolEvents).toEqual([]);
  });

  it('older turns go in front while shown and unstored turns are kept', () => {
    const shown = turnsFromMessages([message({ id: 10, role: 'user', content: 'shown' })], 1);
    const unstored = newTurn('still sending', [], 2);
    const rebuilt = turnsFromMessages(
      [message({ id: 8, role: 'user', content: 'older' }), message({ id: 10, role: 'user', content: 'shown' })],
      3,
    );
    const merged = keepShownTurns(rebuilt, [...shown, unstored]);
    expect(merged.map((turn) => turn.question)).toEqual(['older', 'shown', 'still sending']);
    // The turn already on screen keeps its scope, so its visuals stay.
    expect(merged[1]).toBe(shown[0]);
  });
});

// The shell sandbox's set-up as the spotlight shows it: while it runs, its
// failure (kept when the turn breaks off, and read back from a stored
// answer), and nothing once it completed.
describe('the shell sandbox set-up in a spotlight turn', () => {
  const failed = { kind: 'sandbox_setup', phase: 'failed', message: 'Cannot establish sandbox account ownership: x' } as const;

  it('follows the set-up while the turn runs and keeps its failure when the turn breaks off', () => {
    const started = fold([{ kind: 'sandbox_setup', phase: 'started' }]).turns[0];
    expect(started.sandboxSetup).toEqual({ phase: 'started' });
    expect(fold([{ kind: 'sandbox_setup', phase: 'completed' }], [started]).turns[0].sandboxSetup).toBeUndefined();
    const broken = fold([failed, { kind: 'error', message: 'request failed' }], [started]).turns[0];
    expect(broken.sandboxSetup).toEqual({ phase: 'failed', message: failed.message });
    const stopped = fold([{ kind: 'error', message: 'request failed' }], [started]).turns[0];
    expect(stopped.sandboxSetup).toBeUndefined();
  });

  it('reads a stored failure back from the answer', () => {
    const toolCalls = JSON.stringify([
      { name: 'shell', arguments: { command: 'ls' }, sandbox_setup: { phase: 'failed', message: failed.message, repair: 'rm -r x' } },
    ]);
    const turns = turnsFromMessages(
      [message({ id: 2, role: 'user', content: 'List it' }), message({ id: 3, role: 'assistant', content: '', tool_calls: toolCalls })],
      1,
    );
    expect(turns[0].sandboxSetup).toEqual({ phase: 'failed', message: failed.message, repair: 'rm -r x' });
  });
});
