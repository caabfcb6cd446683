import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { acceptChatStreamEvent } from '../stream/chatStreamEvents';
import type { ChatMessage } from '../history/conversationHistoryStore';
import { closeFailedTurn, foldLiveTurn, type LiveTurn } from '../stream/liveTurn';
import { MessageBubble } from '../MessageBubble';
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

  // The launcher's refusal that its accounts cannot be read is worded with
  // its cause and what to do, in the window's language, never as the
  // program's own text.
  it.each([
    ['en', 'Tarvo could not read the sandbox accounts to check that they are its own (query local user X: damaged)', '/etc/passwd'],
    ['zh', 'Tarvo 无法读取沙盒账户，因而无法确认它们属于自己（query local user X: damaged）', '/etc/passwd'],
  ] as const)('words an account store it cannot read in %s', (locale, reason, fix) => {
    mount(folded(kStarted, { kind: 'sandbox_setup', phase: 'failed', message: 'Cannot establish sandbox account ownership: query local user X: damaged' }), locale);
    const said = screen.getByRole('alert').textContent ?? '';
    expect(said).toContain(reason);
    expect(said).toContain(fix);
    expect(said).not.toContain('Cannot establish');
  });

  it('refuses a failure without its message, and no longer runs in a failed turn', () => {
    expect(acceptChatStreamEvent({ kind: 'sandbox_setup', phase: 'failed' })).toBeNull();
    expect(acceptChatStreamEvent({ kind: 'sandbox_setup', phase: 'running' })).toBeNull();
    expect(closeFailedTurn(folded(kStarted)).sandboxSetup).toBeUndefined();
    expect(closeFailedTurn(folded(kStarted, kFailed)).sandboxSetup?.phase).toBe('failed');
  });
});

// An answer as the store gives it back after a reload: its tool_calls text
// holds each call's step as the turn stored it.
function reloaded(steps: unknown[], locale: 'en' | 'zh' = 'en') {
  window.localStorage.setItem('tarvo.locale', locale);
  const message: ChatMessage = {
    id: 7,
    conversation_id: 1,
    role: 'assistant',
    content: 'Done.',
    attachments: null,
    tool_calls: JSON.stringify(steps),
    created_at: 100,
  };
  return render(
    <MessageBubble
      message={message}
      question={null}
      reasoningOpen={false}
      onReasoningOpen={() => {}}
      running={false}
      onCompose={() => {}}
      retry={false}
      reviseDisabled
      editDisabled
      onRevise={async () => false}
      onEditingChange={() => {}}
    />,
    { wrapper: I18nProvider },
  );
}

function shellStep(setup?: unknown) {
  const step: Record<string, unknown> = {
    name: 'shell',
    arguments: { command: 'ls' },
    result_summary: { outcome: 'failed', error_code: 'tool_error' },
  };
  if (setup !== undefined) step.sandbox_setup = setup;
  return step;
}

describe('the shell sandbox set-up in a reloaded answer', () => {
  it('shows a stored failure as it was shown live, with its repair or the retry', () => {
    const { kind: _kind, ...stored } = kFailed;
    const live = mount(folded(kStarted, kFailed)).container.querySelector('.sandbox-setup')?.textContent;
    reloaded([shellStep(stored)]);
    const alerts = screen.getAllByRole('alert');
    expect(alerts[alerts.length - 1].textContent).toBe(live);
    expect(alerts[alerts.length - 1].querySelector('code')?.textContent).toBe(kFailed.repair);

    const { repair: _none, ...unrepaired } = stored;
    reloaded([shellStep(unrepaired)], 'zh');
    const again = screen.getAllByRole('alert');
    expect(again[again.length - 1].textContent).toContain('下一次运行 Shell 命令时，Tarvo 会再次尝试设置。');
  });

  it('says the sandbox was set up when the stored set-up completed, in both languages', () => {
    reloaded([shellStep({ phase: 'completed' })]);
    expect(screen.getByRole('status').textContent).toBe('The shell sandbox was set up.');
    reloaded([shellStep({ phase: 'completed' })], 'zh');
    expect(screen.getAllByRole('status')[1].textContent).toBe('Shell 沙盒已设置好。');
  });

  it('shows no set-up for calls that made none or whose record cannot be read', () => {
    for (const steps of [
      [shellStep()],
      [shellStep({ phase: 'started' })],
      [shellStep({ phase: 'failed' })],
      [shellStep('failed')],
      [{ name: 'read_file', arguments: {}, sandbox_setup: { phase: 'completed' } }],
    ]) {
      const { container, unmount } = reloaded(steps);
      expect(container.querySelector('.sandbox-setup')).toBeNull();
      unmount();
    }
  });
});
