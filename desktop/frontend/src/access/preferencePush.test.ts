import { describe, expect, it } from 'vitest';
import type { BrowserPreferences } from '../services/accessServices';
import { deferred, settle, type Deferred } from '../test/fakeShell';
import { PreferencePush, readPreferences } from './preferencePush';

function recorder() {
  const sent: Array<{ preferences: BrowserPreferences; answer: Deferred<boolean> }> = [];
  const send = (preferences: BrowserPreferences) => {
    const answer = deferred<boolean>();
    sent.push({ preferences, answer });
    return answer.promise;
  };
  return { sent, send };
}

const light: BrowserPreferences = { locale: 'en', theme: 'light', palette: {} };

describe('PreferencePush', () => {
  it('folds every trigger during a request into exactly one more, sent with the values of that moment', async () => {
    const { sent, send } = recorder();
    let current = light;
    const push = new PreferencePush(send, () => current);
    push.trigger();
    current = { ...light, theme: 'dark' };
    push.trigger();
    push.trigger();
    expect(sent).toHaveLength(1);
    sent[0].answer.resolve(true);
    await settle();
    expect(sent.map((entry) => entry.preferences.theme)).toEqual(['light', 'dark']);
    sent[1].answer.resolve(true);
    await settle();
    expect(sent).toHaveLength(2);
  });

  it('goes on after a refused request and sends nothing once stopped', async () => {
    const { sent, send } = recorder();
    const push = new PreferencePush(send, () => light);
    push.trigger();
    push.trigger();
    sent[0].answer.reject(new Error('Tarvo browser extension is unavailable'));
    await settle();
    expect(sent).toHaveLength(2);
    push.stop();
    sent[1].answer.resolve(false);
    await settle();
    push.trigger();
    expect(sent).toHaveLength(2);
  });
});

describe('readPreferences', () => {
  it('reads Chinese and dark from the root element and leaves empty colours out', () => {
    const root = document.documentElement;
    root.setAttribute('lang', 'zh-Hans');
    root.setAttribute('data-theme', 'dark');
    root.style.setProperty('--bg', ' #101010 ');
    root.style.setProperty('--accent', '');
    const preferences = readPreferences(root);
    root.style.removeProperty('--bg');
    expect(preferences).toEqual({ locale: 'zh', theme: 'dark', palette: { '--bg': '#101010' } });
  });

  it.each([
    ['en', 'system', 'en', 'light'],
    ['', 'light', 'en', 'light'],
  ])('lang "%s" and theme "%s" give %s and %s', (lang, theme, locale, effective) => {
    document.documentElement.setAttribute('lang', lang);
    document.documentElement.setAttribute('data-theme', theme);
    expect(readPreferences()).toMatchObject({ locale, theme: effective });
  });
});
