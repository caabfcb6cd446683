import { describe, expect, it } from 'vitest';
import { FakeFrameClock } from '../../test/fakeFrameClock';
import type { ChatStreamEvent } from './chatStreamEvents';
import { StreamEventBatcher } from './streamEventBatcher';

type Logged = ChatStreamEvent | 'frame';

function setUp() {
  const clock = new FakeFrameClock();
  const log: Logged[] = [];
  const batcher = new StreamEventBatcher((event) => log.push(event), clock);
  return { clock, log, batcher };
}

const text = (delta: string, stream_id?: string): ChatStreamEvent =>
  stream_id === undefined ? { kind: 'text_delta', delta } : { kind: 'text_delta', delta, stream_id };
const reasoning = (id: string, text: string): ChatStreamEvent => ({
  kind: 'reasoning',
  summary: { id, text, phase: 'in_progress', elapsed_ms: 0 },
});
const args = (name: string, delta: string, total_bytes: number): ChatStreamEvent => ({
  kind: 'tool_call_args_delta',
  name,
  delta,
  total_bytes,
});
const start: ChatStreamEvent = { kind: 'tool_call_start', name: 'read_file', arguments: {} };

interface Case {
  name: string;
  pushes: ChatStreamEvent[];
  // What reaches the view, with 'frame' where the next frame runs.
  expected: Logged[];
}

const kCases: Case[] = [
  {
    name: 'two text deltas in one frame arrive as one',
    pushes: [text('Hel'), text('lo')],
    expected: ['frame', text('Hello')],
  },
  {
    name: 'a tool_call_start between text deltas splits them and keeps the order',
    pushes: [text('a'), start, text('b')],
    expected: [text('a'), start, 'frame', text('b')],
  },
  {
    name: 'a newer reasoning summary with the same id replaces the queued one',
    pushes: [reasoning('r1', 'Th'), reasoning('r1', 'Thinking'), reasoning('r2', 'Next')],
    expected: ['frame', reasoning('r1', 'Thinking'), reasoning('r2', 'Next')],
  },
  {
    name: 'argument deltas of one tool join with the newer byte count',
    pushes: [args('write', '{"a"', 4), args('write', ':1}', 7), args('read', '{}', 2)],
    expected: ['frame', args('write', '{"a":1}', 7), args('read', '{}', 2)],
  },
  {
    name: 'different kinds in the queue stay apart',
    pushes: [text('a'), reasoning('r1', 'x'), text('b')],
    expected: ['frame', text('a'), reasoning('r1', 'x'), text('b')],
  },
  {
    name: 'deltas of different streams stay apart',
    pushes: [text('old', 's1'), text('new', 's2')],
    expected: ['frame', text('old', 's1'), text('new', 's2')],
  },
];

describe('StreamEventBatcher pacing', () => {
  it.each(kCases)('$name', ({ pushes, expected }) => {
    const { clock, log, batcher } = setUp();
    for (const event of pushes) batcher.push(event);
    log.push('frame');
    clock.runFrame();
    expect(log).toEqual(expected);
    expect(clock.pendingFrames).toBe(0);
  });

  it('does not change the events it was given', () => {
    const { clock, batcher } = setUp();
    const first = text('a');
    batcher.push(first);
    batcher.push(text('b'));
    clock.runFrame();
    expect(first).toEqual(text('a'));
  });

  it('keeps at least 32 ms between deliveries and asks for one frame at a time', () => {
    const { clock, log, batcher } = setUp();
    batcher.push(text('a'));
    batcher.push(text('b'));
    expect(clock.pendingFrames).toBe(1);
    clock.runFrame(16);
    expect(log).toEqual([text('ab')]);
    batcher.push(text('c'));
    clock.runFrame(16);
    clock.runFrame(15);
    expect(log).toEqual([text('ab')]);
    batcher.push(text('d'));
    clock.runFrame(1);
    expect(log).toEqual([text('ab'), text('cd')]);
  });
});

describe('StreamEventBatcher on a hidden page', () => {
  it('delivers at once while hidden and flushes when the page becomes hidden', () => {
    const { clock, log, batcher } = setUp();
    batcher.push(text('a'));
    batcher.visibilityChanged();
    expect(log).toEqual([]);
    clock.isHidden = true;
    batcher.visibilityChanged();
    expect(log).toEqual([text('a')]);
    expect(clock.pendingFrames).toBe(0);
    batcher.push(text('b'));
    expect(log).toEqual([text('a'), text('b')]);
    expect(clock.pendingFrames).toBe(0);
  });
});

describe('StreamEventBatcher.dispose', () => {
  it('drops the queue, cancels the frame and ignores later events', () => {
    const { clock, log, batcher } = setUp();
    batcher.push(text('a'));
    batcher.dispose();
    expect(clock.pendingFrames).toBe(0);
    batcher.push(text('b'));
    batcher.push(start);
    batcher.flush();
    clock.runFrame();
    expect(log).toEqual([]);
  });
});
