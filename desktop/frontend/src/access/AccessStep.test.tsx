import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { BrowserStatus } from '../services/accessServices';
import { createServices } from '../services/services';
import { FakeShell } from '../test/fakeShell';
import { AccessStep } from './AccessStep';
import { browserStatus, chromium, permissionStatus } from './accessTestRecords';

interface Facts {
  roots?: number;
  browser?: BrowserStatus;
  enabled?: boolean;
}

function shellWith({ roots = 0, browser = browserStatus({ any_extension_connected: true }), enabled = true }: Facts) {
  return new FakeShell()
    .answer('desktop_permissions_status', async () => permissionStatus('linux', 'unknown', 'unknown', 'unknown', true))
    .answer('browser_status', async () => browser)
    .answer('computer_use_is_enabled', async () => enabled)
    .answer('list_roots', async () => Array.from({ length: roots }, (_, id) => ({ id, workspace_id: 1, path: `/r${id}`, added_at: '' })))
    .answer('desktop_capture_check_status', async () => ({ tested_for_build: true }))
    .install();
}

function mount() {
  render(
    <I18nProvider>
      <AccessStep workspace="Personal" onContinue={() => {}} services={createServices(true)} />
    </I18nProvider>,
  );
}

const continueButton = () => screen.getByRole('button', { name: 'Setup complete, continue' }) as HTMLButtonElement;
const expanded = () => document.querySelector('[aria-expanded="true"]')?.closest('section')?.getAttribute('data-section');

describe('AccessStep', () => {
  it.each([
    ['no folder yet', { roots: 0 }, false],
    ['a folder and no browser installed', { roots: 1, browser: browserStatus({ chrome_installed: false }) }, true],
    ['a folder and a connected extension', { roots: 1 }, true],
    ['a folder with computer use off', { roots: 1, enabled: false }, false],
  ])('with %s "Setup complete, continue" is enabled: %s', async (_name, facts, enabled) => {
    const shell = shellWith(facts);
    mount();
    await waitFor(() => expect(shell.invocations.some((call) => call.command === 'list_roots')).toBe(true));
    await waitFor(() => expect(screen.getByText(/Linux asks for no permission for screen capture and input/)).toBeTruthy());
    expect(continueButton().disabled).toBe(!enabled);
  });

  // The browser section names the browsers found; the folder badge counts in
  // proper words.
  it.each([
    ['en', 'only Chromium', 1, browserStatus({ browsers: [chromium(), { ...chromium(), id: 'edge', name: 'Microsoft Edge', installed: false }] }), 'Browser extension (Chromium)', '1 folder authorized'],
    ['en', 'Chromium and Edge', 2, browserStatus({ browsers: [chromium(), { ...chromium(), id: 'edge', name: 'Microsoft Edge' }] }), 'Browser extension (Chromium / Microsoft Edge)', '2 folders authorized'],
    ['en', 'no browser', 3, browserStatus({ chrome_installed: false }), 'Browser extension (Chrome / Edge)', '3 folders authorized'],
    ['zh', 'only Chromium', 1, browserStatus({ browsers: [chromium()] }), '浏览器扩展（Chromium）', '已授权 1 个目录'],
  ] as const)('in %s with %s and %i folders', async (locale, _name, roots, browser, title, badge) => {
    localStorage.setItem('tarvo.locale', locale);
    try {
      shellWith({ roots, browser });
      mount();
      const section = await waitFor(() => {
        const found = document.querySelector('[data-section="chrome"] .welcome-permission-title span');
        expect(found?.textContent).toBe(title);
        return found;
      });
      expect(section).toBeTruthy();
      await waitFor(() => expect(document.querySelector('[data-section="files"] .welcome-permission-badge')?.textContent).toBe(badge));
    } finally {
      localStorage.removeItem('tarvo.locale');
    }
  });

  it('opens the browser section on arrival when Chrome is installed without its extension', async () => {
    shellWith({ roots: 1, browser: browserStatus() });
    mount();
    await waitFor(() => expect(expanded()).toBe('chrome'));
  });

  it('keeps a poll failure on screen after later polls succeed, until an action starts', async () => {
    const shell = shellWith({ roots: 1 });
    shell.answer('list_roots', async () => Promise.reject('store locked'));
    mount();
    expect((await screen.findByRole('alert')).textContent).toBe('store locked');
    shell.answer('list_roots', async () => [{ id: 1, workspace_id: 1, path: '/r', added_at: '' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Recheck' }));
    await waitFor(() => expect(screen.getByText('1 folder authorized')).toBeTruthy());
    expect(screen.getByRole('alert').textContent).toBe('store locked');
    shell.answer('plugin:dialog|open', async () => null);
    fireEvent.click(screen.getByText('Local files'));
    fireEvent.click(screen.getByRole('button', { name: 'Add a folder' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });
});
