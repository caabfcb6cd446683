import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { acceptChatStreamEvent } from './chatStreamEvents';
import { closeFailedTurn, foldLiveTurn, type LiveTurn } from './liveTurn';
import { SandboxSetupNote } from './SandboxSetupNote';

function folded(...events: unknown[]): LiveTurn | null {
  let turn: LiveTurn | null = null;
  for (const payload of events) {
    const event = acceptChatStreamEvent(payload);
    if (event === null) throw new Error(`refused ${JSON.stringify(payload)}`);
    turn = foldLiveTurn(turn, event);
  }
  return turn;
}

function mount(turn: LiveTurn | null, locale: 'en' | 'zh' = 'en') {
  window.localStorage.setItem('tarvo.locale', locale);
  if (!turn?.sandboxSetup) return render(<></>, { wrapper: I18nProvider });
  return render(<SandboxSetupNote setup={turn.sandboxSetup} />, { wrapper: I18nProvider });
}

const kStarted = { kind: 'sandbox_setup', phase: 'started' };
const kFailed = {
  kind: 'sandbox_setup',
  phase: 'failed',
  message: 'Existing Tarvo Shell accounts have no matching local ownership record',
  repair: "rm -r '/home/u/.local/state/tarvo-shell/accounts'",
};

describe('the shell sandbox set-up in the activity', () => {
  it('shows the set-up while the first shell call makes it, in both languages', () => {
    const turn = folded({ kind: 'tool_call_start', name: 'shell', arguments: {} }, kStarted);
    mount(turn);
    expect(screen.getByRole('status').textContent).toBe('Setting up the shell sandbox…');
    mount(turn, 'zh');
    expect(screen.getAllByRole('status')[1].textContent).toBe('正在设置 Shell 沙盒…');
  });

  it('leaves nothing once the set-up completed or never began', () => {
    for (const phase of ['completed', 'skipped']) {
      expect(folded(kStarted, { kind: 'sandbox_setup', phase })?.sandboxSetup).toBeUndefined();
    }
  });

  it('words a failure with what failed and the command that repairs it', () => {
    mount(folded(kStarted, kFailed));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain(
      'The shell sandbox could not be set up: Existing Tarvo Shell accounts have no matching local ownership record',
    );
    expect(alert.querySelector('code')?.textContent).toBe(kFailed.repair);
  });

  it('says the set-up is tried again when no repair is known', () => {
    const { repair: _none, ...failed } = kFailed;
    mount(folded(kStarted, failed));
    expect(screen.getByRole('alert').textContent).toContain('Tarvo tries the set-up again with the next shell command.');
  });

  it('refuses a failure without its message, and no longer runs in a failed turn', () => {
    expect(acceptChatStreamEvent({ kind: 'sandbox_setup', phase: 'failed' })).toBeNull();
    expect(acceptChatStreamEvent({ kind: 'sandbox_setup', phase: 'running' })).toBeNull();
    expect(closeFailedTurn(folded(kStarted)).sandboxSetup).toBeUndefined();
    expect(closeFailedTurn(folded(kStarted, kFailed)).sandboxSetup?.phase).toBe('failed');
  });
});
