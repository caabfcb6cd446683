// The activity window's own words and the rules that pick the header's status,
// its button and the screen's placeholder and badge from the page state.
import type { Locale } from '../i18n/translate';
import type { ActivityState } from './activityFold';
import { normalisedAction } from './stepLabels';

export const kActivityTexts = {
  en: {
    browserTitle: 'Browser',
    computerTitle: 'Computer Use',
    done: 'Done',
    failed: 'Failed',
    stopped: 'Stopped',
    browsing: 'Browsing',
    usingComputer: 'Using computer',
    stop: 'Stop',
    stopTitle: 'Stop now',
    hide: 'Hide',
    hideTitle: 'Hide picture in picture',
    close: 'Close',
    closeTitle: 'Close picture in picture',
    browserView: 'Current browser page',
    computerView: 'Current Computer Use view',
    noView: 'No view was captured',
    awaitingApproval: 'Waiting for your approval',
    awaitingModel: 'Waiting for the next model response…',
    modelFailed: 'Model request failed',
    awaitingObservation: 'Waiting for the next observation…',
    viewUnavailable: 'Unable to show the view',
    findingApp: 'Finding the app…',
    preparingApp: 'Preparing the app view…',
    capturing: 'Capturing the app view…',
    awaitingFirst: 'Waiting for the first observation…',
    looking: 'Looking',
    awaitingView: 'Awaiting view',
    lookingAtScreen: 'Looking at the screen',
    confirmationNeeded: 'Your confirmation is needed',
    deny: 'Deny and stop',
    alwaysAllow: 'Always allow',
    allowTask: 'Allow this task',
  },
  zh: {
    browserTitle: 'Browser',
    computerTitle: '电脑操作',
    done: '已完成',
    failed: '失败',
    stopped: '已停止',
    browsing: '正在浏览',
    usingComputer: '正在使用电脑',
    stop: '停止',
    stopTitle: '立即停止',
    hide: '隐藏',
    hideTitle: '隐藏画中画',
    close: '关闭',
    closeTitle: '关闭画中画',
    browserView: '浏览器当前页面',
    computerView: '电脑操作当前画面',
    noView: '本次未获取画面',
    awaitingApproval: '正在等待你的授权',
    awaitingModel: '正在等待模型继续响应…',
    modelFailed: '模型请求失败',
    awaitingObservation: '等待下一次观察…',
    viewUnavailable: '暂时无法显示画面',
    findingApp: '正在查找应用…',
    preparingApp: '正在准备应用画面…',
    capturing: '正在获取应用画面…',
    awaitingFirst: '等待首次观察…',
    looking: '正在查看',
    awaitingView: '等待画面',
    lookingAtScreen: '正在查看屏幕',
    confirmationNeeded: '需要你的确认',
    deny: '拒绝并停止',
    alwaysAllow: '始终允许',
    allowTask: '允许本次',
  },
} satisfies Record<Locale, Record<string, string>>;

export type ActivityTextKey = keyof (typeof kActivityTexts)['en'];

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
