import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { markWelcomeComplete, markWelcomeDismissed, useWelcomeFlow, welcomeOpensFor } from './welcomeFlags';

// A storage whose reads or writes can be refused, as a locked-down web view does.
function storage(stored: string | null, { readFails = false, writeFails = false } = {}) {
  const state = { stored };
  const store = {
    getItem: (key: string) => {
      if (readFails) throw new Error('denied');
      return key === 'tarvo.welcome.v1' ? state.stored : null;
    },
    setItem: (key: string, value: string) => {
      if (writeFails) throw new Error('full');
      if (key === 'tarvo.welcome.v1') state.stored = value;
    },
  };
  return { state, get: () => store };
}

describe('welcomeOpensFor', () => {
  it.each([
    // in shell, ready, stored → opens, stored after
    [false, false, null, false, null],
    [true, false, null, true, null],
    [true, false, 'dismissed', false, 'dismissed'],
    [true, false, 'complete', false, 'complete'],
    [true, true, null, false, 'dismissed'],
    [true, true, 'complete', false, 'complete'],
  ])('in shell %s, ready %s, stored %j → opens %s, stored %j', (inShell, ready, stored, opens, after) => {
    const { state, get } = storage(stored);
    expect(welcomeOpensFor(inShell, ready, get)).toBe(opens);
    expect(state.stored).toBe(after);
  });

  it('does not open when the stored value cannot be read', () => {
    expect(welcomeOpensFor(true, false, storage(null, { readFails: true }).get)).toBe(false);
  });
});

describe('welcome marks', () => {
  it.each([
    ['dismissed keeps a completed welcome', markWelcomeDismissed, 'complete', 'complete'],
    ['dismissed over nothing', markWelcomeDismissed, null, 'dismissed'],
    ['complete over dismissed', markWelcomeComplete, 'dismissed', 'complete'],
  ])('%s', (_name, mark, stored, after) => {
    const { state, get } = storage(stored);
    mark(get);
    expect(state.stored).toBe(after);
  });

  it.each([
    ['complete', markWelcomeComplete],
    ['dismissed', markWelcomeDismissed],
  ])('ignores a refused write when marking %s', (_name, mark) => {
    expect(() => mark(storage(null, { writeFails: true }).get)).not.toThrow();
    expect(() => mark(storage(null, { readFails: true, writeFails: true }).get)).not.toThrow();
  });
});

describe('useWelcomeFlow reopened from Tutorial', () => {
  afterEach(() => window.localStorage.clear());

  const stored = () => window.localStorage.getItem('tarvo.welcome.v1');

  it.each([
    // how it was closed, what is stored after, whether it starts afresh
    ['put aside', (flow: ReturnType<typeof useWelcomeFlow>) => flow.close(), 'dismissed', false],
    ['finished with Start asking', (flow: ReturnType<typeof useWelcomeFlow>) => flow.goToChat(), 'dismissed', true],
    ['finished by an answer', (flow: ReturnType<typeof useWelcomeFlow>) => flow.turnDone('completed'), 'complete', true],
  ] as const)('opens again once %s, and closing it stores as before', (_name, closeIt, after, afresh) => {
    const { result } = renderHook(() => useWelcomeFlow(true));
    act(() => result.current.decide(false));
    expect(result.current.open).toBe(true);
    act(() => closeIt(result.current));
    expect(result.current.open).toBe(false);
    const before = result.current.opening;
    act(() => result.current.reopen());
    expect(result.current.open).toBe(true);
    expect(result.current.opening !== before).toBe(afresh);
    act(() => result.current.close());
    expect(result.current.open).toBe(false);
    expect(stored()).toBe(after);
  });

  it('opens on Tutorial though the stored value kept it closed at start', () => {
    window.localStorage.setItem('tarvo.welcome.v1', 'complete');
    const { result } = renderHook(() => useWelcomeFlow(true));
    act(() => result.current.decide(false));
    expect(result.current.open).toBe(false);
    act(() => result.current.reopen());
    expect(result.current.open).toBe(true);
    // A later first account status decides nothing any more.
    act(() => result.current.decide(true));
    expect(result.current.open).toBe(true);
  });
});
