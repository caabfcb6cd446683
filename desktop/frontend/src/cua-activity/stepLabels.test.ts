import { describe, expect, it } from 'vitest';
import type { Locale } from '../i18n/translate';
import { stepDescription, stepLabel } from './stepLabels';

describe('stepLabel', () => {
  it.each<[string, string, Locale, string]>([
    ['getAxState', 'started', 'en', 'Observing app'],
    ['getAXState', 'completed', 'en', 'Observed app'],
    ['get_axstate', 'started', 'zh', '正在观察应用'],
    ['get_app_state', 'completed', 'zh', '已观察应用'],
    ['getScreenshot', 'completed', 'en', 'Looked'],
    ['present', 'started', 'en', 'Showing app'],
    ['doubleClick', 'started', 'en', 'Double-clicking'],
    ['waitForLoad', 'completed', 'en', 'Page loaded'],
    ['type_text', 'completed', 'zh', '已输入文本'],
    ['pressKey', 'started', 'en', 'Pressing key'],
    ['press', 'completed', 'en', 'Pressed key'],
    ['stop_session', 'completed', 'zh', '浏览器会话已结束'],
    ['launch_rocket', 'completed', 'zh', '操作完成'],
    ['toString', 'started', 'en', 'Working'],
    ['click', 'failed', 'en', 'Action failed'],
    ['getAxState', 'failed', 'zh', '操作失败'],
    // Only "started" runs; any other phase reads as finished.
    ['scroll', 'skipped', 'en', 'Scrolled'],
  ])('%s %s (%s) reads "%s"', (action, phase, locale, want) => {
    expect(stepLabel({ action, phase }, locale)).toBe(want);
  });
});

describe('stepDescription', () => {
  it.each([
    ['click', 'click · Save button', 'Save button'],
    ['click', 'click · ', ''],
    ['click', 'clicked · Save', 'clicked · Save'],
    ['click', 'click ·Save', 'click ·Save'],
    ['click', 'Save · click · x', 'Save · click · x'],
    ['', ' · Save', ' · Save'],
  ])('%s with "%s" shows "%s"', (action, description, want) => {
    expect(stepDescription({ action, description })).toBe(want);
  });
});
