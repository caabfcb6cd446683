// A failed learning job's reason in the user's words. The learner keeps the
// service's and the program's own English reason ("billing_recovery_required:
// memory request interrupted"); the view says what it means and what to do,
// in the window's language.
import type { Translate } from '../../i18n/translate';

const kRecoveryPrefix = 'billing_recovery_required: ';
const kNotSentMarker = 'billing_predispatch_rejected';
// The learner's own texts for an answer that arrived but cannot be used
// (assistant/learning/memory_extract).
const kUnusableAnswers = new Set([
  'invalid response JSON',
  'memory response incomplete',
  'invalid memory extraction',
  'memory response exceeds budget',
]);
const kInterrupted = new Set(['memory request interrupted', 'memory response interrupted']);

export function learningFailureKey(error: string): string {
  if (error.includes(kNotSentMarker)) return 'settings.memory.failure.not_sent';
  const fenced = error.startsWith(kRecoveryPrefix);
  const cause = fenced ? error.slice(kRecoveryPrefix.length) : error;
  if (kUnusableAnswers.has(cause)) return 'settings.memory.failure.unusable_answer';
  if (kInterrupted.has(cause)) return 'settings.memory.failure.interrupted';
  return fenced ? 'settings.memory.failure.recovery' : 'settings.memory.failure.other';
}

export function learningFailureText(t: Translate, error: string): string {
  return t(error === '' ? 'settings.memory.no_error_kept' : learningFailureKey(error));
}
