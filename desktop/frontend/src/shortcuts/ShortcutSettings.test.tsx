import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { CaptureResult, ShortcutSettingsRecord } from '../services/shortcutServices';
import { createServices } from '../services/services';
import { deferred, FakeShell, settle, type Deferred } from '../test/fakeShell';
import { ShortcutSettings } from './ShortcutSettings';

const kSettings: ShortcutSettingsRecord = {
  spotlight_hotkey: 'CommandOrControl+Shift+Space',
  screenshot_hotkey: 'CommandOrControl+Shift+S',
  default_spotlight_hotkey: 'CommandOrControl+Shift+Space',
  default_screenshot_hotkey: 'CommandOrControl+Shift+S',
  spotlight_active: true,
  screenshot_active: true,
};

const kSaveFailed =
  'This shortcut could not be registered. It may be occupied or reserved by the system. Choose another combination; the current status is shown below.';

let captures: Array<Deferred<CaptureResult>> = [];

// The recording queue is the page's: leave no capture call unanswered.
afterEach(async () => {
  captures.splice(0).forEach((answer) => answer.resolve({ hotkey: null, reason: 'cancelled' }));
  await settle();
});

function shellWith(settingsAnswers: Array<() => Promise<unknown>>) {
  const shell = new FakeShell('main');
  captures = [];
  let reads = 0;
  shell
    .answer('get_shortcut_settings', () => settingsAnswers[Math.min(reads++, settingsAnswers.length - 1)]())
    .answer('capture_shortcut', () => {
      const answer = deferred<CaptureResult>();
      captures.push(answer);
      return answer.promise;
    })
    .answer('cancel_shortcut_capture', () => Promise.resolve(null))
    .install();
  return shell;
}

function mount() {
  render(
    <I18nProvider>
      <ShortcutSettings services={createServices(true)} />
    </I18nProvider>,
  );
}

const spotlightButton = () => screen.getByRole('button', { name: 'Show Spotlight: Change shortcut' });

async function recordCandidate(hotkey: string) {
  await waitFor(() => expect(spotlightButton()).toHaveProperty('disabled', false));
  fireEvent.click(spotlightButton());
  await waitFor(() => expect(captures).toHaveLength(1));
  captures[0].resolve({ hotkey, reason: 'captured' });
  await screen.findByText('Ctrl+Alt+K');
}

describe('ShortcutSettings', () => {
  it('a refused save shows the generic message and the re-read registration state', async () => {
    const shell = shellWith([
      () => Promise.resolve(kSettings),
      () => Promise.resolve({ ...kSettings, spotlight_active: false }),
    ]);
    shell.answer('set_shortcut', () => Promise.reject('Unsupported shortcut key or combination'));
    localStorage.setItem('tarvo.locale', 'en');
    mount();
    await recordCandidate('Control+Alt+KeyK');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm and use' }));
    expect((await screen.findByRole('alert')).textContent).toBe(kSaveFailed);
    expect(screen.getByText('Shortcut unavailable. Choose another combination.')).toBeTruthy();
    expect(shell.invocations.find((call) => call.command === 'set_shortcut')?.args).toEqual({
      target: 'spotlight',
      hotkey: 'Control+Alt+KeyK',
      overrideConfirmed: true,
    });
    // The editor stays open with its candidate.
    expect(screen.getByText('Ctrl+Alt+K')).toBeTruthy();
  });

  it('says the status is unverified when the read after a refused save fails too', async () => {
    const shell = shellWith([() => Promise.resolve(kSettings), () => Promise.reject('store unavailable')]);
    shell.answer('set_shortcut', () => Promise.reject('Bare Escape is reserved for cancelling operations'));
    localStorage.setItem('tarvo.locale', 'en');
    mount();
    await recordCandidate('Control+Alt+KeyK');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm and use' }));
    await waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe(
        'Saving failed and the current shortcut status could not be verified. Reopen settings.',
      ),
    );
  });

  it('keeps stale reads from overwriting the rows while a save runs', async () => {
    const stale = deferred<unknown>();
    const shell = shellWith([() => Promise.resolve(kSettings), () => stale.promise]);
    const saved = deferred<unknown>();
    shell.answer('set_shortcut', () => saved.promise);
    localStorage.setItem('tarvo.locale', 'en');
    mount();
    await recordCandidate('Control+Alt+KeyK');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm and use' }));
    shell.deliver('tarvo://shortcuts-changed', null);
    window.dispatchEvent(new Event('focus'));
    await settle();
    const reads = () => shell.invocations.filter((call) => call.command === 'get_shortcut_settings').length;
    expect(reads()).toBe(1);
    saved.resolve('Control+Alt+KeyK');
    await waitFor(() => expect(reads()).toBe(2));
    stale.resolve({ ...kSettings, spotlight_hotkey: 'Control+Alt+KeyK' });
    await waitFor(() => expect(spotlightButton().textContent).toBe('Ctrl+Alt+K'));
    expect(screen.queryByText('Confirm and use')).toBeNull();
  });

  it('Reset confirms the default combination', async () => {
    const shell = shellWith([() => Promise.resolve({ ...kSettings, spotlight_hotkey: 'Alt+KeyJ' }), () => Promise.resolve(kSettings)]);
    shell.answer('set_shortcut', () => Promise.resolve('CommandOrControl+Shift+Space'));
    localStorage.setItem('tarvo.locale', 'en');
    mount();
    await waitFor(() => expect(spotlightButton().textContent).toBe('Alt+J'));
    fireEvent.click(spotlightButton());
    await waitFor(() => expect(captures).toHaveLength(1));
    captures[0].resolve({ hotkey: null, reason: 'cancelled' });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Reset' })).toHaveProperty('disabled', false));
    // A cancelled recording shows no error.
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(screen.getByText(/^Use Ctrl\+Shift\+Space for Show Spotlight\?/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm and use' }));
    await waitFor(() => expect(spotlightButton().textContent).toBe('Ctrl+Shift+Space'));
    expect(shell.invocations.find((call) => call.command === 'set_shortcut')?.args).toEqual({
      target: 'spotlight',
      hotkey: 'CommandOrControl+Shift+Space',
      overrideConfirmed: true,
    });
  });

  it.each([
    ['focus_lost', 'Recording stopped because the window lost focus.'],
    ['timeout', 'Recording timed out. Try again.'],
    ['unsupported_key', 'This key cannot be registered. Try another combination.'],
    ['unavailable', 'Recording could not start safely. Check system permissions and try again.'],
  ])('a recording ended by %s says so and keeps the candidate', async (reason, text) => {
    shellWith([() => Promise.resolve(kSettings)]);
    localStorage.setItem('tarvo.locale', 'en');
    mount();
    await waitFor(() => expect(spotlightButton()).toHaveProperty('disabled', false));
    fireEvent.click(spotlightButton());
    await waitFor(() => expect(captures).toHaveLength(1));
    captures[0].resolve({ hotkey: null, reason, message: 'native text' });
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByRole('status').textContent).toBe('Ctrl+Shift+Space');
  });
});
