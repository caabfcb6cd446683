// The text a failed command shows in the error alert: the desktop program
// rejects with its own failure text, the bridge with an Error. A part this
// build does not have answers "… not available yet", a developer's text: a
// view says so in the user's language instead, as it does for the program's
// failures that the catalogue words and for a path it could not use.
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

// The account calls' failures (account/account_request's
// kAccountFailureTexts, read by this table's test), by their exact texts.
export const kAccountFailures: ReadonlyArray<readonly [string, string]> = [
  ['Cannot initialize Tarvo connection', 'failure.account.cannot_initialize'],
  ['Cannot reach Tarvo. Check your connection and try again.', 'failure.account.cannot_reach'],
  ['Incomplete Tarvo response', 'failure.account.incomplete'],
  ['Tarvo account response too large', 'failure.account.too_large'],
  ['Invalid Tarvo account response', 'failure.account.invalid'],
  ['This email domain is not eligible for registration. Use another email address.', 'failure.account.email_domain'],
  ['此邮箱后缀暂不支持注册，请使用其他邮箱。', 'failure.account.email_domain'],
  ['The email address or password is not correct. Check both and try again.', 'failure.account.wrong_password'],
  ['Sign-in or verification failed. Check your password and authenticator code.', 'failure.account.sign_in_failed'],
  ['This account cannot perform this action. Verify your email or contact support.', 'failure.account.forbidden'],
  ['This account action conflicts with the current account state.', 'failure.account.conflict'],
  ['Too many attempts. Wait a moment and try again.', 'failure.account.too_many_attempts'],
  ['Tarvo could not complete this account action. Please try again.', 'failure.account.action_failed'],
];

// The desktop program's words for why a path could not be used
// (common/files/path_error), and their catalogue keys.
const kPathReasons: ReadonlyArray<readonly [string, string]> = [
  ['the path is too long', 'failure.path.too_long'],
  ['no such file or folder', 'failure.path.not_found'],
  ['permission denied', 'failure.path.permission_denied'],
  ['a part of the path is not a folder', 'failure.path.not_a_folder'],
  ['it is a folder', 'failure.path.is_a_folder'],
  ['the path has too many links', 'failure.path.too_many_links'],
  ['it already exists', 'failure.path.exists'],
  ['the folder is not empty', 'failure.path.folder_not_empty'],
  ['the disk is full', 'failure.path.disk_full'],
  ['the disk is read-only', 'failure.path.read_only'],
  ['a name in the path is not valid', 'failure.path.invalid_name'],
  ['it is in use', 'failure.path.in_use'],
  ['too many files are open', 'failure.path.too_many_open'],
  ['the disk could not be read or written', 'failure.path.disk_error'],
];

// "[Folder unavailable: ]cannot resolve|use <path>: <reason>": the path may
// hold ": ", the reason never does.
const kPathFailure = /^(Folder unavailable: )?cannot (?:resolve|use) (.+): ([^:]+)$/s;

function shownPathFailure(text: string, locale: Locale): string | undefined {
  const match = kPathFailure.exec(text);
  if (!match) return undefined;
  const reason = kPathReasons.find(([words]) => words === match[3]);
  if (!reason) return undefined;
  const key = match[1] ? 'failure.path.folder_unavailable' : 'failure.path.cannot_use';
  return translate(locale, key, { path: match[2], reason: translate(locale, reason[1]) });
}

// The failure as a view shows it to the user.
export function shownFailureText(text: string, locale: Locale): string {
  if (kNotAvailableMarker.test(text)) return translate(locale, 'failure.not_available_here');
  for (const [failure, key] of kCatalogueFailures) if (text === failure) return translate(locale, key);
  for (const [failure, key] of kAccountFailures) if (text === failure) return translate(locale, key);
  return shownPathFailure(text, locale) ?? text;
}
