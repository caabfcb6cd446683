import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { AccountStatus } from '../services/records';
import { createServices } from '../services/services';
import { deferred, FakeShell, settle, type Deferred } from '../test/fakeShell';
import { AccountStatusReader, readinessOf, useSpotlightAccount, type RetryTimers } from './useSpotlightAccount';

function status(authenticated: boolean, emailVerified?: boolean): AccountStatus {
  return {
    configured: true,
    backend_url: 'https://accounts.test',
    authenticated,
    user: emailVerified === undefined ? null : { email: 'ada@example.com', email_verified: emailVerified },
    balance: null,
  };
}

// Time moves only when the test says.
class FakeTimers implements RetryTimers {
  now = 0;
  private next = 1;
  readonly pending = new Map<number, { at: number; callback: () => void }>();

  setTimeout(callback: () => void, ms: number): unknown {
    const handle = this.next++;
    this.pending.set(handle, { at: this.now + ms, callback });
    return handle;
  }

  clearTimeout(handle: unknown): void {
    this.pending.delete(handle as number);
  }

  advance(ms: number): void {
    this.now += ms;
    for (const [handle, timer] of [...this.pending]) {
      if (timer.at <= this.now) {
        this.pending.delete(handle);
        timer.callback();
      }
    }
  }
}

function reader() {
  const asks: Array<Deferred<AccountStatus>> = [];
  const ask = vi.fn(() => {
    const answer = deferred<AccountStatus>();
    asks.push(answer);
    return answer.promise;
  });
  const seen: Array<[boolean, boolean, boolean]> = [];
  const timers = new FakeTimers();
  const subject = new AccountStatusReader(ask, (r, first) => seen.push([r.authenticated, r.ready, first]), timers);
  return { asks, ask, seen, timers, subject };
}

describe('readinessOf', () => {
  it.each([
    [status(false), false, false],
    [status(true), true, false],
    [status(true, false), true, false],
    [status(true, true), true, true],
    [{ ...status(false, true) }, false, false],
  ])('%j → authenticated %s, ready %s', (record, authenticated, ready) => {
    expect(readinessOf(record)).toEqual({ authenticated, ready });
  });
});

describe('AccountStatusReader', () => {
  it('uses only the answer to the latest request and marks the first success', async () => {
    const { asks, seen, subject } = reader();
    subject.request();
    subject.request();
    asks[1].resolve(status(true, true));
    await settle();
    asks[0].resolve(status(false));
    await settle();
    expect(seen).toEqual([[true, true, true]]);

    subject.request();
    asks[2].resolve(status(true, false));
    await settle();
    expect(seen).toEqual([
      [true, true, true],
      [true, false, false],
    ]);
  });

  it('asks again 5 s after a failure, keeping one retry at most', async () => {
    const { asks, ask, seen, timers, subject } = reader();
    subject.request();
    asks[0].reject(new Error('offline'));
    await settle();
    timers.advance(4_999);
    expect(ask).toHaveBeenCalledTimes(1);
    timers.advance(1);
    expect(ask).toHaveBeenCalledTimes(2);

    // A request of its own cancels the waiting retry.
    asks[1].reject(new Error('offline'));
    await settle();
    subject.request();
    expect(timers.pending.size).toBe(0);
    asks[2].resolve(status(true, true));
    await settle();
    timers.advance(10_000);
    expect(ask).toHaveBeenCalledTimes(3);
    expect(seen).toEqual([[true, true, true]]);
  });

  it('drops answers and retries after it stops', async () => {
    const { asks, seen, timers, subject } = reader();
    subject.request();
    subject.request();
    asks[0].reject(new Error('late'));
    subject.stop();
    asks[1].reject(new Error('offline'));
    await settle();
    expect(timers.pending.size).toBe(0);
    expect(seen).toEqual([]);
  });
});

describe('useSpotlightAccount', () => {
  it('asks again when the window gains focus and on an account change', async () => {
    const shell = new FakeShell('spotlight').install();
    let answer = status(false);
    shell.answer('account_status', () => Promise.resolve(answer));
    const first = vi.fn();
    const services = createServices(true);
    const { result } = renderHook(() => useSpotlightAccount(services, first));
    await waitFor(() => expect(first).toHaveBeenCalledWith(false));
    const asked = () => shell.invocations.filter((call) => call.command === 'account_status').length;
    const before = asked();

    answer = status(true, true);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await waitFor(() => expect(result.current.ready).toBe(true));
    act(() => {
      window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
    });
    expect(asked()).toBe(before + 2);
    expect(first).toHaveBeenCalledTimes(1);
  });
});
