import { describe, expect, it, vi } from 'vitest';
import { deferred, settle } from '../../test/fakeShell';
import { StreamTracker } from './streamTracker';

describe('StreamTracker.accepts', () => {
  it('takes events of the latest stream, or untagged ones, only while open', () => {
    const tracker = new StreamTracker();
    expect(tracker.accepts({})).toBe(false);
    const older = tracker.begin();
    const latest = tracker.begin();
    expect(latest).not.toBe(older);
    const cases = [
      { event: {}, accepted: true },
      { event: { stream_id: latest }, accepted: true },
      { event: { stream_id: older }, accepted: false },
    ];
    for (const { event, accepted } of cases) expect(tracker.accepts(event)).toBe(accepted);
    tracker.end();
    for (const { event } of cases) expect(tracker.accepts(event)).toBe(false);
    expect(tracker.id).toBe(latest);
    expect(tracker.current(latest)).toBe(true);
    expect(tracker.current(older)).toBe(false);
  });

  it('makes time-based ids where the page has no random UUID', () => {
    vi.stubGlobal('crypto', {});
    try {
      vi.spyOn(Date, 'now').mockReturnValue(1700000000000);
      const tracker = new StreamTracker();
      // The counter starts at 1: no earlier id in this page load needed it.
      expect([tracker.begin(), tracker.begin()]).toEqual(['chat-1700000000000-1', 'chat-1700000000000-2']);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('StreamTracker.track', () => {
  it('keeps the latest settlement until it settles, and passes the promise on unchanged', async () => {
    const tracker = new StreamTracker();
    const first = deferred<number>();
    const second = deferred<number>();
    expect(tracker.track(first.promise)).toBe(first.promise);
    tracker.track(second.promise);
    first.resolve(1);
    await settle();
    expect(tracker.pending).not.toBeNull();
    second.reject('refused');
    await expect(second.promise).rejects.toBe('refused');
    await settle();
    expect(tracker.pending).toBeNull();
  });
});

describe('StreamTracker.interrupt', () => {
  it('stops the current stream, closes the tracker and waits for the command', async () => {
    const tracker = new StreamTracker();
    const id = tracker.begin();
    const send = deferred<string>();
    tracker.track(send.promise);
    const stop = vi.fn(() => Promise.resolve());
    let finished = false;
    const interrupted = tracker.interrupt(stop).then(() => (finished = true));
    await settle();
    expect(stop).toHaveBeenCalledWith(id);
    expect(tracker.open).toBe(false);
    expect(tracker.id).toBeNull();
    expect(finished).toBe(false);
    send.reject('stopped');
    await interrupted;
    expect(finished).toBe(true);
  });

  it.each([
    ['rejects', () => Promise.reject('stop refused')],
    ['throws', () => {
      throw 'stop refused';
    }],
  ])('hands on a stop that %s and keeps following the running turn', async (_case, stop) => {
    const tracker = new StreamTracker();
    const id = tracker.begin();
    // The turn goes on: waiting for its command would never end.
    tracker.track(new Promise(() => {}));
    await expect(tracker.interrupt(stop)).rejects.toBe('stop refused');
    expect(tracker.open).toBe(true);
    expect(tracker.id).toBe(id);
    expect(tracker.accepts({ stream_id: id })).toBe(true);
  });

  it('leaves a turn begun during the stop alone', async () => {
    const tracker = new StreamTracker();
    tracker.begin();
    tracker.track(Promise.resolve());
    const stopped = deferred<void>();
    const interrupted = tracker.interrupt(() => stopped.promise);
    const next = tracker.begin();
    stopped.resolve();
    await interrupted;
    expect(tracker.id).toBe(next);
    expect(tracker.accepts({ stream_id: next })).toBe(true);
  });

  it('does nothing when no command is pending', async () => {
    const tracker = new StreamTracker();
    tracker.begin();
    const stop = vi.fn();
    await tracker.interrupt(stop);
    expect(stop).not.toHaveBeenCalled();
    expect(tracker.open).toBe(true);
  });
});
