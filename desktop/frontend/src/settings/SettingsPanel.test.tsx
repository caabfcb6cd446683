import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { AccountStatus } from '../services/records';
import { createServices } from '../services/services';
import { deferred, FakeShell } from '../test/fakeShell';
import { ThemeProvider } from '../theme/ThemeProvider';
import SettingsPanel from './SettingsPanel';

const runtime = {
  has_api_key: true,
  base_url: null,
  llm_model: null,
  reasoning_effort: null,
  image_model: null,
  embedding_model: null,
  embedding_dim: null,
  extra_extensions: 'log, md' as string | null,
  spotlight_hotkey: null,
  document_runtime: { available: true, source: 'bundled', soffice: '/s', pdftoppm: '/p', fontconfig: '/f' },
};

const signedIn: AccountStatus = {
  configured: true,
  backend_url: 'https://api.example/v1',
  authenticated: true,
  user: { email: 'ada@example.com', email_verified: true } as AccountStatus['user'],
  balance: null,
};

function shellWith(answers: Record<string, (args: Record<string, unknown> | undefined) => Promise<unknown>> = {}) {
  const shell = new FakeShell()
    .answer('get_runtime_status', () => Promise.resolve(runtime))
    .answer('chat_layout_get', () => Promise.resolve('auto'))
    .answer('chat_layout_set', () => Promise.resolve(null))
    .answer('apply_runtime_config', () => Promise.resolve(null))
    .answer('get_shortcut_settings', () =>
      Promise.resolve({
        spotlight_hotkey: 'CommandOrControl+Shift+Space',
        default_spotlight_hotkey: 'CommandOrControl+Shift+Space',
        screenshot_hotkey: 'CommandOrControl+Shift+S',
        default_screenshot_hotkey: 'CommandOrControl+Shift+S',
        spotlight_active: true,
        screenshot_active: true,
      }),
    );
  for (const [command, answer] of Object.entries(answers)) shell.answer(command, answer);
  return shell.install();
}

function mount(account: AccountStatus | null = null) {
  window.localStorage.setItem('tarvo.locale', 'en');
  const openAccount = { calls: 0 };
  const view = render(
    <ThemeProvider>
      <I18nProvider>
        <SettingsPanel account={account} onOpenAccount={() => (openAccount.calls += 1)} services={createServices(true)} />
      </I18nProvider>
    </ThemeProvider>,
  );
  return { ...view, openAccount };
}

const resultsField = () => screen.getByLabelText('Search results') as HTMLInputElement;

describe('results per query', () => {
  it.each([
    { typed: '0', stored: '5' },
    { typed: '', stored: '5' },
    { typed: '75', stored: '50' },
    { typed: '-3', stored: '3' },
    { typed: '3.5', stored: '35' },
    { typed: '12', stored: '12' },
  ])('typing "$typed" shows and stores $stored', ({ typed, stored }) => {
    shellWith();
    window.localStorage.setItem('tarvo.resultCount', '20');
    mount();
    fireEvent.change(resultsField(), { target: { value: typed } });
    expect(resultsField().value).toBe(stored);
    expect(window.localStorage.getItem('tarvo.resultCount')).toBe(stored);
  });

  it.each([
    { stored: '51', shown: '5' },
    { stored: 'many', shown: '5' },
    { stored: '0', shown: '5' },
    { stored: null, shown: '5' },
    { stored: '50', shown: '50' },
    { stored: '1', shown: '1' },
  ])('a stored $stored reads as $shown', ({ stored, shown }) => {
    shellWith();
    if (stored !== null) window.localStorage.setItem('tarvo.resultCount', stored);
    mount();
    expect(resultsField().value).toBe(shown);
  });
});

describe('account row', () => {
  it.each([
    { name: 'unknown', account: null, title: 'Checking account…', button: 'Sign in / Register', detail: 'Sign in, register' },
    {
      name: 'signed out',
      account: { ...signedIn, authenticated: false, user: null },
      title: 'Signed out',
      button: 'Sign in / Register',
      detail: 'Sign in, register',
    },
    { name: 'signed in', account: signedIn, title: 'Signed in', button: 'Manage account', detail: 'ada@example.com' },
  ])('$name', async ({ account, title, button, detail }) => {
    shellWith();
    const { openAccount } = mount(account);
    const row = screen.getByText(title).closest('.settings-field-row') as HTMLElement;
    expect(within(row).getByText(detail, { exact: false })).toBeTruthy();
    fireEvent.click(within(row).getByRole('button', { name: button }));
    expect(openAccount.calls).toBe(1);
    await screen.findByDisplayValue('log, md');
  });
});

describe('response layout', () => {
  const layoutRadio = (name: string) => within(screen.getByRole('radiogroup', { name: 'Response layout' })).getByLabelText(name) as HTMLInputElement;

  it('changes only once the program stored the choice, and keeps the old one when it fails', async () => {
    let answer = deferred<unknown>();
    const shell = shellWith({
      chat_layout_get: () => Promise.resolve('simple'),
      chat_layout_set: () => answer.promise,
    });
    mount();
    await waitFor(() => expect(layoutRadio('Simple').checked).toBe(true));

    fireEvent.click(layoutRadio('Automatic'));
    expect(layoutRadio('Simple').checked).toBe(true);
    await act(async () => answer.reject('Unknown response layout'));
    expect(screen.getByRole('alert').textContent).toBe('Unknown response layout');
    expect(layoutRadio('Simple').checked).toBe(true);

    answer = deferred<unknown>();
    fireEvent.click(layoutRadio('Automatic'));
    await act(async () => answer.resolve(null));
    expect(layoutRadio('Automatic').checked).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(shell.invocations.filter((call) => call.command === 'chat_layout_set').map((call) => call.args)).toEqual([
      { layout: 'auto' },
      { layout: 'auto' },
    ]);
  });

  it('a stored value arriving after the user chose does not undo the choice', async () => {
    const stored = deferred<unknown>();
    shellWith({ chat_layout_get: () => stored.promise });
    mount();
    fireEvent.click(layoutRadio('Simple'));
    await waitFor(() => expect(layoutRadio('Simple').checked).toBe(true));
    await act(async () => stored.resolve('auto'));
    expect(layoutRadio('Simple').checked).toBe(true);
  });
});

describe('runtime status and indexing', () => {
  it('shows a failed status read as the page alert and leaves the formats field empty', async () => {
    shellWith({ get_runtime_status: () => Promise.reject('settings unavailable') });
    mount();
    expect((await screen.findByRole('alert')).textContent).toBe('settings unavailable');
    expect((screen.getByLabelText('Extra file extensions') as HTMLInputElement).value).toBe('');
  });

  it('sends the field unchanged, keeps it after a failure and reports success', async () => {
    let answer = deferred<unknown>();
    const shell = shellWith({ apply_runtime_config: () => answer.promise });
    mount();
    const field = (await screen.findByDisplayValue('log, md')) as HTMLInputElement;
    fireEvent.change(field, { target: { value: '  csv ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect((screen.getByRole('button', { name: 'Saving…' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer.reject('AI configuration is managed by your Tarvo administrator'));
    expect(screen.getByText('AI configuration is managed by your Tarvo administrator')).toBeTruthy();
    expect(field.value).toBe('  csv ');

    answer = deferred<unknown>();
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await act(async () => answer.resolve(null));
    expect(screen.getByText('Indexing settings saved. Changes apply on the next scan.')).toBeTruthy();
    expect(shell.invocations.filter((call) => call.command === 'apply_runtime_config').map((call) => call.args)).toEqual([
      { cfg: { extra_extensions: '  csv ' } },
      { cfg: { extra_extensions: '' } },
    ]);
  });
});

describe('frame', () => {
  it('opens on General and announces "Check for updates" as a window event', async () => {
    shellWith();
    mount();
    const tabs = within(screen.getByRole('tablist', { name: 'Settings categories' })).getAllByRole('tab');
    expect(tabs.map((tab) => tab.textContent)).toEqual(['General', 'Connections', 'Skills', 'Memory']);
    expect(tabs[0].getAttribute('aria-selected')).toBe('true');
    let heard = 0;
    const listener = () => (heard += 1);
    window.addEventListener('tarvo-open-updates', listener);
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    window.removeEventListener('tarvo-open-updates', listener);
    expect(heard).toBe(1);
    await screen.findByDisplayValue('log, md');
  });
});
