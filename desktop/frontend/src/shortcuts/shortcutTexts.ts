// The shortcut block's and dialog's own texts, in both languages.
import type { Locale } from '../i18n/translate';
import type { ShortcutTarget } from '../services/shortcutServices';

type Pair = Record<Locale, string>;

export const kTargetLabels: Record<ShortcutTarget, Pair> = {
  spotlight: { en: 'Show Spotlight', zh: '唤出聚焦搜索' },
  screenshot: { en: 'Screenshot', zh: '截图' },
};

export const kShortcutTexts = {
  changeShortcut: { en: 'Change shortcut', zh: '更改快捷键' },
  preparing: { en: 'Preparing, please wait…', zh: '正在准备，请稍候…' },
  pressShortcut: { en: 'Press your shortcut…', zh: '请按下快捷键…' },
  loading: { en: 'Loading…', zh: '加载中…' },
  unavailable: { en: 'Shortcut unavailable. Choose another combination.', zh: '快捷键不可用，请选择其他组合。' },
  editorHint: {
    en: 'When ready, press and release your shortcut. Click the shortcut above to record again.',
    zh: '准备好后，按下并松开快捷键。点击上方的快捷键可重新录制。',
  },
  releaseKeys: { en: 'Release all keys to finish', zh: '松开所有按键以完成' },
  stopRecording: { en: 'Stop recording', zh: '停止录制' },
  confirmGroup: { en: 'Confirm shortcut', zh: '确认快捷键' },
  back: { en: 'Back', zh: '返回' },
  confirmAndUse: { en: 'Confirm and use', zh: '确认并使用' },
  saving: { en: 'Saving…', zh: '正在保存…' },
  reset: { en: 'Reset', zh: '重置' },
  cancel: { en: 'Cancel', zh: '取消' },
  save: { en: 'Save', zh: '保存' },
  saveFailed: {
    en: 'This shortcut could not be registered. It may be occupied or reserved by the system. Choose another combination; the current status is shown below.',
    zh: '无法注册此快捷键，它可能已被占用或为系统保留。请选择其他组合；当前状态显示在下方。',
  },
  saveUnverified: {
    en: 'Saving failed and the current shortcut status could not be verified. Reopen settings.',
    zh: '保存失败，且无法确认当前快捷键状态。请重新打开设置。',
  },
  dialogTitle: { en: 'Keyboard shortcuts', zh: '快捷键' },
  dialogDescription: { en: 'Quick access to Spotlight and screenshots.', zh: '快速唤出聚焦搜索和截图。' },
  close: { en: 'Close', zh: '关闭' },
} satisfies Record<string, Pair>;

export const kRecordingErrors: Record<string, Pair> = {
  focus_lost: { en: 'Recording stopped because the window lost focus.', zh: '窗口失去焦点，录制已停止。' },
  timeout: { en: 'Recording timed out. Try again.', zh: '录制超时，请重试。' },
  unsupported_key: { en: 'This key cannot be registered. Try another combination.', zh: '此按键无法注册，请尝试其他组合。' },
};

export const kRecordingFailed: Pair = {
  en: 'Recording could not start safely. Check system permissions and try again.',
  zh: '无法安全地开始录制，请检查系统权限后重试。',
};

export function confirmationNote(locale: Locale, label: string, shown: string): string {
  return locale === 'zh'
    ? `将“${label}”设为 ${shown}？系统允许时可能替代其他应用的快捷键，无法检测所有冲突。系统保留或排他占用的组合不会被强制覆盖。`
    : `Use ${shown} for ${label}? Where the system allows, this may replace another app’s shortcut. Not all conflicts can be detected. System-reserved or exclusively owned shortcuts will not be forcibly overridden.`;
}
