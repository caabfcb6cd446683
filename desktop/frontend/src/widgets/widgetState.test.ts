import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, type Deferred } from '../test/fakeShell';
import { PendingSaveRegistry } from './pendingSaves';
import type { VisualSpec, Widget, WidgetState } from './visualSpec';
import {
  defaultState,
  desktopHost,
  kInlineStatePrefix,
  localHost,
  normaliseState,
  WidgetStateCache,
  WidgetStateSession,
  type WidgetHost,
} from './widgetState';

const spec: VisualSpec = {
  title: 'Loan',
  summary: 'Tune it.',
  blocks: [
    { type: 'chart', title: 'Cost', kind: 'bar', points: [{ label: 'a', value: 1 }] },
    { type: 'checklist', title: 'Papers', items: [{ id: 'payslip', label: 'Payslip' }] },
    {
      type: 'form',
      title: 'You',
      fields: [
        { id: 'bank', label: 'Bank', kind: 'select', options: ['North', 'South'] },
        { id: 'branch', label: 'Branch', kind: 'select', options: ['1', '2'], value: 2 },
        { id: 'age', label: 'Age', kind: 'number' },
        { id: 'note', label: 'Note', kind: 'text', value: 'none' },
      ],
    },
    { type: 'calculator', title: 'Pay', parameters: [{ id: 'amount', label: 'Amount', min: 0, max: 100, step: 5, value: 50 }], outputs: [{ label: 'M', expression: 'amount' }] },
    {
      type: 'diagram',
      title: 'Flow',
      id: 'flow',
      nodes: [{ id: 'a', label: 'A' }],
      edges: [],
      states: [
        { id: 'start', label: 'Start', description: 'S', active_nodes: [], active_edges: [] },
        { id: 'done', label: 'Done', description: 'D', active_nodes: ['a'], active_edges: [] },
      ],
    },
  ],
};

const defaults = { payslip: false, bank: 'North', branch: '2', age: 0, note: 'none', amount: 50, flow: 'start' };

describe('defaultState and normaliseState', () => {
  it('gives every control its default and nothing for charts', () => {
    expect(defaultState(spec)).toEqual(defaults);
  });

  it.each<[string, unknown, WidgetState]>([
    ['a stored checklist value that is text', { payslip: 'true' }, defaults],
    ['a ticked checklist item', { payslip: true }, { ...defaults, payslip: true }],
    ['a calculator value above max', { amount: 101 }, defaults],
    ['a calculator value at max', { amount: 100 }, { ...defaults, amount: 100 }],
    ['a select value that is no option', { bank: 'East' }, defaults],
    ['a select number matching an option only as text', { branch: 1 }, defaults],
    ['a number field holding text', { age: '41' }, defaults],
    ['a text field of 2,001 characters', { note: 'x'.repeat(2001) }, defaults],
    ['a text field of 2,000 emoji', { note: '😀'.repeat(2000) }, { ...defaults, note: '😀'.repeat(2000) }],
    ['an unknown diagram state', { flow: 'middle' }, defaults],
    ['a known diagram state and an unknown key', { flow: 'done', extra: 1 }, { ...defaults, flow: 'done' }],
    ['an array', [true], defaults],
    ['null', null, defaults],
  ])('%s', (_name, stored, expected) => {
    expect(normaliseState(spec, stored)).toEqual(expected);
  });
});

describe('hosts', () => {
  afterEach(() => window.localStorage.clear());

  it('asks the desktop program with the conversation and widget ids, patching changed keys only', async () => {
    const chatUIGet = vi.fn(() => Promise.resolve({ a: 1 }));
    const chatUIPatch = vi.fn(() => Promise.resolve({ a: 1, b: true }));
    const host = desktopHost({ chatUIGet, chatUIPatch });
    await expect(host.get(7, 'ui-1')).resolves.toEqual({ a: 1 });
    await expect(host.patch(7, 'ui-1', { b: true })).resolves.toEqual({ a: 1, b: true });
    expect(chatUIGet).toHaveBeenCalledWith(7, 'ui-1');
    expect(chatUIPatch).toHaveBeenCalledWith(7, 'ui-1', { b: true });
  });

  it.each<[string, string | null, WidgetState]>([
    ['a missing entry', null, {}],
    ['unparsable JSON', '{"a":', {}],
    ['an array', '[1]', {}],
    ['mixed keys and values', '{"ok":1,"bad-key":2,"t":"x","b":false,"o":{},"n":null}', { ok: 1, t: 'x', b: false }],
  ])('reads %s from local storage', async (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(`${kInlineStatePrefix}inline-message:4:0`, stored);
    await expect(localHost.get(0, 'inline-message:4:0')).resolves.toEqual(expected);
  });

  it('merges a local patch into what is stored', async () => {
    window.localStorage.setItem(`${kInlineStatePrefix}inline-x`, '{"a":1,"b":2}');
    await expect(localHost.patch(0, 'inline-x', { b: 3, c: true })).resolves.toEqual({ a: 1, b: 3, c: true });
    expect(JSON.parse(window.localStorage.getItem(`${kInlineStatePrefix}inline-x`) ?? '')).toEqual({ a: 1, b: 3, c: true });
  });

  it('reports a refused local write as a failed save', async () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    try {
      await expect(localHost.patch(0, 'inline-x', { a: 1 })).rejects.toThrow('QuotaExceededError');
    } finally {
      setItem.mockRestore();
    }
  });
});

describe('WidgetStateCache', () => {
  it('drops the entry added first when an 81st widget arrives', () => {
    const cache = new WidgetStateCache();
    for (let index = 1; index <= 80; index += 1) cache.entry(1, `ui-${index}`, () => ({}));
    cache.entry(1, 'ui-1', () => ({ reused: true }));
    expect(cache.size).toBe(80);
    cache.entry(1, 'ui-81', () => ({}));
    expect(cache.size).toBe(80);
    expect(cache.has(1, 'ui-1')).toBe(false);
    expect(cache.has(1, 'ui-2')).toBe(true);
    expect(cache.has(1, 'ui-81')).toBe(true);
  });
});

// A host whose every answer the test settles itself.
class FakeHost implements WidgetHost {
  readonly gets: Array<Deferred<unknown>> = [];
  readonly patches: Array<{ changes: WidgetState; answer: Deferred<unknown> }> = [];

  get(): Promise<unknown> {
    const answer = deferred<unknown>();
    this.gets.push(answer);
    return answer.promise;
  }

  patch(_conversationId: number, _widgetId: string, changes: WidgetState): Promise<unknown> {
    const answer = deferred<unknown>();
    this.patches.push({ changes, answer });
    return answer.promise;
  }
}

describe('WidgetStateSession', () => {
  const widget: Widget = { version: 1, id: 'ui-9', conversation_id: 5, spec };
  let host: FakeHost;
  let cache: WidgetStateCache;
  let registry: PendingSaveRegistry;

  async function readySession(stored: unknown = {}) {
    const session = new WidgetStateSession(widget, host, { cache, registry });
    const loaded = session.start();
    await vi.advanceTimersByTimeAsync(0);
    host.gets.at(-1)?.resolve(stored);
    await loaded;
    return session;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    host = new FakeHost();
    cache = new WidgetStateCache();
    registry = new PendingSaveRegistry();
  });
  afterEach(() => vi.useRealTimers());

  it('shows cached values disabled until the load, then the normalised stored state', async () => {
    cache.entry(5, 'ui-9', () => ({ amount: 80 }));
    const session = new WidgetStateSession(widget, host, { cache, registry });
    expect(session.snapshot).toMatchObject({ ready: false, state: { ...defaults, amount: 80 } });
    const loaded = session.start();
    await vi.advanceTimersByTimeAsync(0);
    host.gets[0].resolve({ payslip: 'yes', amount: 10 });
    await loaded;
    expect(session.snapshot).toMatchObject({ ready: true, error: null, state: { ...defaults, amount: 10 } });
  });

  it('sends three quick changes as one patch of those keys', async () => {
    const session = await readySession();
    session.change('amount', 60);
    await vi.advanceTimersByTimeAsync(150);
    session.change('payslip', true);
    session.change('bank', 'South');
    await vi.advanceTimersByTimeAsync(199);
    expect(host.patches).toHaveLength(0);
    expect(session.snapshot.saving).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.patches.map((patch) => patch.changes)).toEqual([{ amount: 60, payslip: true, bank: 'South' }]);
    host.patches[0].answer.resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot).toMatchObject({ saving: false, error: null });
  });

  it('keeps the keys of a failed patch for the next change and shows the failure', async () => {
    const session = await readySession();
    session.change('amount', 60);
    session.change('payslip', true);
    await vi.advanceTimersByTimeAsync(200);
    session.change('payslip', false);
    host.patches[0].answer.reject(new Error('UI state too large'));
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot).toMatchObject({ saving: false, error: 'UI state too large' });
    session.change('bank', 'South');
    await vi.advanceTimersByTimeAsync(200);
    // `amount` came back from the failed patch; `payslip` carries the value set while that patch was out.
    expect(host.patches[1].changes).toEqual({ payslip: false, amount: 60, bank: 'South' });
    host.patches[1].answer.resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot.error).toBeNull();
  });

  it('sends patches of one widget one at a time, also from two views', async () => {
    const first = await readySession();
    const second = await readySession();
    first.change('amount', 60);
    await vi.advanceTimersByTimeAsync(200);
    second.change('amount', 65);
    await vi.advanceTimersByTimeAsync(200);
    expect(host.patches).toHaveLength(1);
    host.patches[0].answer.resolve({});
    await vi.advanceTimersByTimeAsync(0);
    expect(host.patches.map((patch) => patch.changes)).toEqual([{ amount: 60 }, { amount: 65 }]);
  });

  it('loads after the queued saves and keeps changes not yet sent', async () => {
    const session = await readySession();
    session.change('amount', 60);
    await vi.advanceTimersByTimeAsync(200);
    session.change('bank', 'South');
    const reload = session.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.gets).toHaveLength(1);
    host.patches[0].answer.resolve({});
    await vi.advanceTimersByTimeAsync(0);
    host.gets[1].resolve({ amount: 60, bank: 'North', flow: 'done' });
    await reload;
    expect(session.snapshot.state).toMatchObject({ amount: 60, bank: 'South', flow: 'done' });
  });

  it('ignores a load that a newer one superseded, and one that arrives after dispose', async () => {
    const session = new WidgetStateSession(widget, host, { cache, registry });
    const older = session.start();
    const newer = session.load();
    await vi.advanceTimersByTimeAsync(0);
    host.gets[1].resolve({ amount: 20 });
    await newer;
    host.gets[0].resolve({ amount: 30 });
    await older;
    expect(session.snapshot.state.amount).toBe(20);

    const gone = new WidgetStateSession(widget, host, { cache, registry });
    const late = gone.start();
    await vi.advanceTimersByTimeAsync(0);
    gone.dispose();
    host.gets[2].resolve({ amount: 40 });
    await late;
    expect(gone.snapshot.ready).toBe(false);
  });

  it('shows a failed load and loads again on retry', async () => {
    const session = new WidgetStateSession(widget, host, { cache, registry });
    const loaded = session.start();
    await vi.advanceTimersByTimeAsync(0);
    host.gets[0].reject(new Error('no such widget'));
    await loaded;
    expect(session.snapshot).toMatchObject({ ready: false, error: 'no such widget' });
    const retried = session.retry();
    await vi.advanceTimersByTimeAsync(0);
    host.gets[1].resolve({});
    await retried;
    expect(session.snapshot).toMatchObject({ ready: true, error: null });
  });

  it('is flushed by the registry before the debounce and fails it when the save fails', async () => {
    const session = await readySession();
    session.change('amount', 70);
    const flushed = registry.flushAll();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.patches.map((patch) => patch.changes)).toEqual([{ amount: 70 }]);
    host.patches[0].answer.reject(new Error('storage error: disk full'));
    await expect(flushed).rejects.toThrow('storage error: disk full');
    await vi.advanceTimersByTimeAsync(500);
    expect(host.patches).toHaveLength(1);
  });

  it('fails a flush that only waited for a save that then failed', async () => {
    const session = await readySession();
    session.change('amount', 70);
    await vi.advanceTimersByTimeAsync(200);
    const flushed = registry.flushAll();
    host.patches[0].answer.reject(new Error('Saved UI state too large'));
    await expect(flushed).rejects.toThrow('Saved UI state too large');
    expect(session.snapshot.saving).toBe(false);
  });

  it('sends the unsent changes when it goes away and leaves the registry', async () => {
    const session = await readySession();
    session.change('note', 'call back');
    session.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.patches.map((patch) => patch.changes)).toEqual([{ note: 'call back' }]);
    expect(registry.size).toBe(0);
    host.patches[0].answer.reject(new Error('late'));
    await vi.advanceTimersByTimeAsync(0);
  });
});
