// Whether the spotlight's user may ask: signed in with a verified e-mail
// address. Asked on mount, on focus and on every account change, and retried
// until an answer comes, since until then every send opens the account dialog.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { AccountStatus } from '../services/records';
import type { Services } from '../services/services';

export const kAccountRetryMs = 5_000;

export interface AccountReadiness {
  authenticated: boolean;
  ready: boolean;
}

export interface RetryTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const windowTimers: RetryTimers = {
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

export function readinessOf(status: AccountStatus): AccountReadiness {
  const authenticated = status.authenticated === true;
  return { authenticated, ready: authenticated && status.user?.email_verified === true };
}

// Numbers every request and uses only the answer to the latest; a failure
// of the latest asks again after a pause, with one retry pending at most.
export class AccountStatusReader {
  private latest = 0;
  private retry: unknown = null;
  private stopped = false;
  private seenSuccess = false;

  constructor(
    private readonly ask: () => Promise<AccountStatus>,
    private readonly onReadiness: (readiness: AccountReadiness, first: boolean) => void,
    private readonly timers: RetryTimers = windowTimers,
  ) {}

  request(): void {
    if (this.stopped) return;
    this.cancelRetry();
    const number = ++this.latest;
    let answer: Promise<AccountStatus>;
    try {
      answer = this.ask();
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (status) => {
        if (this.stopped || number !== this.latest) return;
        const first = !this.seenSuccess;
        this.seenSuccess = true;
        this.onReadiness(readinessOf(status), first);
      },
      () => {
        if (this.stopped || number !== this.latest) return;
        this.cancelRetry();
        this.retry = this.timers.setTimeout(() => {
          this.retry = null;
          this.request();
        }, kAccountRetryMs);
      },
    );
  }

  stop(): void {
    this.stopped = true;
    this.cancelRetry();
  }

  private cancelRetry(): void {
    if (this.retry !== null) this.timers.clearTimeout(this.retry);
    this.retry = null;
  }
}

export interface SpotlightAccount extends AccountReadiness {
  // A sign-in completed in the account dialog.
  signedIn(): void;
}

export function useSpotlightAccount(
  services: Services,
  onFirstStatus: (ready: boolean) => void,
  timers: RetryTimers = windowTimers,
): SpotlightAccount {
  const [readiness, setReadiness] = useState<AccountReadiness>({ authenticated: false, ready: false });
  const firstStatus = useRef(onFirstStatus);
  firstStatus.current = onFirstStatus;

  useEffect(() => {
    const reader = new AccountStatusReader(
      () => services.accountStatus(),
      (next, first) => {
        setReadiness(next);
        if (first) firstStatus.current(next.ready);
      },
      timers,
    );
    reader.request();
    const ask = () => reader.request();
    window.addEventListener('focus', ask);
    const stopChanges = services.onManagedAccountChange(ask);
    return () => {
      reader.stop();
      window.removeEventListener('focus', ask);
      stopChanges();
    };
  }, [services, timers]);

  const signedIn = useCallback(() => setReadiness({ authenticated: true, ready: true }), []);
  return { ...readiness, signedIn };
}
