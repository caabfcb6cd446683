import { act, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { MainTab } from '../boot/windowKind';
import { I18nProvider } from '../i18n/I18nProvider';
import type { AccountStatus } from '../services/records';
import { createServices } from '../services/services';
import { deferred, FakeShell, settle, type Deferred } from '../test/fakeShell';
import { ThemeProvider } from '../theme/ThemeProvider';
import { MainShell } from './MainShell';

function signedIn(email: string): AccountStatus {
  return { configured: true, backend_url: null, authenticated: true, user: { email, email_verified: true }, balance: null };
}

// A main window inside a fake shell whose account_status answers the test
// settles one by one.
function mountMainWindow(initialTab: MainTab = 'chat') {
  const statusAnswers: Array<Deferred<AccountStatus>> = [];
  const shell = new FakeShell('main')
    .answer('account_status', () => {
      const answer = deferred<AccountStatus>();
      statusAnswers.push(answer);
      return answer.promise;
    })
    .answer('list_workspaces', () =>
      Promise.resolve([{ id: 1, name: 'Research', created_at: '2026-01-01T00:00:00Z' }]),
    )
    .install();
  render(
    <ThemeProvider>
      <I18nProvider>
        <MainShell initialTab={initialTab} services={createServices(true)} />
      </I18nProvider>
    </ThemeProvider>,
  );
  return { shell, statusAnswers };
}

const heading = () => screen.getByRole('banner').querySelector('h1')?.textContent;
const rail = () => within(screen.getByRole('complementary', { name: 'Main navigation' }));

describe('MainShell', () => {
  it.each([
    ['memory', 'chat', 'Tarvo'],
    [null, 'chat', 'Tarvo'],
    [{ tab: 'settings' }, 'chat', 'Tarvo'],
    ['settings', 'settings', 'Settings'],
    ['workspaces', 'workspaces', 'Workspaces'],
  ])('"tarvo://main-tab" with %j leaves the %s tab shown', async (payload, tab, title) => {
    const { shell } = mountMainWindow('chat');
    await act(settle);
    await act(async () => shell.deliver('tarvo://main-tab', payload));
    expect(heading()).toBe(title);
    const current = rail()
      .getAllByRole('button')
      .filter((button) => button.getAttribute('aria-current') === 'page');
    expect(current.map((button) => button.textContent)).toEqual(tab === 'workspaces' ? [] : [tab === 'chat' ? 'Chat' : 'Settings']);
  });

  it('keeps the later account answer when an earlier one arrives last', async () => {
    const { statusAnswers } = mountMainWindow();
    await act(settle);
    act(() => {
      window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
      window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
    });
    const latest = statusAnswers.length - 1;
    await act(async () => statusAnswers[latest].resolve(signedIn('second@example.com')));
    await act(async () => statusAnswers.slice(0, latest).forEach((answer) => answer.resolve(signedIn('first@example.com'))));
    expect(rail().getByText('second@example.com')).toBeTruthy();
    expect(rail().queryByText('first@example.com')).toBeNull();
  });

  it('asks again on the shell account signal and keeps the record on a failure', async () => {
    const { shell, statusAnswers } = mountMainWindow();
    await act(settle);
    expect(rail().getByText('Sign in / Register')).toBeTruthy();
    await act(async () => statusAnswers.forEach((answer) => answer.resolve(signedIn('me@example.com'))));
    const before = statusAnswers.length;
    act(() => shell.deliver('tarvo://account-state-changed', null));
    expect(statusAnswers.length).toBe(before + 1);
    await act(async () => statusAnswers[before].reject('Account lock unavailable'));
    expect(rail().getByText('me@example.com')).toBeTruthy();
  });

  it.each([
    [{ authenticated: false, user: { email: 'old@example.com' } }, 'en', 'Sign in / Register'],
    [{ authenticated: true, user: null }, 'en', 'My account'],
    [{ authenticated: true, user: { email: '' } }, 'zh', '我的账户'],
    [{ authenticated: false, user: null }, 'zh', '登录 / 注册'],
    [{ authenticated: true, user: { email: 'me@example.com' } }, 'zh', 'me@example.com'],
  ])('labels the account button for %j in %s as %s', async (record, locale, label) => {
    window.localStorage.setItem('tarvo.locale', locale);
    const { statusAnswers } = mountMainWindow();
    await act(settle);
    await act(async () =>
      statusAnswers.forEach((answer) =>
        answer.resolve({ configured: true, backend_url: null, balance: null, ...record } as AccountStatus),
      ),
    );
    const button = document.querySelector('.rail-account');
    expect(button?.textContent).toBe(`T${label}`);
  });

  it('lists the workspaces and makes a pressed one current in the chat tab', async () => {
    mountMainWindow('settings');
    const button = await rail().findByRole('button', { name: 'Research' });
    act(() => button.click());
    expect(heading()).toBe('Research');
    expect(button.getAttribute('aria-pressed')).toBe('true');
    expect(window.localStorage.getItem('tarvo.workspace.v1')).toBe('Research');
  });

  it('shows the spotlight through show_spotlight_window', async () => {
    const { shell } = mountMainWindow();
    shell.answer('show_spotlight_window', () => Promise.resolve(null));
    act(() => screen.getByRole('button', { name: 'Back to Spotlight' }).click());
    act(() => rail().getByRole('button', { name: 'Spotlight' }).click());
    expect(shell.invocations.filter((call) => call.command === 'show_spotlight_window')).toHaveLength(2);
  });

  it('loads the workspaces panel once and keeps it, but mounts settings afresh', async () => {
    mountMainWindow('chat');
    expect(document.querySelector('.workspace-panel')).toBeNull();
    act(() => rail().getByRole('button', { name: 'Manage workspaces' }).click());
    const panel = await screen.findByText((_, element) => element?.classList.contains('workspace-panel') ?? false);
    act(() => rail().getByRole('button', { name: 'Settings' }).click());
    await screen.findByText((_, element) => element?.classList.contains('settings-panel') ?? false);
    expect(panel.isConnected).toBe(true);
    expect(panel.getAttribute('data-active')).toBe('false');
    act(() => rail().getByRole('button', { name: 'Chat' }).click());
    expect(document.querySelector('.settings-panel')).toBeNull();
    expect(document.querySelector('.workspace-panel')).toBe(panel);
  });
});
