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

// The program's own texts that reach this window as they are sent (the
// risk reasons of a confirmation, the end of a stopped task), with their
// Chinese; any other text is shown as it came.
const kProgramTextsZh: Readonly<Record<string, string>> = {
  'Super+Q quits the app and may discard unsaved work': 'Super+Q 会退出应用，可能丢失未保存的内容',
  'modifier + delete can move items to trash or delete content': '修饰键 + Delete 可能把项目移到回收站或删除内容',
  'This action may delete content': '此操作可能删除内容',
  'This Linux application contains privileged or sensitive controls': '此 Linux 应用包含特权或敏感控件',
  'Task aborted: stopped': '任务已中止：已停止',
  'Computer Use lifecycle lock poisoned': '电脑操作生命周期锁已损坏',
};

export function programText(text: string, locale: Locale): string {
  return locale === 'zh' ? (kProgramTextsZh[text] ?? text) : text;
}
