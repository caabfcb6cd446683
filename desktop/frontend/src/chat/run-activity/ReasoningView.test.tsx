import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { ReasoningView, type ReasoningViewProps } from './ReasoningView';
import type { ReasoningItem, TurnTiming } from './runActivityRecords';

const kNow = 1_700_000_000_000;

function item(phase: ReasoningItem['phase'], elapsed_ms: number, text = 'Looked at the budget.', id: string = phase): ReasoningItem {
  return { id, text, phase, elapsed_ms };
}

function timing(elapsed_ms: number, status: TurnTiming['status'] = 'completed', approximate = false): TurnTiming {
  return { elapsed_ms, status, approximate };
}

function view(props: Partial<ReasoningViewProps>) {
  const full: ReasoningViewProps = {
    items: [],
    active: false,
    failed: false,
    waiting: false,
    open: false,
    onOpenChange: () => undefined,
    ...props,
  };
  return <ReasoningView {...full} />;
}

function mount(props: Partial<ReasoningViewProps>, locale: 'en' | 'zh' = 'en') {
  window.localStorage.setItem('tarvo.locale', locale);
  return render(view(props), { wrapper: I18nProvider });
}

const label = () => document.querySelector('.reasoning-label')?.textContent ?? null;
const time = () => document.querySelector('.reasoning-time');

beforeEach(() => {
  vi.useFakeTimers({ now: kNow });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('ReasoningView', () => {
  it.each<{ name: string; props: Partial<ReasoningViewProps>; locale?: 'en' | 'zh'; label: string; time: string | null; pulse?: boolean }>([
    { name: 'failed', props: { active: true, failed: true, items: [item('in_progress', 900)] }, label: 'Task failed', time: null },
    {
      name: 'reconnecting',
      props: { active: true, reconnecting: { attempt: 2, max_attempts: 3 }, items: [item('in_progress', 0)] },
      label: 'Reconnecting 2/3',
      time: '0s',
    },
    { name: 'thinking', props: { active: true, items: [item('in_progress', 0)] }, label: 'Thinking', time: '0s', pulse: true },
    { name: 'working while running', props: { active: true, items: [item('completed', 800)] }, label: 'Working', time: '0s', pulse: true },
    { name: 'working while waiting', props: { waiting: true }, label: 'Working', time: null, pulse: true },
    { name: 'failed in Chinese', props: { failed: true, timing: timing(4000, 'failed') }, locale: 'zh', label: '任务失败', time: '4 秒' },
    { name: 'stopped by timing', props: { timing: timing(65_000, 'stopped') }, label: 'Stopped', time: '1m 5s' },
    { name: 'stopped within a second', props: { timing: timing(400, 'stopped') }, label: 'Stopped', time: '0s' },
    { name: 'stopped in Chinese', props: { timing: timing(65_000, 'stopped') }, locale: 'zh', label: '已停止', time: '1 分 5 秒' },
    { name: 'stopped by an item', props: { waiting: true, items: [item('interrupted', 2000)] }, label: 'Stopped', time: '2s' },
    { name: 'completed', props: { timing: timing(12_400) }, label: 'Completed', time: '12s' },
    { name: 'summary only', props: { items: [item('completed', 1500)] }, label: 'Reasoning summary', time: '2s' },
    { name: 'approximate', props: { timing: timing(3000, 'completed', true) }, label: 'Completed', time: '~3s' },
    { name: 'approximate in Chinese', props: { timing: timing(75_000, 'completed', true) }, locale: 'zh', label: '已完成', time: '约 1 分 15 秒' },
    { name: 'thinking in Chinese', props: { active: true, items: [item('in_progress', 0)] }, locale: 'zh', label: '思考中', time: '0 秒', pulse: true },
  ])('labels a $name turn', ({ props, locale, label: expected, time: expectedTime, pulse }) => {
    mount(props, locale);
    expect(label()).toBe(expected);
    expect(time()?.textContent ?? null).toBe(expectedTime);
    expect(document.querySelector('.reasoning-pulse') !== null).toBe(pulse === true);
  });

  it('shows nothing for a finished turn with only blank reasoning and no timing', () => {
    const { container } = mount({ items: [item('completed', 4000, '  \n ')] });
    expect(container.innerHTML).toBe('');
  });

  it.each([
    { name: 'approximate', props: { timing: timing(3000, 'completed', true) }, tip: 'Approximate total duration from message timestamps' },
    { name: 'timed with reasoning', props: { timing: timing(12_000), items: [item('completed', 1500)] }, tip: 'Total duration 12s · Reasoning 2s' },
    { name: 'reasoning only', props: { items: [item('completed', 1500)] }, tip: 'Reasoning duration' },
  ])('explains the time of a $name turn', ({ props, tip }) => {
    mount(props);
    expect(time()?.getAttribute('title')).toBe(tip);
  });

  it('counts from the turn start once a second and keeps the count when the turn fails', () => {
    const { rerender } = mount({ active: true, startedAt: kNow - 5000 });
    expect(time()?.textContent).toBe('5s');
    act(() => vi.advanceTimersByTime(1000));
    expect(time()?.textContent).toBe('6s');
    act(() => vi.advanceTimersByTime(62_000));
    expect(time()?.textContent).toBe('1m 8s');
    rerender(view({ active: true, failed: true, startedAt: kNow - 5000 }));
    act(() => vi.advanceTimersByTime(5000));
    expect(label()).toBe('Task failed');
    expect(time()?.textContent).toBe('1m 8s');
    expect(time()?.getAttribute('title')).toBe('Total duration');
  });

  it('without a start time continues from the stored timing', () => {
    mount({ active: true, timing: timing(10_000) });
    expect(time()?.textContent).toBe('10s');
    act(() => vi.advanceTimersByTime(2000));
    expect(time()?.textContent).toBe('12s');
  });

  it('folds the visible reasoning behind a trigger that reports its state', async () => {
    // The sections' rich-text renderer loads lazily, on real time.
    vi.useRealTimers();
    await import('../answer/richTextRenderer');
    const onOpenChange = vi.fn();
    const items = [item('completed', 1000, 'First idea.', 'a'), item('completed', 500, ' ', 'b'), item('completed', 2000, 'Second idea.', 'c')];
    const { rerender } = mount({ items, timing: timing(9000), onOpenChange });
    const trigger = screen.getByRole('button');
    expect(trigger.getAttribute('title')).toBe('View reasoning summary');
    expect(trigger.getAttribute('aria-label')).toBe('Completed · 9s · View reasoning summary');
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByRole('region')).toBeNull();
    fireEvent.click(trigger);
    expect(onOpenChange).toHaveBeenCalledWith(true);

    rerender(view({ items, timing: timing(9000), onOpenChange, open: true }));
    const region = screen.getByRole('region', { name: 'Reasoning summary' });
    await waitFor(() =>
      expect([...region.querySelectorAll('.reasoning-section')].map((section) => section.textContent)).toEqual([
        'First idea.',
        'Second idea.',
      ]),
      { timeout: 10_000 },
    );
    expect(region.querySelectorAll('.reasoning-section .chat-rich-text')).toHaveLength(2);
    expect(screen.getByRole('button').getAttribute('title')).toBe('Hide reasoning summary');
  });

  it('leaves the time out of the trigger label when no second has passed, and marks the compact form', () => {
    mount({ items: [item('completed', 0)], compact: true });
    expect(screen.getByRole('button').getAttribute('aria-label')).toBe('Reasoning summary · View reasoning summary');
    expect(document.querySelector('.reasoning-view')?.className).toBe('reasoning-view reasoning-compact');
  });
});
