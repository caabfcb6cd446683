// Whether the first-run welcome opens over the spotlight, the stored value
// that remembers it was finished or put aside, and the step it was left on,
// kept across restarts so that "Tutorial" goes back to it.

import { useCallback, useRef, useState } from 'react';
import { isTopic, type StepId } from '../welcome/welcomeSteps';

export const kWelcomeKey = 'tarvo.welcome.v1';
export const kWelcomeStepKey = 'tarvo.welcome.step.v1';
const kOtherSteps: readonly string[] = ['summon', 'workspace', 'account', 'permissions', 'chat'];
export const kWelcomeComplete = 'complete';
export const kWelcomeDismissed = 'dismissed';

type StorageGetter = () => Pick<Storage, 'getItem' | 'setItem'>;

const pageStorage: StorageGetter = () => window.localStorage;

// A write that fails is dropped: the welcome then shows again next time,
// which is better than stopping the page.
function write(storage: StorageGetter, value: string): void {
  try {
    storage().setItem(kWelcomeKey, value);
  } catch {
    // Nothing to fall back on.
  }
}

export function markWelcomeComplete(storage: StorageGetter = pageStorage): void {
  write(storage, kWelcomeComplete);
  forgetWelcomeStep(storage);
}

// The step the welcome was left on, when one is stored and still a step.
export function storedWelcomeStep(storage: StorageGetter = pageStorage): StepId | null {
  try {
    const step = storage().getItem(kWelcomeStepKey);
    return step !== null && (kOtherSteps.includes(step) || isTopic(step as StepId)) ? (step as StepId) : null;
  } catch {
    return null;
  }
}

export function storeWelcomeStep(step: StepId, storage: StorageGetter = pageStorage): void {
  try {
    storage().setItem(kWelcomeStepKey, step);
  } catch {
    // The welcome then starts at its first step next time.
  }
}

// Once the welcome is finished, "Tutorial" starts it from its first step.
export function forgetWelcomeStep(storage: StorageGetter = pageStorage): void {
  try {
    (storage() as Partial<Pick<Storage, 'removeItem'>>).removeItem?.(kWelcomeStepKey);
  } catch {
    // Nothing to fall back on.
  }
}

export function markWelcomeDismissed(storage: StorageGetter = pageStorage): void {
  let stored: string | null = null;
  try {
    stored = storage().getItem(kWelcomeKey);
  } catch {
    stored = null;
  }
  if (stored !== kWelcomeComplete) write(storage, kWelcomeDismissed);
}

// Decided once, from the first account status the page receives.
export function welcomeOpensFor(inDesktopShell: boolean, ready: boolean, storage: StorageGetter = pageStorage): boolean {
  if (!inDesktopShell) return false;
  if (ready) {
    markWelcomeDismissed(storage);
    return false;
  }
  try {
    const stored = storage().getItem(kWelcomeKey);
    return stored !== kWelcomeComplete && stored !== kWelcomeDismissed;
  } catch {
    // Unreadable storage counts as a decision not to show it.
    return false;
  }
}

export interface WelcomeFlow {
  open: boolean;
  // The first successful account status.
  decide(ready: boolean): void;
  // A sign-in completed; the welcome opens again if it had sent the user there.
  signedIn(): void;
  close(): void;
  goToChat(): void;
  // "Tutorial": the welcome opens again, whatever was stored: where it was
  // put aside, or at its first step once it was finished. What closes it
  // then stores as before.
  reopen(): void;
  // Changes when the welcome opens again after it was finished, so that
  // the dialog starts afresh.
  opening: number;
  // The welcome's account step: it hides while the account dialog is up.
  openAccount(): void;
  turnDone(status: string | undefined): void;
}

export function useWelcomeFlow(inDesktopShell: boolean): WelcomeFlow {
  const [open, setOpen] = useState(false);
  const [opening, setOpening] = useState(0);
  const decided = useRef(false);
  const returnToWelcome = useRef(false);
  const finished = useRef(false);

  const decide = useCallback(
    (ready: boolean) => {
      if (decided.current) return;
      decided.current = true;
      setOpen(welcomeOpensFor(inDesktopShell, ready));
    },
    [inDesktopShell],
  );

  const signedIn = useCallback(() => {
    decided.current = true;
    markWelcomeDismissed();
    if (returnToWelcome.current) setOpen(true);
    returnToWelcome.current = false;
  }, []);

  const close = useCallback(() => {
    markWelcomeDismissed();
    setOpen(false);
  }, []);

  const goToChat = useCallback(() => {
    finished.current = true;
    forgetWelcomeStep();
    close();
  }, [close]);

  const openAccount = useCallback(() => {
    returnToWelcome.current = true;
    setOpen(false);
  }, []);

  const turnDone = useCallback((status: string | undefined) => {
    if (status !== undefined && status !== 'completed') return;
    markWelcomeComplete();
    finished.current = true;
    setOpen(false);
  }, []);

  const reopen = useCallback(() => {
    decided.current = true;
    returnToWelcome.current = false;
    if (finished.current) setOpening((count) => count + 1);
    finished.current = false;
    setOpen(true);
  }, []);

  return { open, decide, signedIn, close, goToChat, openAccount, turnDone, reopen, opening };
}
