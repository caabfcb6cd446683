import { act, render, screen, waitFor } from '@testing-library/react';
import { forwardRef, useImperativeHandle } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { createServices } from '../services/services';
import { FakeShell } from '../test/fakeShell';
import type { SpotlightConversationHandle } from './SpotlightConversation';
import { SpotlightWindow } from './SpotlightWindow';

const handle = vi.hoisted(() => ({
  reset: vi.fn(),
  closeHistory: vi.fn(() => false),
  focusInput: vi.fn(),
  selectInput: vi.fn(),
}));

vi.mock('./SpotlightConversation', () => ({
  SpotlightConversation: forwardRef<SpotlightConversationHandle>(function Conversation(_props, ref) {
    useImperativeHandle(ref, () => handle);
    return <div className="spot-pill" />;
  }),
}));

vi.mock('./SpotlightContextBar', () => ({ SpotlightContextBar: () => <div className="spot-context-bar" /> }));

const kReady = {
  configured: true,
  backend_url: 'https://accounts.test',
  authenticated: true,
  user: { email: 'ada@example.com', email_verified: true },
  balance: null,
};

// `bridge` false leaves the shell's bridge out; services still say whether
// the page counts itself inside the shell.
function mount(inShell: boolean, bridge = inShell, account: object = kReady) {
  const shell = new FakeShell('spotlight')
    .answer('account_status', () => Promise.resolve(account))
    .answer('get_runtime_status', () => Promise.resolve({ spotlight_hotkey: 'Super+Space' }))
    .answer('list_workspaces', () => Promise.resolve([]))
    .answer('dismiss_spotlight', () => Promise.resolve(null))
    .answer('set_spotlight_glass', () => Promise.resolve({ applied: false }));
  if (bridge) shell.install();
  render(
    <I18nProvider>
      <SpotlightWindow services={createServices(inShell)} />
    </I18nProvider>,
  );
  const dismissed = () => shell.invocations.filter((call) => call.command === 'dismiss_spotlight').length;
  return { shell, dismissed };
}

function escape(init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true, ...init });
  act(() => {
    document.body.dispatchEvent(event);
  });
  return event;
}

beforeEach(() => {
  handle.reset.mockClear();
  handle.closeHistory.mockReset().mockReturnValue(false);
  handle.focusInput.mockClear();
  handle.selectInput.mockClear();
});

describe('SpotlightWindow', () => {
  it('focuses the input on mount and resets the conversation on every summons', async () => {
    const { shell } = mount(true);
    expect(handle.focusInput).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(shell.listenerCount('tarvo://spotlight-reset')).toBe(1));
    act(() => shell.deliver('tarvo://spotlight-reset', null));
    expect(handle.reset).toHaveBeenCalledTimes(1);
    expect(handle.selectInput).toHaveBeenCalledTimes(1);
  });

  it('does not follow the reset outside the desktop shell', async () => {
    const { shell } = mount(false, true);
    await act(async () => {});
    expect(shell.listenerCount('tarvo://spotlight-reset')).toBe(0);
  });

  it('closes an open past-chats list with Escape before it hides the window', () => {
    const { dismissed } = mount(true);
    handle.closeHistory.mockReturnValueOnce(true);
    expect(escape().defaultPrevented).toBe(true);
    expect(dismissed()).toBe(0);
    expect(handle.focusInput).toHaveBeenCalledTimes(2);
    escape();
    expect(dismissed()).toBe(1);
  });

  it.each([
    ['during text composition', () => escape({ isComposing: true })],
    ['with the IME key code', () => escape({ keyCode: 229 })],
    [
      'already handled by a view',
      () => {
        const stop = (event: Event) => event.preventDefault();
        document.body.addEventListener('keydown', stop, { once: true });
        escape();
      },
    ],
    [
      'while a select list is open',
      () => {
        const list = document.createElement('div');
        list.setAttribute('role', 'listbox');
        list.setAttribute('data-state', 'open');
        document.body.append(list);
        escape();
        list.remove();
      },
    ],
  ])('ignores Escape %s', (_name, press) => {
    const { dismissed } = mount(true);
    press();
    expect(dismissed()).toBe(0);
    expect(handle.closeHistory).not.toHaveBeenCalled();
  });

  it('shows the first-run welcome that opens at start, its dialog loaded as it opens', async () => {
    mount(true, true, { ...kReady, authenticated: false, user: null });
    const welcome = await screen.findByRole('dialog');
    expect(welcome.classList.contains('welcome-dialog')).toBe(true);
    expect(welcome.contains(document.activeElement)).toBe(true);
  });
});
