import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { browserStatus, permissionStatus } from '../access/accessTestRecords';
import { I18nProvider } from '../i18n/I18nProvider';
import type { ComputerHistoryStatus } from '../services/accessServices';
import { createServices } from '../services/services';
import { FakeShell } from '../test/fakeShell';
import { ConnectionsTab } from './ConnectionsTab';

function history(overrides: Partial<ComputerHistoryStatus> = {}): ComputerHistoryStatus {
  return { enabled: true, paused: false, paused_until: null, directory: '/h', segment_count: 3, ...overrides };
}

function mount(shell: FakeShell) {
  shell.install();
  render(
    <I18nProvider>
      <ConnectionsTab account={null} onOpenAccount={() => {}} services={createServices(true)} />
    </I18nProvider>,
  );
}

function baseShell(historyStatus = history()) {
  return new FakeShell()
    .answer('browser_status', async () => browserStatus({ chrome_extension_connected: true }))
    .answer('desktop_permissions_status', async () => permissionStatus('linux', 'unknown', 'unknown', 'unknown', false))
    .answer('computer_use_is_enabled', async () => false)
    .answer('desktop_capture_check_status', async () => ({ tested_for_build: false }))
    .answer('computer_history_status', async () => historyStatus)
    .answer('computer_history_pause', async () => history({ paused: true, paused_until: '2026-01-01T01:00:00Z' }))
    .answer('computer_use_set_enabled', async () => null);
}

const card = (className: string) => document.querySelector(`.${className}`) as HTMLElement;

describe('ConnectionsTab', () => {
  it('shows the browser as not connected when the first connection field says so', async () => {
    mount(baseShell());
    await waitFor(() => expect(card('connections-browser-card').querySelector('.settings-badge')?.textContent).toBe('Not connected'));
  });

  it('ends a failed browser status read in a final state, not in "Loading…", and a recheck reads it again', async () => {
    let failing = true;
    const shell = baseShell().answer('browser_status', async () => {
      if (failing) throw 'Tarvo Browser extension resources are missing';
      return browserStatus({ chrome_extension_connected: true });
    });
    mount(shell);
    const browser = () => card('connections-browser-card');
    await waitFor(() => expect(browser().querySelector('.connections-notice')?.textContent).not.toBe(''));
    expect(browser().querySelector('.settings-badge')?.textContent).toBe('Not connected');
    expect(browser().textContent).not.toContain('Loading…');
    expect(browser().textContent).not.toContain('Checking the browsers on this computer and their extensions…');
    failing = false;
    fireEvent.click(within(browser()).getByRole('button', { name: 'Check again' }));
    await waitFor(() => expect(browser().textContent).toContain('Connected'));
  });

  // The program's own failure text is shown as the catalogue words it.
  it.each([
    { locale: 'en', said: 'Tarvo Browser extension resources are missing. Reinstall Tarvo.' },
    { locale: 'zh', said: 'Tarvo 浏览器扩展的资源文件缺失，请重新安装 Tarvo。' },
  ])('words missing extension resources from the catalogue in $locale', async ({ locale, said }) => {
    window.localStorage.setItem('tarvo.locale', locale);
    try {
      mount(
        baseShell().answer('browser_status', async () => {
          throw 'Tarvo Browser extension resources are missing';
        }),
      );
      await waitFor(() => expect(card('connections-browser-card').querySelector('.connections-notice')?.textContent).toBe(said));
    } finally {
      window.localStorage.removeItem('tarvo.locale');
    }
  });

  // Settings stays open in the main window while a task runs from the
  // spotlight: back in the window, the task's recorded actions are counted.
  it('reads the history again when the window is focused, counting what a finished task recorded', async () => {
    let segments = 0;
    mount(baseShell().answer('computer_history_status', async () => history({ segment_count: segments })));
    await waitFor(() => expect(card('connections-history-count')?.textContent).toBe('0'));
    segments = 1;
    fireEvent.focus(window);
    await waitFor(() => expect(card('connections-history-count')?.textContent).toBe('1'));
  });

  it('pauses the history for an hour and then offers to resume it', async () => {
    const shell = baseShell();
    mount(shell);
    const cua = await waitFor(() => within(card('connections-cua-card')).getByRole('button', { name: 'Pause for 1 hour' }));
    fireEvent.click(cua);
    await waitFor(() => within(card('connections-cua-card')).getByRole('button', { name: 'Resume' }));
    expect(shell.invocations.find((call) => call.command === 'computer_history_pause')?.args).toEqual({ minutes: 60 });
    expect(card('connections-history-state').textContent).toBe('Paused');
    expect(within(card('connections-cua-card')).queryByRole('button', { name: 'Pause for 1 hour' })).toBeNull();
  });

  it('heads the history with its count, or with Off while nothing is recorded because recording is off', async () => {
    const cases: Array<[Partial<ComputerHistoryStatus>, string]> = [
      [{ enabled: false, segment_count: 0 }, 'Off'],
      [{ enabled: false, segment_count: 2 }, '2'],
      [{ enabled: true, segment_count: 0 }, '0'],
      [{ enabled: true, segment_count: 3 }, '3'],
    ];
    for (const [status, shown] of cases) {
      mount(baseShell(history(status)));
      await waitFor(() => expect(card('connections-history-count')?.textContent).toBe(shown));
      cleanup();
    }
  });

  it('keeps the clear-history button disabled without recorded segments', async () => {
    mount(baseShell(history({ segment_count: 0 })));
    const clear = await waitFor(() => within(card('connections-cua-card')).getByRole('button', { name: 'Clear history' }));
    expect((clear as HTMLButtonElement).disabled).toBe(true);
  });

  it('opens the enable notice on switching on, and the access dialog in place of enabling while access is not ready', async () => {
    const shell = baseShell();
    mount(shell);
    const toggle = await waitFor(() => {
      const found = document.getElementById('settings-cua') as HTMLButtonElement;
      expect(found.disabled).toBe(false);
      return found;
    });
    fireEvent.click(toggle);
    expect(shell.invocations.some((call) => call.command === 'computer_use_set_enabled')).toBe(false);
    const finish = await screen.findByRole('button', { name: 'Finish & enable' });
    fireEvent.click(finish);
    await screen.findByRole('dialog');
    expect(shell.invocations.some((call) => call.command === 'computer_use_set_enabled')).toBe(false);
    expect(screen.getByText('Check system access', { selector: 'strong' })).toBeTruthy();
  });

  it('enables with the one confirmation where capture needs no grant, checking capture on the way', async () => {
    let tested = false;
    const shell = baseShell()
      .answer('desktop_permissions_status', async () => permissionStatus('linux', 'unknown', 'unknown', 'unknown', true))
      .answer('desktop_capture_check_status', async () => ({ tested_for_build: tested }))
      .answer('desktop_verify_capture', async () => {
        tested = true;
        return null;
      });
    mount(shell);
    const toggle = await waitFor(() => {
      const found = document.getElementById('settings-cua') as HTMLButtonElement;
      expect(found.disabled).toBe(false);
      return found;
    });
    fireEvent.click(toggle);
    fireEvent.click(await screen.findByRole('button', { name: 'Finish & enable' }));
    await waitFor(() =>
      expect(shell.invocations.find((call) => call.command === 'computer_use_set_enabled')?.args).toEqual({ enabled: true }),
    );
    const commands = shell.invocations.map((call) => call.command);
    expect(commands.indexOf('desktop_verify_capture')).toBeLessThan(commands.indexOf('computer_use_set_enabled'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
