// The text a failed command shows in the error alert: the desktop program
// rejects with its own failure text, the bridge with an Error. A part this
// build does not have answers "… not available yet", a developer's text: a
// view says so in the user's language instead, as it does for the program's
// failures that the catalogue words.
import { translate, type Locale } from '../i18n/translate';

export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export const kNotAvailableHere = { en: 'Not available in this version', zh: '此版本暂不可用' };

const kNotAvailableMarker = /\bnot available yet\b/;

// The desktop program's failure texts, exactly as it words them, and their
// catalogue keys.
const kCatalogueFailures: ReadonlyArray<readonly [string, string]> = [
  ['Tarvo Browser extension resources are missing', 'settings.ui.extension_resources_missing'],
];

// The failure as a view shows it to the user.
export function shownFailureText(text: string, locale: Locale): string {
  if (kNotAvailableMarker.test(text)) return kNotAvailableHere[locale];
  for (const [failure, key] of kCatalogueFailures) if (text === failure) return translate(locale, key);
  return text;
}
