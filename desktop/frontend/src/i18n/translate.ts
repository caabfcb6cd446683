import { en } from './catalogueEn';
import { zh } from './catalogueZh';

export type Locale = 'en' | 'zh';
export type Values = Record<string, string | number | boolean>;
export type Translate = (key: string, values?: Values) => string;

const kDictionaries: Record<Locale, Record<string, string>> = { en, zh };
const kPlaceholder = /\{([A-Za-z0-9_]+)\}/g;

function lookup(dictionary: Record<string, string>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(dictionary, key) ? dictionary[key] : undefined;
}

// A text that counts has a form for each plural category of its language,
// `key#one`, `key#other` (and `#few`, `#many` where a language has them),
// chosen by the locale's plural rules for the value `count`.
const kPluralRules: Record<Locale, Intl.PluralRules> = {
  en: new Intl.PluralRules('en'),
  zh: new Intl.PluralRules('zh'),
};

export function pluralKey(locale: Locale, key: string, count: number): string {
  return `${key}#${kPluralRules[locale].select(count)}`;
}

function textOf(locale: Locale, dictionary: Record<string, string>, key: string, values?: Values): string | undefined {
  const count = values?.count;
  if (typeof count === 'number') {
    const counted = lookup(dictionary, pluralKey(locale, key, count)) ?? lookup(dictionary, `${key}#other`);
    if (counted !== undefined) return counted;
  }
  return lookup(dictionary, key);
}

// The text of `key` in `locale`, else in English, else the key itself; its
// form for `values.count` when it counts. With values, each placeholder named
// by one of their properties is replaced by that value as plain text; other
// placeholders stay as written.
export function translate(locale: Locale, key: string, values?: Values): string {
  const text = textOf(locale, kDictionaries[locale], key, values) ?? textOf('en', en, key, values) ?? key;
  if (!values) return text;
  return text.replace(kPlaceholder, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function translatorFor(locale: Locale): Translate {
  return (key, values) => translate(locale, key, values);
}

const kFailureKeys: ReadonlyArray<readonly [string, string]> = [
  ['browser_not_installed', 'chat.error.browser_not_installed'],
  ['browser_extension_missing', 'chat.error.browser_extension_missing'],
  ['browser_extension_disabled', 'chat.error.browser_extension_disabled'],
  ['browser_extension_unconfirmed', 'chat.error.browser_extension_unconfirmed'],
  ['browser_selection_required', 'chat.error.browser_selection_required'],
  ['browser_launch_unconfirmed', 'chat.error.browser_launch_unconfirmed'],
  ['browser_bridge_not_connected', 'chat.error.browser_bridge_not_connected'],
  ['browser_protocol_mismatch', 'chat.error.browser_protocol_mismatch'],
  ['browser_identity_unverified', 'chat.error.browser_identity_unverified'],
  ['account_sign_in_required', 'chat.error.sign_in'],
  ['account_verification_required', 'chat.error.verify_email'],
  ['computer_use_disabled', 'chat.error.computer_use_disabled'],
  ['computer_use_unverified', 'chat.error.computer_use_unverified'],
  ['context_limit_exceeded', 'chat.error.context_limit'],
  ['browser_connection_required', 'chat.error.browser_connection'],
];

// The causes a general failure may name, each worded with what to do.
const kFailureCauses: ReadonlyArray<string> = [
  'network_connect',
  'network_timeout',
  'network_request',
  'signed_out',
  'billing',
  'rate_limited',
  'server_error',
  'service_refused',
  'stream_interrupted',
  'service_wait_too_long',
  'no_progress',
  'cancelled',
  'disk_full',
  'disk_read_only',
  'disk_failing',
  'clock_wrong',
  // The model's answer, refused by the answer check for what it held.
  'answer_links',
  'answer_markers',
  'answer_interactive_view',
  'answer_reference',
  'answer_malformed',
];

// The catalogue key for a failure text: only an exact code matches; else the
// failure's cause, when it names one; anything else, the empty text
// included, is the general failure.
export function failureMessageKey(failure: string, cause?: string): string {
  for (const [code, key] of kFailureKeys) if (failure === code) return key;
  const named = kFailureCauses.includes(failure) ? failure : cause;
  if (named !== undefined && kFailureCauses.includes(named)) return `chat.error.cause.${named}`;
  return 'chat.error.request_failed';
}

// The label a chat turn's failure carries when its cause or its general
// words say it.
const kGeneralFailureLabel = 'request failed, try again...';

// The catalogue key for a chat turn's failure that reaches another window
// (the activity panel) as its label and cause, worded as the chat words it;
// null for a text that is none of the chat's failures.
export function chatFailureKey(failure: string, cause?: string | null): string | null {
  const known =
    failure === kGeneralFailureLabel ||
    kFailureCauses.includes(failure) ||
    kFailureKeys.some(([code]) => code === failure) ||
    (cause != null && kFailureCauses.includes(cause));
  return known ? failureMessageKey(failure, cause ?? undefined) : null;
}

export function isAccountFailure(failure: string): boolean {
  return failure === 'account_sign_in_required' || failure === 'account_verification_required';
}
