import { describe, expect, it } from 'vitest';
import { markWelcomeComplete, markWelcomeDismissed, welcomeOpensFor } from './welcomeFlags';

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
