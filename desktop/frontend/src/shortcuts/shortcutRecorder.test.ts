import { afterEach, describe, expect, it } from 'vitest';
import type { CaptureResult } from '../services/shortcutServices';
import { deferred, settle, type Deferred } from '../test/fakeShell';
import { ShortcutRecorder, type RecorderServices, type RecordingState } from './shortcutRecorder';

const outstanding: Array<Deferred<CaptureResult>> = [];

// The queue is the page's, so a test leaves no call unanswered behind it.
afterEach(async () => {
  outstanding.splice(0).forEach((answer) => answer.resolve({ hotkey: null, reason: 'cancelled' }));
  await settle();
});

// Recording services whose captures answer when the test says so.
function fakeServices() {
  const captures: Array<{ id: string; answer: Deferred<CaptureResult> }> = [];
  const cancelled: string[] = [];
  const readyHandlers = new Set<(payload: unknown) => void>();
  const services: RecorderServices = {
    captureShortcut: (id) => {
      const answer = deferred<CaptureResult>();
      captures.push({ id, answer });
      outstanding.push(answer);
      return answer.promise;
    },
    cancelShortcutCapture: (id) => {
      cancelled.push(id);
      return Promise.reject(new Error('cancel failures are ignored'));
    },
    onShortcutCaptureReady: (handler) => {
      readyHandlers.add(handler);
      return () => readyHandlers.delete(handler);
    },
  };
  const ready = (captureId: string) => [...readyHandlers].forEach((handler) => handler({ captureId }));
  return { services, captures, cancelled, readyHandlers, ready };
}

function recorderOn(services: RecorderServices, ids: string[]) {
  const states: RecordingState[] = [];
  const results: CaptureResult[] = [];
  let next = 0;
  const recorder = new ShortcutRecorder(
    services,
    { onState: (state) => states.push(state), onResult: (result) => results.push(result) },
    () => ids[next++],
  );
  return { recorder, states, results };
}

describe('ShortcutRecorder', () => {
  it('records only once the desktop is ready for its own id, then returns to idle', async () => {
    const shell = fakeServices();
    const { recorder, states, results } = recorderOn(shell.services, ['a']);
    recorder.start();
    await settle();
    expect(shell.captures.map((c) => c.id)).toEqual(['a']);
    shell.ready('other');
    expect(states).toEqual(['preparing']);
    shell.ready('a');
    expect(states).toEqual(['preparing', 'recording']);
    shell.captures[0].answer.resolve({ hotkey: 'Control+KeyK', reason: 'captured' });
    await settle();
    expect(results).toEqual([{ hotkey: 'Control+KeyK', reason: 'captured' }]);
    expect(states.at(-1)).toBe('idle');
    expect(shell.readyHandlers.size).toBe(0);
  });

  it('sends a page-wide queue: a second recording waits for the first call to answer', async () => {
    const shell = fakeServices();
    const first = recorderOn(shell.services, ['one']);
    const second = recorderOn(shell.services, ['two']);
    first.recorder.start();
    await settle();
    first.recorder.cancel();
    second.recorder.start();
    await settle();
    expect(shell.cancelled).toEqual(['one']);
    expect(shell.captures.map((c) => c.id)).toEqual(['one']);
    // The cancelled call's late answer reaches nobody.
    shell.captures[0].answer.resolve({ hotkey: null, reason: 'cancelled' });
    await settle();
    expect(shell.captures.map((c) => c.id)).toEqual(['one', 'two']);
    expect(first.results).toEqual([]);
  });

  it('never sends a recording that stopped being current before its turn', async () => {
    const shell = fakeServices();
    const { recorder, results } = recorderOn(shell.services, ['blocker', 'skipped', 'kept']);
    recorder.start();
    await settle();
    recorder.start();
    recorder.start();
    shell.captures[0].answer.resolve({ hotkey: null, reason: 'cancelled' });
    await settle();
    await settle();
    expect(shell.captures.map((c) => c.id)).toEqual(['blocker', 'kept']);
    expect(shell.cancelled).toEqual(['blocker', 'skipped']);
    shell.captures[1].answer.resolve({ hotkey: 'Alt+KeyJ', reason: 'captured' });
    await settle();
    expect(results).toEqual([{ hotkey: 'Alt+KeyJ', reason: 'captured' }]);
  });

  it('turns a failed capture into "unavailable" with the failure text', async () => {
    const shell = fakeServices();
    const { recorder, results } = recorderOn(shell.services, ['x']);
    recorder.start();
    await settle();
    shell.captures[0].answer.reject('Shortcut recording is already active');
    await settle();
    expect(results).toEqual([{ hotkey: null, reason: 'unavailable', message: 'Shortcut recording is already active' }]);
  });

  it('ignores answers after it was closed', async () => {
    const shell = fakeServices();
    const { recorder, results, states } = recorderOn(shell.services, ['x']);
    recorder.start();
    await settle();
    recorder.close();
    shell.captures[0].answer.resolve({ hotkey: 'Control+KeyK', reason: 'captured' });
    await settle();
    recorder.start();
    await settle();
    expect(results).toEqual([]);
    expect(shell.cancelled).toEqual(['x']);
    expect(shell.captures).toHaveLength(1);
    expect(states).toEqual(['preparing', 'idle']);
  });
});
