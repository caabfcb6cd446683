// Reads the plans and limits of the account's usage record into the rows the
// usage display shows. The record comes from the backend as it is, so every
// entry and field is checked before it is used.

import type { Locale } from '../i18n/translate';
import type { AccountPlan, AccountUsage, Microcredits, UsageWindow } from '../services/records';
import { parseMicrocredits, percentLeft } from './amounts';

const kWeekSeconds = 604_800;
const kFiveHourSeconds = 18_000;

export type LimitName =
  | { kind: 'allowance' }
  | { kind: 'weekly' }
  | { kind: 'five_hour' }
  | { kind: 'named'; name: string }
  | { kind: 'numbered'; position: number };

export interface LimitRow {
  key: string;
  name: LimitName;
  available: unknown;
  quota: unknown;
  periodEnd: unknown;
  resetting: boolean;
  startsOnFirstUse: boolean;
}

export interface ActivePlan {
  key: string;
  plan: AccountPlan;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parseDate(value: unknown): number | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  const time = Date.parse(value);
  return Number.isNaN(time) ? undefined : time;
}

// Month, day, hours and minutes in the interface language; nothing for a
// missing or unreadable date.
export function formatAccountDate(value: unknown, locale: Locale): string | undefined {
  const time = parseDate(value);
  if (time === undefined) return undefined;
  return new Intl.DateTimeFormat(locale === 'zh' ? 'zh-CN' : 'en-US', {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  }).format(new Date(time));
}

// The plans running at `now`: started, not yet expired and not cancelled.
export function activePlans(usage: AccountUsage, now: number): ActivePlan[] {
  const plans = Array.isArray(usage.subscriptions) ? usage.subscriptions : [];
  const active: ActivePlan[] = [];
  plans.forEach((entry, position) => {
    if (!isRecord(entry)) return;
    const plan = entry as AccountPlan;
    const starts = parseDate(plan.starts_at);
    const expires = parseDate(plan.expires_at);
    if (starts === undefined || expires === undefined) return;
    if (plan.cancelled_at !== undefined && plan.cancelled_at !== null) return;
    if (starts > now || now >= expires) return;
    const id = typeof plan.id === 'string' || typeof plan.id === 'number' ? String(plan.id) : '';
    active.push({ key: id !== '' ? `id:${id}` : `at:${position}`, plan });
  });
  return active;
}

function windowName(window: UsageWindow, position: number): LimitName {
  if (window.duration_seconds === kWeekSeconds) return { kind: 'weekly' };
  if (window.duration_seconds === kFiveHourSeconds) return { kind: 'five_hour' };
  if (typeof window.name === 'string' && window.name !== '') return { kind: 'named', name: window.name };
  return { kind: 'numbered', position };
}

function present(amount: Microcredits | null | undefined): boolean {
  return parseMicrocredits(amount) !== undefined;
}

// The plan's own allowance first, then one row per usage window.
export function planLimitRows(plan: AccountPlan): LimitRow[] {
  const rows: LimitRow[] = [
    {
      key: 'allowance',
      name: { kind: 'allowance' },
      available: present(plan.base_available_microcredits) ? plan.base_available_microcredits : plan.available_microcredits,
      quota: plan.quota_microcredits,
      periodEnd: plan.period_end,
      resetting: typeof plan.reset_seconds === 'number' && plan.reset_seconds > 0,
      startsOnFirstUse: false,
    },
  ];
  const windows = Array.isArray(plan.usage_windows) ? plan.usage_windows : [];
  windows.forEach((entry, index) => {
    if (!isRecord(entry)) return;
    const window = entry as UsageWindow;
    rows.push({
      key: `window:${index}`,
      name: windowName(window, index + 1),
      available: window.available_microcredits,
      quota: window.quota_microcredits,
      periodEnd: window.period_end,
      resetting: true,
      startsOnFirstUse: window.reset_mode === 'first_use',
    });
  });
  return rows;
}

// The figure before "% left": whole percent, cut; "<1" while something is
// left but less than one percent; undefined when the limit is unknown.
export function percentLeftText(available: unknown, quota: unknown): string | undefined {
  const percent = percentLeft(available, quota);
  if (percent === undefined) return undefined;
  const left = parseMicrocredits(available) ?? 0n;
  if (percent < 1 && left > 0n) return '<1';
  return String(Math.floor(percent));
}

export function planModels(plan: AccountPlan): string[] {
  const models = Array.isArray(plan.allowed_models) ? plan.allowed_models : [];
  return models.filter((model): model is string => typeof model === 'string' && model !== '');
}
