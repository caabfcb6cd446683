// Credit amounts of the account's usage record. The backend counts in
// microcredits (1 credit = 1,000,000), as a number or as a text of up to 19
// digits, so amounts are read into BigInt and never pass through a float.

import type { Locale } from '../i18n/translate';

const kMicrocreditsPerCredit = 1_000_000n;
const kLargestAmount = 9_223_372_036_854_775_807n;
const kDigits = /^[0-9]{1,19}$/;

// The amount as a whole number of microcredits, or undefined when it is
// missing, negative, fractional, too large or not a text of 1 to 19 digits.
export function parseMicrocredits(value: unknown): bigint | undefined {
  let amount: bigint;
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value) || value < 0) return undefined;
    amount = BigInt(value);
  } else if (typeof value === 'string') {
    if (!kDigits.test(value)) return undefined;
    amount = BigInt(value);
  } else if (typeof value === 'bigint') {
    amount = value;
  } else {
    return undefined;
  }
  return amount >= 0n && amount <= kLargestAmount ? amount : undefined;
}

function grouped(whole: bigint, locale: Locale): string {
  return new Intl.NumberFormat(locale === 'zh' ? 'zh-CN' : 'en-US').format(whole);
}

function creditsWord(locale: Locale): string {
  return locale === 'zh' ? '积分' : 'credits';
}

// "1,234.56789 credits" for 1,234,567,890 microcredits: every digit kept,
// trailing zeros of the fraction dropped. Undefined for a missing amount.
export function formatCreditsExact(value: unknown, locale: Locale): string | undefined {
  const amount = parseMicrocredits(value);
  if (amount === undefined) return undefined;
  const whole = amount / kMicrocreditsPerCredit;
  const fraction = (amount % kMicrocreditsPerCredit).toString().padStart(6, '0').replace(/0+$/, '');
  return `${grouped(whole, locale)}${fraction ? `.${fraction}` : ''} ${creditsWord(locale)}`;
}

// "1,234.56" for 1,234,567,890 microcredits: two decimals, cut rather than
// rounded, trailing zeros dropped; "<0.01" below one hundredth; "—" for a
// missing amount.
export function formatCreditsShort(value: unknown, locale: Locale): string {
  const amount = parseMicrocredits(value);
  if (amount === undefined) return '—';
  if (amount >= 1n && amount <= 9_999n) return '<0.01';
  const whole = amount / kMicrocreditsPerCredit;
  const hundredths = ((amount % kMicrocreditsPerCredit) / 10_000n).toString().padStart(2, '0').replace(/0+$/, '');
  return `${grouped(whole, locale)}${hundredths ? `.${hundredths}` : ''}`;
}

// The percentage of `quota` still available (0 to 100, two decimals, cut),
// or undefined when either amount is missing or the quota is 0.
export function percentLeft(available: unknown, quota: unknown): number | undefined {
  const left = parseMicrocredits(available);
  const limit = parseMicrocredits(quota);
  if (left === undefined || limit === undefined || limit === 0n) return undefined;
  const smaller = left < limit ? left : limit;
  return Number((smaller * 10_000n) / limit) / 100;
}

// The short form as the views show it, with the unit; a missing amount is the
// dash alone.
export function formatCreditsShown(value: unknown, locale: Locale): string {
  const short = formatCreditsShort(value, locale);
  return short === '—' ? short : `${short} ${creditsWord(locale)}`;
}
