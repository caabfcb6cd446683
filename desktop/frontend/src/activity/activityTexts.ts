// The activity window's own words and the rules that pick the header's status,
// its button and the screen's placeholder and badge from the page state.
import { translate, type Locale } from '../i18n/translate';
import type { ActivityState } from './activityFold';
import { normalisedAction } from './stepLabels';

// The window's words come from the catalogue (keys "activity.<name>"), read
// once per language.
const kActivityKeys = [
  'browserTitle',
  'computerTitle',
  'done',
  'failed',
  'stopped',
  'browsing',
  'usingComputer',
  'stop',
  'stopTitle',
  'hide',
  'hideTitle',
  'close',
  'closeTitle',
  'browserView',
  'computerView',
  'noView',
  'awaitingApproval',
  'awaitingModel',
  'modelFailed',
  'awaitingObservation',
  'viewUnavailable',
  'findingApp',
  'preparingApp',
  'capturing',
  'awaitingFirst',
  'looking',
  'awaitingView',
  'lookingAtScreen',
  'confirmationNeeded',
  'deny',
  'alwaysAllow',
  'allowTask',
] as const;

export type ActivityTextKey = (typeof kActivityKeys)[number];

function activityTextsIn(locale: Locale): Record<ActivityTextKey, string> {
  return Object.fromEntries(kActivityKeys.map((key) => [key, translate(locale, `activity.${key}`)])) as Record<
    ActivityTextKey,
    string
  >;
}

export const kActivityTexts: Record<Locale, Record<ActivityTextKey, string>> = {
  en: activityTextsIn('en'),
  zh: activityTextsIn('zh'),
};


type ActivityView = Pick<ActivityState, 'mode' | 'status' | 'confirmation' | 'activities'>;

export function headerStatusKey({ mode, status }: ActivityView): ActivityTextKey {
  if (status === 'done') return 'done';
  if (status === 'failed') return 'failed';
  if (status === 'aborted') return 'stopped';
  return mode === 'browser' ? 'browsing' : 'usingComputer';
}

export type HeaderButton = 'stop' | 'hide' | 'close' | null;

// The page itself changes nothing on these presses: the status follows the
// program's events.
export function headerButton({ mode, status }: ActivityView): HeaderButton {
  if (status === 'running') return mode === 'browser' ? 'hide' : 'stop';
  return status === 'idle' ? null : 'close';
}

export function placeholderKey({ status, confirmation, activities }: ActivityView): ActivityTextKey {
  if (status === 'done' || status === 'aborted' || status === 'failed') return 'noView';
  if (confirmation) return 'awaitingApproval';
  const newest = activities.at(-1);
  if (!newest) return 'awaitingFirst';
  const action = normalisedAction(newest.action);
  if (action === 'model_response') {
    if (newest.phase === 'started') return 'awaitingModel';
    return newest.phase === 'failed' ? 'modelFailed' : 'awaitingObservation';
  }
  if (newest.phase === 'failed') return 'viewUnavailable';
  if (action === 'resolve_app') return newest.phase === 'started' ? 'findingApp' : 'preparingApp';
  return 'capturing';
}

export function badgeKey({ mode, screenshot }: Pick<ActivityState, 'mode' | 'screenshot'>): ActivityTextKey {
  if (mode === 'browser') return 'browsing';
  return screenshot ? 'looking' : 'awaitingView';
}
