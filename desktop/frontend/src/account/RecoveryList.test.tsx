import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { InterruptedRequest, OperationCheck } from '../services/records';
import { createServices } from '../services/services';
import { deferred, FakeShell } from '../test/fakeShell';
import { RecoveryList, serverStatusWords } from './RecoveryList';
import { recoveryDecision } from './recoveryDecision';

const idle: InterruptedRequest = {
  operation_hash: 'op-1',
  scope: 'chat',
  request_id: 'req-9',
  state: 'uncertain',
  active: false,
  eligible: true,
};

const checked = (fields: Partial<OperationCheck>): OperationCheck => ({
  operation_hash: 'op-1',
  local_state: 'uncertain',
  server_status: 'not_found',
  active: false,
  eligible: true,
  can_release: true,
  requires_abandon_confirmation: false,
  ...fields,
});

describe('recoveryDecision', () => {
  it.each([
    { name: 'a request the server never saw', request: idle, check: checked({}), decision: 'release' },
    { name: 'a released reservation', request: idle, check: checked({ server_status: 'released' }), decision: 'release' },
    {
      name: 'a settled request that asks for confirmation',
      request: idle,
      check: checked({ server_status: 'settled', requires_abandon_confirmation: true }),
      decision: 'confirm-abandon',
    },
    { name: 'a settled request without the confirmation flag', request: idle, check: checked({ server_status: 'settled' }), decision: null },
    { name: 'not_found that still asks for confirmation', request: idle, check: checked({ requires_abandon_confirmation: true }), decision: null },
    { name: 'no check', request: idle, check: undefined, decision: null },
    { name: 'a check of another request', request: idle, check: checked({ operation_hash: 'op-2' }), decision: null },
    { name: 'an active request', request: { ...idle, active: true }, check: checked({}), decision: null },
    { name: 'an ineligible request', request: { ...idle, eligible: false }, check: checked({}), decision: null },
    { name: 'an active check', request: idle, check: checked({ active: true }), decision: null },
    { name: 'a check that says ineligible', request: idle, check: checked({ eligible: false }), decision: null },
    { name: 'a check that cannot release', request: idle, check: checked({ can_release: false }), decision: null },
    { name: 'a pending server state', request: idle, check: checked({ server_status: 'pending' }), decision: null },
  ])('$name: $decision', ({ request, check, decision }) => {
    expect(recoveryDecision(request, check)).toBe(decision);
  });
});

function mount(shell: FakeShell) {
  shell.install();
  render(
    <I18nProvider>
      <RecoveryList cardBusy={false} services={createServices(true)} />
    </I18nProvider>,
  );
}

const button = (name: string) => screen.queryByRole('button', { name });
const calls = (shell: FakeShell, command: string) =>
  shell.invocations.filter((call) => call.command === command).map((call) => call.args);

describe('serverStatusWords', () => {
  it.each([
    ['not_found', 'en', 'Not found on the server'],
    ['not_found', 'zh', '服务器上没有此请求'],
    ['unknown', 'en', 'Unknown'],
    ['released', 'zh', '已释放'],
    ['a_new_code', 'en', 'a_new_code'],
  ] as const)('%s in %s reads %s', (status, locale, words) => {
    expect(serverStatusWords(status, locale)).toBe(words);
  });
});

describe('RecoveryList', () => {
  it('never offers to clear an active request, whatever the server says', async () => {
    const shell = new FakeShell()
      .answer('account_operations', () => Promise.resolve([{ ...idle, active: true }]))
      .answer('account_check_operation', () => Promise.resolve(checked({})));
    mount(shell);
    fireEvent.click(await screen.findByRole('button', { name: 'Check server' }));
    await screen.findByText('Local state: uncertain · Server status: Not found on the server');
    expect(screen.getByText('This request is still active. Recovery cannot be cleared.')).toBeTruthy();
    expect(button('Release recovery and allow retry')).toBeNull();
    expect(button('Discard recovery…')).toBeNull();
  });

  it('releases a request the server never saw and loads the list again', async () => {
    let lists = 0;
    const shell = new FakeShell()
      .answer('account_operations', () => Promise.resolve(++lists === 1 ? [idle, { ...idle, operation_hash: 'op-2', request_id: '' }] : []))
      .answer('account_check_operation', (args) => Promise.resolve(checked({ operation_hash: String(args?.operationHash) })))
      .answer('account_resolve_operation', () => Promise.resolve(null));
    mount(shell);
    await screen.findByText('Original request ID: Not received');
    fireEvent.click(screen.getAllByRole('button', { name: 'Check server' })[0]);
    await screen.findByText(/The server reports no request or a released reservation/);
    fireEvent.click(button('Release recovery and allow retry')!);
    await screen.findByText('No pending recovery records.');
    expect(calls(shell, 'account_check_operation')).toEqual([{ operationHash: 'op-1' }]);
    expect(calls(shell, 'account_resolve_operation')).toEqual([{ operationHash: 'op-1', abandon: false }]);
    expect(calls(shell, 'account_operations')).toHaveLength(2);
    expect(screen.getByRole('status').textContent).toBe(
      'Recovery record cleared. You can retry; waiting background jobs will be requeued. New requests may incur charges.',
    );
  });

  it('refuses a check that answers for another request', async () => {
    const shell = new FakeShell()
      .answer('account_operations', () => Promise.resolve([idle]))
      .answer('account_check_operation', () => Promise.resolve(checked({ operation_hash: 'op-other' })));
    mount(shell);
    fireEvent.click(await screen.findByRole('button', { name: 'Check server' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The service returned a different operation identifier.');
    expect(screen.getByText('Local state: uncertain · Server status: Not checked')).toBeTruthy();
    expect(button('Release recovery and allow retry')).toBeNull();
  });

  it('asks before discarding a settled request, keeps it when the discard fails, and locks the question while it runs', async () => {
    const resolve = deferred<unknown>();
    const shell = new FakeShell()
      .answer('account_operations', () => Promise.resolve([idle]))
      .answer('account_check_operation', () =>
        Promise.resolve(checked({ server_status: 'settled', requires_abandon_confirmation: true })),
      )
      .answer('account_resolve_operation', () => resolve.promise);
    mount(shell);
    fireEvent.click(await screen.findByRole('button', { name: 'Check server' }));
    const discard = await screen.findByRole('button', { name: 'Discard recovery…' });
    expect(button('Release recovery and allow retry')).toBeNull();
    fireEvent.click(discard);
    const question = await screen.findByRole('alertdialog', { name: 'Discard recovery for a settled request?' });
    expect(within(question).getByText('Original request ID: req-9')).toBeTruthy();

    fireEvent.click(within(question).getByRole('button', { name: 'Discard and allow new charges' }));
    expect(within(question).getByRole('button', { name: 'Working…' })).toBeTruthy();
    expect((within(question).getByRole('button', { name: 'Keep recovery' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(question, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).not.toBeNull();

    await act(async () => resolve.reject('storage error: database is locked'));
    expect(within(question).getByRole('alert').textContent).toBe('storage error: database is locked');
    expect(calls(shell, 'account_resolve_operation')).toEqual([{ operationHash: 'op-1', abandon: true }]);
    expect(screen.getByText('Local state: uncertain · Server status: Settled')).toBeTruthy();

    fireEvent.click(within(question).getByRole('button', { name: 'Keep recovery' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(button('Discard recovery…')));
  });

  it('shows the failure of the list itself', async () => {
    const shell = new FakeShell().answer('account_operations', () => Promise.reject('journal unreadable'));
    mount(shell);
    expect((await screen.findByRole('alert')).textContent).toBe('journal unreadable');
    expect(screen.queryByText('No pending recovery records.')).toBeNull();
    expect(screen.queryByText('Loading…')).toBeNull();
  });
});
