import { describe, expect, it } from 'vitest';
import type { ChatStreamEvent } from './chatStreamEvents';
import { closeFailedTurn, emptyLiveTurn, foldLiveTurn, type LiveTurn } from './liveTurn';

function fold(events: ChatStreamEvent[], start: LiveTurn | null = emptyLiveTurn()): LiveTurn | null {
  return events.reduce<LiveTurn | null>((turn, event) => foldLiveTurn(turn, event), start);
}

const pending = (name: string): ChatStreamEvent => ({ kind: 'tool_call_pending', name });
const start = (name: string, args: unknown): ChatStreamEvent => ({ kind: 'tool_call_start', name, arguments: args });
const result = (name: string, summary: unknown): ChatStreamEvent => ({ kind: 'tool_call_result', name, summary });
const reasoning = (id: string, text: string, phase: 'in_progress' | 'completed' = 'in_progress'): ChatStreamEvent => ({
  kind: 'reasoning',
  summary: { id, text, phase, elapsed_ms: 10 },
});

describe('foldLiveTurn: tool calls', () => {
  it.each<[string, ChatStreamEvent[], unknown[]]>([
    [
      'parallel calls of one tool: the first result completes the newer one',
      [pending('search_fts'), pending('search_fts'), result('search_fts', { hits: 2 })],
      [
        { name: 'search_fts', pending: true, bytes: 0 },
        { name: 'search_fts', pending: false, bytes: 0, summary: { hits: 2 } },
      ],
    ],
    ['a result with no pending entry changes nothing', [result('read_file', { ok: true })], []],
    [
      'a result only completes a pending call of its own name',
      [pending('read_file'), result('search_fts', { ok: true })],
      [{ name: 'read_file', pending: true, bytes: 0 }],
    ],
    [
      'argument bytes go to the newest pending call of that name, not its text',
      [
        pending('apply_patch'),
        { kind: 'tool_call_args_delta', name: 'apply_patch', delta: '{"pa', total_bytes: 4 },
        { kind: 'tool_call_args_delta', name: 'apply_patch', delta: 'th"', total_bytes: 7 },
      ],
      [{ name: 'apply_patch', pending: true, bytes: 7 }],
    ],
    [
      'a start fills the pending call; without one it adds a pending call',
      [pending('read_file'), start('read_file', { path: '/a' }), start('list_dir', { path: '/b' })],
      [
        { name: 'read_file', pending: true, bytes: 0, arguments: { path: '/a' } },
        { name: 'list_dir', pending: true, arguments: { path: '/b' } },
      ],
    ],
    [
      'a pending announcement after its own start adds no second call',
      [start('read_file', {}), pending('read_file')],
      [{ name: 'read_file', pending: true, arguments: {} }],
    ],
  ])('%s', (_case, events, calls) => {
    expect(fold(events)?.toolCalls).toEqual(calls);
  });
});

describe('foldLiveTurn: web search', () => {
  it.each<[string, unknown, Record<string, unknown>]>([
    ['completed', { query: 'tarvo' }, { query: 'tarvo', status: 'completed', ok: true }],
    ['failed', { query: 'tarvo' }, { query: 'tarvo', status: 'failed', ok: false, error_code: 'request_failed' }],
    ['searching', ['not', 'an', 'object'], { status: 'searching', outcome: 'unconfirmed' }],
  ])('phase %s appends a finished web_search call', (phase, action, summary) => {
    const turn = fold([
      { kind: 'web_search_event', phase: 'in_progress', action: {} },
      { kind: 'web_search_event', phase, action },
    ]);
    expect(turn?.webSearchActive).toBe(false);
    expect(turn?.toolCalls).toEqual([{ name: 'web_search', pending: false, summary }]);
  });

  it('marks the search active while in progress, with no call yet', () => {
    const turn = fold([{ kind: 'web_search_event', phase: 'in_progress', action: { query: 'x' } }]);
    expect(turn).toMatchObject({ webSearchActive: true, toolCalls: [] });
  });
});

describe('foldLiveTurn: text, reasoning and state', () => {
  it('keeps reasoning in order of first arrival and leaves an unchanged item alone', () => {
    const first = fold([reasoning('a', 'one'), reasoning('b', 'two'), reasoning('a', 'one, more', 'completed')]);
    expect(first?.reasoning.map((item) => [item.id, item.text, item.phase])).toEqual([
      ['a', 'one, more', 'completed'],
      ['b', 'two', 'in_progress'],
    ]);
    expect(foldLiveTurn(first, reasoning('b', 'two'))).toBe(first);
  });

  it('creates a turn for content events but not for events that need one', () => {
    expect(fold([{ kind: 'text_delta', delta: 'Hel' }, { kind: 'text_delta', delta: 'lo' }], null)?.text).toBe('Hello');
    expect(fold([result('x', {})], null)).toBeNull();
    expect(fold([{ kind: 'tool_call_args_delta', name: 'x', delta: '', total_bytes: 1 }], null)).toBeNull();
    expect(fold([{ kind: 'image_loaded', path: '/tmp/a.png' }], null)).toBeNull();
  });

  it('tracks reconnection and the response format', () => {
    const reconnecting = fold([
      { kind: 'response_format', version: 2 },
      { kind: 'connection', reconnecting: true, attempt: 2, max_attempts: 3 },
    ]);
    expect(reconnecting).toMatchObject({ responseFormat: 'structured-v2', reconnecting: { attempt: 2, max_attempts: 3 } });
    const back = foldLiveTurn(reconnecting, { kind: 'connection', reconnecting: false, attempt: 2, max_attempts: 3 });
    expect(back && 'reconnecting' in back).toBe(false);
  });

  it('tracks a wait for the service, even before anything else arrived', () => {
    const waiting = fold([{ kind: 'service_wait', waiting: true }], null);
    expect(waiting).toMatchObject({ waitingForService: true });
    const over = foldLiveTurn(waiting, { kind: 'service_wait', waiting: false });
    expect(over && 'waitingForService' in over).toBe(false);
  });
});

describe('closeFailedTurn', () => {
  it('leaves nothing running and marks unreported calls unconfirmed', () => {
    const turn = fold([
      { kind: 'web_search_event', phase: 'in_progress', action: {} },
      pending('read_file'),
      result('read_file', { ok: true }),
      pending('apply_patch'),
      reasoning('r1', 'thinking'),
      reasoning('r2', 'done', 'completed'),
    ]);
    const closed = closeFailedTurn(turn);
    expect(closed.failed).toBe(true);
    expect(closed.webSearchActive).toBe(false);
    expect(closed.toolCalls).toEqual([
      { name: 'read_file', pending: false, bytes: 0, summary: { ok: true } },
      { name: 'apply_patch', pending: false, bytes: 0, summary: { outcome: 'unconfirmed', error_code: 'turn_interrupted' } },
    ]);
    expect(closed.reasoning.map((item) => item.phase)).toEqual(['interrupted', 'completed']);
  });

  it('shows a failed empty turn when the turn failed before any event', () => {
    expect(closeFailedTurn(null)).toMatchObject({ text: '', failed: true, toolCalls: [] });
  });
});
