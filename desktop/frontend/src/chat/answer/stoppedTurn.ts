// A turn the user stopped. The desktop program stores what the turn had,
// followed by a notice in English whatever the window's language, and
// answers the send with the stop's own text; the windows show the turn as
// stopped (never as a failure) and the notice in their own language.
import type { Locale } from '../../i18n/translate';

// The send's answer for a turn the user stopped.
export const kStoppedBySend = 'stopped by user';

export function isStoppedSend(failure: string): boolean {
  return failure === kStoppedBySend;
}

// What the program stores at the end of a stopped turn's text.
export const kStoredStoppedNotice = 'Stopped. Work may be incomplete.';

export const kStoppedNotice = {
  en: kStoredStoppedNotice,
  zh: '已停止，工作可能未完成。',
} satisfies Record<Locale, string>;

// The answer without the stored notice, and whether it had one: the notice
// alone (nothing was answered yet), or after a blank line.
export function splitStoppedNotice(text: string): { body: string; stopped: boolean } {
  if (text === kStoredStoppedNotice) return { body: '', stopped: true };
  const tail = `\n\n${kStoredStoppedNotice}`;
  if (text.endsWith(tail)) return { body: text.slice(0, text.length - tail.length).trimEnd(), stopped: true };
  return { body: text, stopped: false };
}
