import { render, screen, within } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { AccountPlan, AccountUsage } from '../services/records';
import { activePlans, formatAccountDate, planLimitRows } from './usagePlans';
import { UsageView } from './UsageView';

const kNow = Date.parse('2026-03-10T12:00:00Z');
const kPlanDates = { starts_at: '2026-03-01T00:00:00Z', expires_at: '2026-04-01T00:00:00Z' };

let savedZone: string | undefined;
beforeAll(() => {
  savedZone = process.env.TZ;
  process.env.TZ = 'UTC';
});
afterAll(() => {
  if (savedZone === undefined) delete process.env.TZ;
  else process.env.TZ = savedZone;
});

const proPlan: AccountPlan = {
  id: 'pro',
  title: 'Pro',
  ...kPlanDates,
  cancelled_at: null,
  base_available_microcredits: 10,
  available_microcredits: 999_999,
  quota_microcredits: 100_000,
  period_end: '2026-03-11T00:00:00Z',
  reset_seconds: 86_400,
  allowed_models: ['model-a', 7, 'model-b'],
  usage_windows: [
    { duration_seconds: 604_800, available_microcredits: 0, quota_microcredits: 100, period_end: null, reset_mode: 'first_use' },
    { duration_seconds: 18_000, available_microcredits: 50, quota_microcredits: 0 },
    'not a window',
    { name: 'Images', duration_seconds: 60, available_microcredits: 75, quota_microcredits: 100, period_end: '2026-03-12T08:05:00Z' },
    { duration_seconds: 60, available_microcredits: '200', quota_microcredits: '100' },
  ],
};

const usage: AccountUsage = {
  available_microcredits: 1_234_567_890,
  held_microcredits: '2500000',
  balance_microcredits: '1237067890',
  subscription_available_microcredits: '5000',
  subscriptions: [
    'junk',
    proPlan,
    { id: 'cancelled', title: 'Cancelled', ...kPlanDates, cancelled_at: '2026-03-02T00:00:00Z' },
    { id: 'future', title: 'Future', starts_at: '2026-03-20T00:00:00Z', expires_at: '2026-05-01T00:00:00Z' },
    { id: 'ended', title: 'Ended', starts_at: '2026-01-01T00:00:00Z', expires_at: '2026-03-10T12:00:00Z' },
    { id: 'undated', title: 'Undated', starts_at: 'sometime', expires_at: '2026-05-01T00:00:00Z' },
  ],
};

function show(record: AccountUsage | null, locale = 'en') {
  window.localStorage.setItem('tarvo.locale', locale);
  render(
    <I18nProvider>
      <UsageView usage={record} now={kNow} />
    </I18nProvider>,
  );
  return screen.getByRole('region', { name: locale === 'zh' ? '套餐与用量' : 'Plan and usage' });
}

function limitRows(section: HTMLElement) {
  return [...section.querySelectorAll('.account-limit')].map((row) => ({
    head: row.querySelector('.account-limit-head')?.textContent,
    meter: row.querySelector('.account-usage-meter')?.getAttribute('aria-valuenow') ?? null,
    meta: row.querySelector('.account-limit-meta')?.textContent,
  }));
}

describe('UsageView', () => {
  it('shows only running plans, each limit with its share left, meter and reset', () => {
    const section = show(usage);
    expect([...section.querySelectorAll('.account-plan h4')].map((title) => title.textContent)).toEqual(['Pro']);
    expect(limitRows(section)).toEqual([
      { head: 'Plan allowance<1% left', meter: '0.01', meta: '<0.01 credits available · Resets Mar 11, 12:00 AM' },
      { head: 'Weekly limit0% left', meter: '0', meta: '0 credits available · Starts on first use' },
      { head: '5-hour limitLimit unavailable', meter: null, meta: '<0.01 credits available' },
      { head: 'Images75% left', meter: '75', meta: '<0.01 credits available · Resets Mar 12, 08:05 AM' },
      { head: 'Usage limit 5100% left', meter: '100', meta: '<0.01 credits available' },
    ]);
    expect(within(section).getByText('Limits apply together, for models and tasks included in your plan.')).toBeTruthy();
    expect(section.querySelector('.account-wallet')?.textContent).toBe('Additional credits1,234.56 credits');
  });

  it('gives the exact amounts and the plan details under "Usage details"', () => {
    const details = show(usage).querySelector('details');
    expect([...details!.querySelectorAll('p')].map((line) => line.textContent)).toEqual([
      'Available: 1,234.56789 credits',
      'Reserved: 2.5 credits',
      'Total balance: 1,237.06789 credits',
      'Plan available (model and task limits apply): 0.005 credits',
      'Pro',
      'Models: model-a · model-b',
      'Expires: Apr 1, 12:00 AM',
      'Reserved credits cover processing requests and are not settled charges.',
    ]);
  });

  it.each([
    { name: 'a plan amount of 0', planAmount: 0, current: 'No active plan' },
    { name: 'a plan amount of 5,000', planAmount: 5_000, current: '<0.01 credits' },
    { name: 'a missing plan amount', planAmount: undefined, current: '—' },
  ])('without a running plan shows the current-plan row for $name', ({ planAmount, current }) => {
    const section = show({
      available_microcredits: 0,
      held_microcredits: 0,
      subscription_available_microcredits: planAmount,
      subscriptions: [usage.subscriptions![2]],
    });
    const rows = [...section.querySelectorAll('.account-usage-row')].map((row) => row.textContent);
    expect(rows).toEqual([`Current plan${current}`, 'Additional credits0 credits']);
    expect(section.querySelector('.account-plan')).toBeNull();
    expect(within(section).queryByText(/Limits apply together/)).toBeNull();
    expect(within(section).queryByText(/Reserved credits cover/)).toBeNull();
  });

  it('says so when the account state has no usage record', () => {
    expect(show(null).textContent).toBe('Usage unavailable. Refresh to try again.');
  });

  it('speaks Chinese with Chinese number and date forms', () => {
    const section = show(usage, 'zh');
    expect(limitRows(section)[0]).toEqual({ head: '套餐额度剩余 <1%', meter: '0.01', meta: '可用 <0.01 积分 · 3月11日 00:00 重置' });
    expect(section.querySelector('.account-wallet')?.textContent).toBe('额外积分1,234.56 积分');
  });
});

describe('plan reading', () => {
  it.each([
    { name: 'the base allowance when present', plan: { base_available_microcredits: '7', available_microcredits: 9 }, available: '7' },
    { name: 'the plan amount when the base is missing', plan: { base_available_microcredits: null, available_microcredits: 9 }, available: 9 },
    { name: 'the plan amount when the base is malformed', plan: { base_available_microcredits: -3, available_microcredits: 9 }, available: 9 },
  ])('the allowance row takes $name', ({ plan, available }) => {
    expect(planLimitRows(plan)[0].available).toBe(available);
  });

  it.each([
    [86_400, true],
    [0, false],
    [null, false],
  ])('reset_seconds %j makes the allowance resetting: %s', (seconds, resetting) => {
    expect(planLimitRows({ reset_seconds: seconds }).map((row) => row.resetting)).toEqual([resetting]);
  });

  it('keys plans by id, else by position', () => {
    const plans = activePlans({ subscriptions: [{ ...kPlanDates }, { ...kPlanDates, id: 4 }] }, kNow);
    expect(plans.map((plan) => plan.key)).toEqual(['at:0', 'id:4']);
  });

  it.each([null, undefined, '', 'not a date', 17])('gives no date for %j', (value) => {
    expect(formatAccountDate(value, 'en')).toBeUndefined();
  });
});
