// A notice a view keeps to show later, kept as what to say (a catalogue key
// and its values) rather than as text, so that one shown before the window's
// language changes is said again in the new language. A text that comes from
// the program as it is (a failure) stays as it came.
import type { Translate, Values } from './translate';

export type ShownNotice = { key: string; values?: Values } | { text: string } | null;

export const kNoNotice: ShownNotice = null;

export function shownNotice(t: Translate, notice: ShownNotice): string {
  if (notice === null) return '';
  return 'text' in notice ? notice.text : t(notice.key, notice.values);
}
