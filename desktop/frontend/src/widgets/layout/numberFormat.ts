// Numbers as the widgets show them: grouped for the interface language, at
// most three fraction digits.
import type { Locale } from '../../i18n/translate';

const kFormatters: Record<Locale, Intl.NumberFormat> = {
  en: new Intl.NumberFormat('en-US', { maximumFractionDigits: 3 }),
  zh: new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 3 }),
};

export function formatNumber(value: number, locale: Locale): string {
  return kFormatters[locale].format(value);
}

// A value with its unit, when there is one.
export function withUnit(text: string, unit: string | undefined): string {
  return unit === undefined || unit === '' ? text : `${text} ${unit}`;
}
