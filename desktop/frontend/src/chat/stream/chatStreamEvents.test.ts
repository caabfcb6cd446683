import { describe, expect, it, vi } from 'vitest';
import { FakeShell, settle } from '../../test/fakeShell';
import {
  acceptChatStreamEvent,
  checkChatStreamPayload,
  followChatStream,
  kChatStreamEvent,
  type ChatStreamKind,
} from './chatStreamEvents';

const kValid: Record<ChatStreamKind, Record<string, unknown>> = {
  response_format: { version: 2 },
  user_message: { conversation_id: 7, message_id: 12 },
  connection: { reconnecting: true, attempt: 3, max_attempts: 3 },
  service_wait: { waiting: true },
  text_delta: { delta: '' },
  reasoning: { summary: { id: 'r1', text: 'thinking', phase: 'in_progress', elapsed_ms: 0 } },
  tool_call_pending: { name: 'read_file' },
  tool_call_args_delta: { name: 'read_file', delta: '{"pa', total_bytes: 0 },
  tool_call_start: { name: 'read_file', arguments: null },
  tool_call_result: { name: 'read_file', summary: null },
  web_search_event: { phase: 'in_progress', action: null },
  plan: { steps: [{ step: 'look', status: 'pending' }, { step: 'answer', status: 'completed' }] },
  image_loaded: { path: '/tmp/a.png' },
  browser_preview_requested: { session_id: 's', tab_id: 't' },
  browser_snapshot: { data_url: 'data:image/png;base64,', provider: 'chrome', tab_id: 't' },
  done: { full_text: 'hi', message_id: 2, conversation_id: 1 },
  turn_failed: { message: 'request_failed', full_text: '', message_id: 2, conversation_id: 1, elapsed_ms: 5.5 },
  error: { message: 'boom' },
  sandbox_setup: { phase: 'started' },
};

const kMaxSafe = Number.MAX_SAFE_INTEGER;

interface Case {
  name: string;
  payload: unknown;
  valid: boolean;
}

function of(kind: ChatStreamKind, change: Record<string, unknown> = {}, drop: string[] = []): Record<string, unknown> {
  const payload: Record<string, unknown> = { kind, ...kValid[kind], ...change };
  for (const key of drop) delete payload[key];
  return payload;
}

const kCases: Case[] = [
  ...(Object.keys(kValid) as ChatStreamKind[]).map((kind) => ({ name: `valid ${kind}`, payload: of(kind), valid: true })),
  { name: 'valid with a stream id', payload: { ...of('text_delta'), stream_id: 'abc' }, valid: true },
  { name: 'non-string stream id', payload: { ...of('text_delta'), stream_id: 5 }, valid: false },
  { name: 'null stream id', payload: { ...of('text_delta'), stream_id: null }, valid: false },
  { name: 'array', payload: [of('text_delta')], valid: false },
  { name: 'null payload', payload: null, valid: false },
  { name: 'string payload', payload: 'text_delta', valid: false },
  { name: 'unknown kind', payload: { kind: 'text', delta: 'x' }, valid: false },
  { name: 'inherited kind name', payload: { kind: 'toString' }, valid: false },
  { name: 'missing kind', payload: { delta: 'x' }, valid: false },
  { name: 'response_format version 1', payload: of('response_format', { version: 1 }), valid: false },
  { name: 'response_format version "2"', payload: of('response_format', { version: '2' }), valid: false },
  { name: 'user_message id 0', payload: of('user_message', { message_id: 0 }), valid: false },
  { name: 'user_message id 1.5', payload: of('user_message', { conversation_id: 1.5 }), valid: false },
  { name: 'user_message id 2^53-1', payload: of('user_message', { message_id: kMaxSafe }), valid: true },
  { name: 'user_message id 2^53', payload: of('user_message', { message_id: kMaxSafe + 1 }), valid: false },
  { name: 'connection attempt 4 of 3', payload: of('connection', { attempt: 4, max_attempts: 3 }), valid: false },
  { name: 'connection reconnecting "true"', payload: of('connection', { reconnecting: 'true' }), valid: false },
  { name: 'connection attempt 0', payload: of('connection', { attempt: 0 }), valid: false },
  { name: 'text_delta delta number', payload: of('text_delta', { delta: 1 }), valid: false },
  {
    name: 'reasoning phase unknown',
    payload: of('reasoning', { summary: { id: 'r', text: '', phase: 'done', elapsed_ms: 1 } }),
    valid: false,
  },
  {
    name: 'reasoning negative elapsed',
    payload: of('reasoning', { summary: { id: 'r', text: '', phase: 'completed', elapsed_ms: -1 } }),
    valid: false,
  },
  { name: 'reasoning summary array', payload: of('reasoning', { summary: [] }), valid: false },
  { name: 'args_delta total_bytes -1', payload: of('tool_call_args_delta', { total_bytes: -1 }), valid: false },
  { name: 'args_delta total_bytes 1.5', payload: of('tool_call_args_delta', { total_bytes: 1.5 }), valid: false },
  { name: 'tool_call_start without arguments', payload: of('tool_call_start', {}, ['arguments']), valid: false },
  { name: 'tool_call_result without summary', payload: of('tool_call_result', {}, ['summary']), valid: false },
  { name: 'web_search_event without action', payload: of('web_search_event', {}, ['action']), valid: false },
  { name: 'plan steps object', payload: of('plan', { steps: {} }), valid: false },
  { name: 'plan step bad status', payload: of('plan', { steps: [{ step: 'a', status: 'failed' }] }), valid: false },
  { name: 'plan step not object', payload: of('plan', { steps: ['a'] }), valid: false },
  { name: 'plan with no steps', payload: of('plan', { steps: [] }), valid: true },
  { name: 'browser_snapshot without provider', payload: of('browser_snapshot', {}, ['provider']), valid: false },
  { name: 'done status "aborted"', payload: of('done', { status: 'aborted' }), valid: false },
  { name: 'done status "stopped"', payload: of('done', { status: 'stopped', elapsed_ms: 10 }), valid: true },
  { name: 'done status null', payload: of('done', { status: null }), valid: false },
  { name: 'done elapsed Infinity', payload: of('done', { elapsed_ms: Infinity }), valid: false },
  { name: 'done elapsed NaN', payload: of('done', { elapsed_ms: NaN }), valid: false },
  { name: 'done elapsed null', payload: of('done', { elapsed_ms: null }), valid: false },
  { name: 'turn_failed without full_text', payload: of('turn_failed', {}, ['full_text']), valid: false },
  { name: 'error message missing', payload: of('error', {}, ['message']), valid: false },
];

describe('acceptChatStreamEvent', () => {
  it.each(kCases)('$name', ({ payload, valid }) => {
    expect(acceptChatStreamEvent(payload)).toBe(valid ? payload : null);
  });
});

describe('checkChatStreamPayload', () => {
  it('substitutes an error event, keeping only a string stream id, and warns with the shape', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cases: Array<{ payload: unknown; event: unknown; described: unknown }> = [
      {
        payload: { kind: 'connection', stream_id: 's1', reconnecting: true, attempt: 4, max_attempts: 3 },
        event: { kind: 'error', message: 'invalid_response_event', stream_id: 's1' },
        described: {
          kind: 'connection',
          keys: ['kind', 'stream_id', 'reconnecting', 'attempt', 'max_attempts'],
          types: { kind: 'string', stream_id: 'string', reconnecting: 'boolean', attempt: 'number', max_attempts: 'number' },
        },
      },
      {
        payload: { kind: 'text_delta', stream_id: 9, delta: [] },
        event: { kind: 'error', message: 'invalid_response_event' },
        described: {
          kind: 'text_delta',
          keys: ['kind', 'stream_id', 'delta'],
          types: { kind: 'string', stream_id: 'number', delta: 'array' },
        },
      },
    ];
    for (const { payload, event, described } of cases) {
      warn.mockClear();
      expect(checkChatStreamPayload(payload)).toEqual(event);
      expect(warn).toHaveBeenCalledExactlyOnceWith('Tarvo invalid chat event', described);
    }
    const valid = of('done');
    warn.mockClear();
    expect(checkChatStreamPayload(valid)).toBe(valid);
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('followChatStream', () => {
  it('listens on this window only and hands on checked events', async () => {
    const shell = new FakeShell('spotlight').install();
    const listen = vi.spyOn(shell, 'listen');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const handler = vi.fn();
    const end = followChatStream(handler);
    await settle();
    expect(listen).toHaveBeenCalledWith(kChatStreamEvent, expect.any(Function), { target: 'spotlight' });
    shell.deliver(kChatStreamEvent, { kind: 'text_delta', delta: 'a', stream_id: 's' });
    shell.deliver(kChatStreamEvent, { kind: 'done', stream_id: 's' });
    end();
    shell.deliver(kChatStreamEvent, { kind: 'text_delta', delta: 'late' });
    expect(handler.mock.calls.map(([event]) => event)).toEqual([
      { kind: 'text_delta', delta: 'a', stream_id: 's' },
      { kind: 'error', message: 'invalid_response_event', stream_id: 's' },
    ]);
  });
});
