import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { AccountStatus } from '../services/records';
import { createServices } from '../services/services';
import { deferred, FakeShell, settle } from '../test/fakeShell';
import { AccountDialog } from './AccountDialog';

const signedOut: AccountStatus = { configured: true, backend_url: null, authenticated: false, user: null, balance: null };

function signedIn(emailVerified: boolean): AccountStatus {
  return {
    configured: true,
    backend_url: null,
    authenticated: true,
    user: { id: 'u1', email: 'ada@example.com', email_verified: emailVerified },
    balance: null,
  };
}

// The main window's use of the dialog: open until closed or signed in.
function Host({ onSignedIn }: { onSignedIn: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <I18nProvider>
      <AccountDialog
        open={open}
        onClose={() => setOpen(false)}
        onSignedIn={() => {
          onSignedIn();
          setOpen(false);
        }}
        services={createServices(true)}
      />
    </I18nProvider>
  );
}

function mount(shell: FakeShell) {
  shell.install();
  const onSignedIn = vi.fn();
  const changes = vi.fn();
  window.addEventListener('tarvo-account-changed', changes);
  render(<Host onSignedIn={onSignedIn} />);
  return { onSignedIn, changes, dispose: () => window.removeEventListener('tarvo-account-changed', changes) };
}

const dialog = () => screen.queryByRole('dialog');
const emailField = () => screen.getByLabelText('Email') as HTMLInputElement;
const passwordField = () => screen.getByLabelText('Password') as HTMLInputElement;

async function typeCredentials(email: string, password: string) {
  await waitFor(() => expect(emailField().disabled).toBe(false));
  fireEvent.change(emailField(), { target: { value: email } });
  fireEvent.change(passwordField(), { target: { value: password } });
}

describe('AccountDialog', () => {
  it('stays open after an unverified sign-in and closes once a refresh shows the account verified', async () => {
    const shell = new FakeShell()
      .answer('account_status', () => Promise.resolve(signedOut))
      .answer('account_login', () => Promise.resolve(signedIn(false)))
      .answer('account_refresh', () => Promise.resolve(signedIn(true)));
    const { onSignedIn, changes, dispose } = mount(shell);

    await typeCredentials('  ada@example.com ', ' secret pass ');
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByText('Email verification pending');
    expect(shell.invocations.find((call) => call.command === 'account_login')?.args).toEqual({
      email: 'ada@example.com',
      password: ' secret pass ',
      totpCode: null,
    });
    expect(dialog()).not.toBeNull();
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toContain('Verify your email to use AI services.');
    // The card and the dialog each announce the change.
    expect(changes).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByRole('button', { name: 'Refresh status' }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(onSignedIn).toHaveBeenCalledTimes(1);
    expect(changes).toHaveBeenCalledTimes(4);
    dispose();
  });

  it.each([
    {
      name: 'the protocol code is explained',
      failure: 'account_login_protocol_mismatch',
      shown: 'This app and server use incompatible sign-in versions. Check for a Tarvo update or contact your administrator.',
    },
    { name: 'any other text is shown as received', failure: 'Too many attempts. Wait a moment and try again.', shown: 'Too many attempts. Wait a moment and try again.' },
  ])('a failed sign-in keeps the form and the password and shows the failure: $name', async ({ failure, shown }) => {
    const shell = new FakeShell()
      .answer('account_status', () => Promise.resolve(signedOut))
      .answer('account_login', () => Promise.reject(failure));
    const { onSignedIn, changes, dispose } = mount(shell);
    await typeCredentials('ada@example.com', 'secret');
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(passwordField().value).toBe('secret');
    expect(emailField().value).toBe('ada@example.com');
    expect(screen.getByRole('heading', { name: 'Sign in to Tarvo' })).toBeTruthy();
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(changes).not.toHaveBeenCalled();
    dispose();
  });

  it.each([
    {
      mode: 'register',
      link: 'Create an account',
      command: 'account_register',
      args: { email: 'ada@example.com', password: 'long enough pw', locale: 'en' },
      notice: 'If this account can be created, a verification email will be sent. Verify your email before signing in.',
      titleAfter: 'Sign in to Tarvo',
    },
    {
      mode: 'recover',
      link: 'Forgot password?',
      command: 'account_forgot_password',
      args: { email: 'ada@example.com', locale: 'en' },
      notice: 'If this account is eligible, a password reset email will be sent. Check your inbox.',
      titleAfter: 'Reset your password',
    },
  ])('$mode submits its command and leaves its notice', async ({ mode, link, command, args, notice, titleAfter }) => {
    const shell = new FakeShell()
      .answer('account_status', () => Promise.resolve(signedOut))
      .answer(command, () => Promise.resolve(null));
    const { dispose } = mount(shell);
    await waitFor(() => expect(emailField().disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: link }));
    fireEvent.change(emailField(), { target: { value: ' ada@example.com ' } });
    if (mode === 'register') fireEvent.change(passwordField(), { target: { value: 'long enough pw' } });
    else expect(screen.queryByLabelText('Password')).toBeNull();
    fireEvent.submit(emailField().form!);
    expect((await screen.findByText(notice)).getAttribute('aria-live')).toBe('polite');
    expect(shell.invocations.filter((call) => call.command === command).map((call) => call.args)).toEqual([args]);
    expect(screen.getByRole('heading', { level: 3 }).textContent).toBe(titleAfter);
    dispose();
  });

  it('opens ready to type the e-mail, without greeting a first sign-in as a return', async () => {
    const shell = new FakeShell().answer('account_status', () => Promise.resolve(signedOut));
    const { dispose } = mount(shell);
    await waitFor(() => expect(document.activeElement).toBe(emailField()));
    expect(screen.queryByText(/welcome back/i)).toBeNull();
    dispose();
  });

  it('runs one action at a time', async () => {
    const login = deferred<AccountStatus>();
    const shell = new FakeShell()
      .answer('account_status', () => Promise.resolve(signedOut))
      .answer('account_login', () => login.promise);
    const { dispose } = mount(shell);
    await typeCredentials('ada@example.com', 'secret');
    const form = emailField().form!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(screen.getByRole('button', { name: 'Please wait…' })).toBeTruthy();
    expect(emailField().disabled).toBe(true);
    await act(async () => login.resolve(signedIn(true)));
    expect(shell.invocations.filter((call) => call.command === 'account_login')).toHaveLength(1);
    dispose();
  });

  it('offers Retry and Sign out when the account state cannot be read, with the form locked', async () => {
    let statusAnswers = 0;
    const shell = new FakeShell()
      .answer('account_status', () => (++statusAnswers === 1 ? Promise.reject('Account lock unavailable') : Promise.resolve(signedOut)))
      .answer('account_refresh', () => Promise.reject('Cannot reach Tarvo. Check your connection and try again.'))
      .answer('account_logout', () => Promise.resolve(null));
    const { dispose } = mount(shell);
    expect((await screen.findByRole('alert')).textContent).toBe('Account lock unavailable');
    expect(emailField().disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Sign in' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Cannot reach Tarvo. Check your connection and try again.');
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByText('Signed out. Your local files and memory are unchanged.');
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    expect(emailField().disabled).toBe(false);
    dispose();
  });

  it('warns about a build without a service and keeps the form locked', async () => {
    const shell = new FakeShell().answer('account_status', () => Promise.resolve({ ...signedOut, configured: false, message: 'Backend not set' }));
    const { dispose } = mount(shell);
    await screen.findByText(/This build has no Tarvo service configured/);
    expect(screen.getByText('Backend not set').getAttribute('role')).toBe('status');
    expect(emailField().disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Forgot password?' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Create an account' }) as HTMLButtonElement).disabled).toBe(false);
    dispose();
  });

  it('drops the answer of a command that returns after the dialog closed', async () => {
    const login = deferred<AccountStatus>();
    const shell = new FakeShell()
      .answer('account_status', () => Promise.resolve(signedOut))
      .answer('account_login', () => login.promise);
    const { onSignedIn, changes, dispose } = mount(shell);
    await typeCredentials('ada@example.com', 'secret');
    fireEvent.submit(emailField().form!);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(dialog()).toBeNull());
    await act(async () => login.resolve(signedIn(true)));
    await act(settle);
    expect(onSignedIn).not.toHaveBeenCalled();
    expect(changes).not.toHaveBeenCalled();
    dispose();
  });
});
