import { describe, expect, it, vi } from 'vitest';
import { deferred, settle } from '../test/fakeShell';
import { PendingSaveRegistry } from './pendingSaves';

describe('PendingSaveRegistry', () => {
  it('completes only once every registered flush has completed', async () => {
    const registry = new PendingSaveRegistry();
    const first = deferred<void>();
    const second = deferred<void>();
    registry.register(() => first.promise);
    registry.register(() => second.promise);
    const done = vi.fn();
    void registry.flushAll().then(done);
    first.resolve();
    await settle();
    expect(done).not.toHaveBeenCalled();
    second.resolve();
    await settle();
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('fails as soon as one flush fails, after starting all of them', async () => {
    const registry = new PendingSaveRegistry();
    const slow = deferred<void>();
    const started = vi.fn(() => slow.promise);
    registry.register(() => {
      throw new Error('UI state too large');
    });
    registry.register(started);
    await expect(registry.flushAll()).rejects.toThrow('UI state too large');
    expect(started).toHaveBeenCalledTimes(1);
  });

  it('forgets one registration per unregister, even of the same flush', async () => {
    const registry = new PendingSaveRegistry();
    const flush = vi.fn(() => Promise.resolve());
    const unregisterFirst = registry.register(flush);
    const unregisterSecond = registry.register(flush);
    unregisterFirst();
    unregisterFirst();
    await registry.flushAll();
    expect(flush).toHaveBeenCalledTimes(1);
    unregisterSecond();
    await expect(registry.flushAll()).resolves.toBeUndefined();
    expect(flush).toHaveBeenCalledTimes(1);
  });
});
