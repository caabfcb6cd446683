// The words a step of the activity feed reads with: the action's label while
// it runs and after it finished, and its description without a repeated name.
import type { Locale } from '../i18n/translate';
import type { ActivityEntry } from './activityFold';

interface StepWords {
  started: string;
  finished: string;
}

type StepLabel = Record<Locale, StepWords>;

function label(en: [string, string], zh: [string, string]): StepLabel {
  return { en: { started: en[0], finished: en[1] }, zh: { started: zh[0], finished: zh[1] } };
}

const kTyping = label(['Typing text', 'Typed text'], ['正在输入文本', '已输入文本']);
const kPressing = label(['Pressing key', 'Pressed key'], ['正在按键', '已按键']);

const kStepLabels: Readonly<Record<string, StepLabel>> = {
  resolve_app: label(['Finding app', 'Found app'], ['正在查找应用', '已找到应用']),
  model_response: label(['Waiting for model response', 'Model responded'], ['正在等待模型响应', '模型已响应']),
  list_apps: label(['Listing apps', 'Listed apps'], ['正在查找应用', '已查找应用']),
  get_app_state: label(['Observing app', 'Observed app'], ['正在观察应用', '已观察应用']),
  click: label(['Clicking', 'Clicked'], ['正在点击', '已点击']),
  double_click: label(['Double-clicking', 'Double-clicked'], ['正在双击', '已双击']),
  move: label(['Moving pointer', 'Moved pointer'], ['正在移动指针', '已移动指针']),
  scroll: label(['Scrolling', 'Scrolled'], ['正在滚动', '已滚动']),
  drag: label(['Dragging', 'Dragged'], ['正在拖动', '已拖动']),
  type: kTyping,
  type_text: kTyping,
  keypress: kPressing,
  press_key: kPressing,
  press: kPressing,
  wait: label(['Waiting', 'Waited'], ['正在等待', '等待完成']),
  screenshot: label(['Looking', 'Looked'], ['正在查看', '已查看']),
  perform_secondary_action: label(['Using element action', 'Used element action'], ['正在执行元素操作', '元素操作完成']),
  select_text: label(['Selecting text', 'Selected text'], ['正在选择文本', '已选择文本']),
  set_value: label(['Setting value', 'Set value'], ['正在设置字段', '已设置字段']),
  paste: label(['Pasting content', 'Pasted content'], ['正在粘贴内容', '已粘贴内容']),
  present_app: label(['Showing app', 'App shown'], ['正在显示应用', '已显示应用']),
  list_tabs: label(['Finding tabs', 'Found tabs'], ['正在查找标签页', '已查找标签页']),
  open_tab: label(['Opening page', 'Opened page'], ['正在打开网页', '已打开网页']),
  claim_tab: label(['Connecting to tab', 'Connected to tab'], ['正在连接标签页', '已连接标签页']),
  release_tab: label(['Releasing tab', 'Released tab'], ['正在释放标签页', '已释放标签页']),
  stop_session: label(['Ending browser session', 'Ended browser session'], ['正在结束浏览器会话', '浏览器会话已结束']),
  navigate: label(['Navigating', 'Navigated'], ['正在打开网址', '已打开网址']),
  wait_for_load: label(['Waiting for page', 'Page loaded'], ['正在等待页面', '页面已加载']),
  observe: label(['Reading page', 'Read page'], ['正在读取页面', '已读取页面']),
  close_tab: label(['Closing tab', 'Closed tab'], ['正在关闭标签页', '已关闭标签页']),
};

const kOtherStep = label(['Working', 'Completed'], ['正在操作', '操作完成']);
const kFailedStep: Record<Locale, string> = { en: 'Action failed', zh: '操作失败' };

// Names the agent's tools use for actions the table already knows.
const kAliases: Readonly<Record<string, string>> = {
  get_screenshot: 'screenshot',
  get_axstate: 'get_app_state',
  get_ax_state: 'get_app_state',
  present: 'present_app',
};

const kDescriptionSeparator = ' · ';

// "getAxState" and "get_ax_state" name the same action; so do "getAXState"
// and "get_axstate".
export function normalisedAction(action: string): string {
  const snake = action.replace(/([a-z0-9])([A-Z])/g, '$1_$2').toLowerCase();
  return kAliases[snake] ?? snake;
}

export function stepLabel(entry: Pick<ActivityEntry, 'action' | 'phase'>, locale: Locale): string {
  if (entry.phase === 'failed') return kFailedStep[locale];
  const name = normalisedAction(entry.action);
  const words = Object.hasOwn(kStepLabels, name) ? kStepLabels[name] : kOtherStep;
  return entry.phase === 'started' ? words[locale].started : words[locale].finished;
}

// Descriptions often repeat the action's name before the detail; the label
// already says it.
export function stepDescription(entry: Pick<ActivityEntry, 'action' | 'description'>): string {
  const prefix = entry.action + kDescriptionSeparator;
  return entry.action !== '' && entry.description.startsWith(prefix)
    ? entry.description.slice(prefix.length)
    : entry.description;
}
