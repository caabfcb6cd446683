import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { deferred, FakeShell, settle } from '../test/fakeShell';
import { PendingSaveRegistry } from '../widgets/pendingSaves';
import { UpdateNotice } from './UpdateNotice';

const kReady = { phase: 'ready', current_version: '1.0.0', version: '1.1.0', enabled: true, error: null };

async function openReadyDialog(saves: PendingSaveRegistry) {
  const shell = new FakeShell('main').answer('update_status', () => Promise.resolve(kReady)).install();
  localStorage.setItem('tarvo.locale', 'en');
  render(
    <I18nProvider>
      <UpdateNotice pendingSaves={saves} />
    </I18nProvider>,
  );
  fireEvent.click(await screen.findByRole('button', { name: 'View' }));
  await screen.findByRole('dialog');
  return shell;
}

describe('UpdateNotice install', () => {
  it('sends update_install only after every pending widget edit was saved', async () => {
    const saves = new PendingSaveRegistry();
    const flush = deferred<void>();
    saves.register(() => flush.promise);
    const shell = await openReadyDialog(saves);
    shell.answer('update_install', () => new Promise(() => {}));
    fireEvent.click(screen.getByRole('button', { name: 'Install and restart' }));
    await settle();
    expect(shell.invocations.map((call) => call.command)).not.toContain('update_install');
    flush.resolve();
    await waitFor(() => expect(shell.invocations.map((call) => call.command)).toContain('update_install'));
  });

  it('a failing save stops the install with the generic message', async () => {
    const saves = new PendingSaveRegistry();
    saves.register(() => Promise.reject(new Error('chat_ui_patch failed')));
    const shell = await openReadyDialog(saves);
    fireEvent.click(screen.getByRole('button', { name: 'Install and restart' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Update did not complete. Try again; your current version is still available.',
    );
    expect(shell.invocations.map((call) => call.command)).not.toContain('update_install');
  });
});
