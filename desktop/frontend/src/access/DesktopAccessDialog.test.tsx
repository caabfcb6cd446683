import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { BrowserStatus, DesktopPermissionStatus } from '../services/accessServices';
import { createServices } from '../services/services';
import { deferred, FakeShell } from '../test/fakeShell';
import { browserStatus, chromium, permissionStatus } from './accessTestRecords';
import { DesktopAccessDialog } from './DesktopAccessDialog';

interface Setup {
  permissions?: DesktopPermissionStatus;
  tested?: boolean;
  browser?: BrowserStatus;
  // What browser_status rejects with instead of answering.
  browserFailure?: string;
  enabled?: boolean;
}

function shellWith({ permissions, tested = false, browser, browserFailure, enabled = false }: Setup) {
  const state = { tested };
  const shell = new FakeShell()
    .answer('computer_use_is_enabled', async () => enabled)
    .answer('desktop_permissions_status', async () => permissions ?? permissionStatus('linux', 'unknown', 'unknown', 'unknown'))
    .answer('desktop_capture_check_status', async () => ({ tested_for_build: state.tested }))
    .answer('desktop_verify_capture', async () => {
      state.tested = true;
      return null;
    })
    .answer('browser_status', async () => {
      if (browserFailure) throw browserFailure;
      return browser ?? browserStatus();
    })
    .answer('computer_use_set_enabled', async () => null)
    .install();
  return shell;
}

function Host({ compact = false, onSetupRequired }: { compact?: boolean; onSetupRequired?: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <I18nProvider>
      <button type="button" onClick={() => setOpen(!open)}>
        toggle dialog
      </button>
      <DesktopAccessDialog
        open={open}
        onOpenChange={setOpen}
        compact={compact}
        onSetupRequired={onSetupRequired}
        services={createServices(true)}
      />
    </I18nProvider>
  );
}

const title = () => screen.getByRole('dialog').querySelector('h2')?.textContent;
const commands = (shell: FakeShell) => shell.invocations.map((call) => call.command);

describe('DesktopAccessDialog', () => {
  it('starts a fresh Linux build at the capture check and is ready after it, the browser left optional', async () => {
    const shell = shellWith({});
    render(<Host />);
    await waitFor(() => expect(title()).toBe('Check screenshot access'));
    expect(screen.getByText('Step 1 of 2')).toBeTruthy();
    expect(screen.getByText(/^Linux asks for no screen-recording or accessibility permission/)).toBeTruthy();
    expect(screen.queryByText(/asks for direct screen access/)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Check screenshot access' }));
    await waitFor(() => expect(title()).toBe('Computer Use is ready'));
    expect(screen.queryByText(/^Step \d of/)).toBeNull();
    expect(screen.getByText(/connect your browser below, now or later/)).toBeTruthy();
    expect(commands(shell)).toContain('desktop_verify_capture');
    expect(commands(shell)).not.toContain('desktop_request_permission');
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
  });

  // A build without the browser bridge: the screenshot check shows no
  // browser error, and the browser's own step says so in the user's words.
  it.each([
    { locale: 'en', check: 'Check screenshot access', said: 'Not available in this version' },
    { locale: 'zh', check: '检查截图权限', said: '此版本暂不可用' },
  ])('keeps a stand-in browser error to the browser step, worded in $locale', async ({ locale, check, said }) => {
    window.localStorage.setItem('tarvo.locale', locale);
    const shell = shellWith({ browserFailure: 'browser integration is not available yet' });
    render(<Host />);
    // The first poll, browser status included, has been answered.
    const button = await screen.findByRole('button', { name: check });
    expect(commands(shell)).toContain('browser_status');
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(button);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(said));
    expect(screen.getByRole('dialog').textContent).not.toContain('not available yet');
    window.localStorage.removeItem('tarvo.locale');
  });

  it('reaches its own step while the browser status has not answered, and the browser step once it has', async () => {
    const shell = shellWith({ tested: true });
    const browser = deferred<BrowserStatus>();
    shell.answer('browser_status', () => browser.promise);
    render(<Host />);
    await waitFor(() => expect(screen.getByText('Checking the browsers on this computer and their extensions…')).toBeTruthy());
    expect(screen.queryByText('Loading…')).toBeNull();
    browser.resolve(browserStatus({ browsers: [chromium({ extension_state: 'not_installed' })] }));
    await waitFor(() => expect(title()).toBe('Computer Use is ready'));
    expect(screen.getByText('Extension not installed — Load it from /opt/tarvo/extension')).toBeTruthy();
  });

  it('counts a machine without Chrome or Edge as done and closes with "Done"', async () => {
    shellWith({ tested: true, browser: browserStatus({ chrome_installed: false, edge_installed: false }) });
    render(<Host />);
    await waitFor(() => expect(title()).toBe('Setup complete'));
    expect(screen.queryByText(/^Step /)).toBeNull();
    // Every check passed: the dialog names only this desktop's own facilities.
    expect(screen.getByRole('dialog').textContent).not.toMatch(/macOS|Windows/);
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('requests the missing macOS grant and checks capture on the poll that finds it granted', async () => {
    let permissions = permissionStatus('macos', 'granted', 'denied', 'denied');
    const shell = shellWith({});
    shell
      .answer('desktop_permissions_status', async () => permissions)
      .answer('desktop_request_permission', async () => {
        permissions = permissionStatus('macos', 'granted', 'granted', 'denied');
        return permissionStatus('macos', 'granted', 'denied', 'denied');
      });
    render(<Host />);
    await waitFor(() => expect(title()).toBe('Allow desktop screenshots'));
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => screen.getByRole('button', { name: 'Recheck' }));
    expect(shell.invocations.find((call) => call.command === 'desktop_request_permission')?.args).toEqual({ kind: 'desktop_screen' });
    fireEvent.click(screen.getByRole('button', { name: 'Recheck' }));
    await waitFor(() => expect(title()).toBe('Allow mouse and keyboard'));
    expect(commands(shell)).toContain('desktop_verify_capture');
    expect(screen.getByText('Step 2 of 2')).toBeTruthy();
  });

  it('stops a running switch action when the dialog is closed and opened again', async () => {
    const shell = shellWith({ permissions: permissionStatus('linux', 'unknown', 'unknown', 'unknown', true) });
    const capture = deferred<null>();
    shell.answer('desktop_verify_capture', () => capture.promise);
    render(<Host compact />);
    const toggle = await screen.findByRole('switch');
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    await waitFor(() => expect(commands(shell)).toContain('desktop_verify_capture'));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();

    const outside = screen.getByRole('button', { name: 'toggle dialog', hidden: true });
    fireEvent.click(outside);
    fireEvent.click(outside);
    capture.resolve(null);
    await waitFor(() => expect(screen.getByRole('switch').getAttribute('data-disabled')).toBeNull());
    expect(commands(shell)).not.toContain('computer_use_set_enabled');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('refuses to switch on before system access is ready and asks for the full set-up', async () => {
    const shell = shellWith({ permissions: permissionStatus('linux', 'unknown', 'unknown', 'unknown', false) });
    const onSetupRequired = vi.fn();
    render(<Host compact onSetupRequired={onSetupRequired} />);
    expect(screen.getByRole('dialog').querySelector('h2')?.textContent).toBe('Computer Use');
    const toggle = await screen.findByRole('switch');
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    expect((await screen.findByRole('alert')).textContent).toBe('Complete system access before enabling Computer Use.');
    expect(onSetupRequired).toHaveBeenCalledTimes(1);
    expect(commands(shell)).not.toContain('computer_use_set_enabled');
    expect(screen.queryByText(/^Step /)).toBeNull();
  });
});
