import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import type { PlanStep } from './runActivityRecords';
import { TaskPlan } from './TaskPlan';

const kSteps: PlanStep[] = [
  { step: 'Read the budget', status: 'completed' },
  { step: 'Draft the summary', status: 'in_progress' },
  { step: 'Check the totals', status: 'pending' },
];
const kDone: PlanStep[] = kSteps.map((step) => ({ ...step, status: 'completed' }));
const kBetween: PlanStep[] = [kSteps[0], kSteps[2]];

function mount(steps: PlanStep[], active: boolean, failed = false, locale: 'en' | 'zh' = 'en') {
  window.localStorage.setItem('tarvo.locale', locale);
  return render(<TaskPlan steps={steps} active={active} failed={failed} />, { wrapper: I18nProvider });
}

const heading = () => screen.getByRole('button');
const label = () => document.querySelector('.task-plan-label')?.textContent;
const marks = () =>
  [...document.querySelectorAll('.task-plan-step')].map((step) => [
    step.querySelector('[role="img"]')?.getAttribute('aria-label'),
    step.getAttribute('aria-current'),
    step.className,
  ]);

describe('TaskPlan', () => {
  it('opens while running with each step marked, and counts completed steps', () => {
    mount(kSteps, true);
    expect(screen.getByRole('region', { name: 'Task progress' })).toBeTruthy();
    expect(heading().getAttribute('aria-expanded')).toBe('true');
    expect(label()).toBe('Task progress');
    expect(document.querySelector('.task-plan-count')?.textContent).toBe('1 / 3');
    expect(marks()).toEqual([
      ['Completed', null, 'task-plan-step'],
      ['In progress', 'step', 'task-plan-step'],
      ['Pending', null, 'task-plan-step'],
    ]);
  });

  it.each([
    { name: 'the step in progress', steps: kSteps, expected: 'Draft the summary' },
    { name: 'finishing up between steps', steps: kBetween, expected: 'Finishing up' },
  ])('collapsed while running shows $name', ({ steps, expected }) => {
    mount(steps, true);
    fireEvent.click(heading());
    expect(heading().getAttribute('aria-expanded')).toBe('false');
    expect(label()).toBe(expected);
    expect(document.querySelector('.task-plan-steps')).toBeNull();
  });

  it.each([
    { name: 'all steps done', steps: kDone, failed: false, locale: 'en' as const, expected: 'Task completed' },
    { name: 'steps left', steps: kSteps, failed: false, locale: 'en' as const, expected: 'Task progress' },
    { name: 'a failure', steps: kDone, failed: true, locale: 'en' as const, expected: 'Task failed' },
    { name: 'all steps done in Chinese', steps: kDone, failed: false, locale: 'zh' as const, expected: '任务已完成' },
  ])('folds when the turn stops and then reads as $name', ({ steps, failed, locale, expected }) => {
    const { rerender } = mount(steps, true, false, locale);
    expect(heading().getAttribute('aria-expanded')).toBe('true');
    rerender(<TaskPlan steps={steps} active={false} failed={failed} />);
    expect(heading().getAttribute('aria-expanded')).toBe('false');
    expect(label()).toBe(expected);
  });

  it('marks the step in progress of a failed turn as interrupted', () => {
    mount(kSteps, true, true);
    fireEvent.click(heading());
    expect(marks()[1]).toEqual(['The run was interrupted.', null, 'task-plan-step is-interrupted']);
  });

  it('shows nothing without steps', () => {
    const { container } = mount([], true);
    expect(container.innerHTML).toBe('');
  });
});
