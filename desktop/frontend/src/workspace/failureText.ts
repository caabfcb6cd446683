// The text a failed command shows in the error alert: the desktop program
// rejects with its own failure text, the bridge with an Error. A part this
// build does not have answers "… not available yet", a developer's text: a
// view says so in the user's language instead.
import type { Locale } from '../i18n/translate';

export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export const kNotAvailableHere = { en: 'Not available in this version', zh: '此版本暂不可用' };

const kNotAvailableMarker = /\bnot available yet\b/;

// The failure as a view shows it to the user.
export function shownFailureText(text: string, locale: Locale): string {
  return kNotAvailableMarker.test(text) ? kNotAvailableHere[locale] : text;
}
