// The text a failed command shows in the error alert: the desktop program
// rejects with its own failure text, the bridge with an Error. A part this
// build does not have answers "… not available yet", a developer's text: a
// view says so in the user's language instead, as it does for the program's
// failures that the catalogue words.
import { translate, type Locale } from '../i18n/translate';

export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

const kNotAvailableMarker = /\bnot available yet\b/;

// The desktop program's failure texts, exactly as it words them, and their
// catalogue keys.
const kCatalogueFailures: ReadonlyArray<readonly [string, string]> = [
  ['Tarvo Browser extension resources are missing', 'settings.ui.extension_resources_missing'],
  ['Tarvo Browser Host resources are missing. Reinstall Tarvo.', 'failure.browser_host_missing'],
  ['Selected browser is not installed', 'failure.selected_browser_not_installed'],
];

// The failure as a view shows it to the user.
export function shownFailureText(text: string, locale: Locale): string {
  if (kNotAvailableMarker.test(text)) return translate(locale, 'failure.not_available_here');
  for (const [failure, key] of kCatalogueFailures) if (text === failure) return translate(locale, key);
  return text;
}
