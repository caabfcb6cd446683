import { describe, expect, it } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { kNotInShellText } from './bridge';
import { createServices, type Services } from './services';

describe('account wrappers', () => {
  it.each<[string, (services: Services) => Promise<unknown>, string, Record<string, unknown> | undefined]>([
    ['a given code', (s) => s.accountLogin('a@b.c', 'pw', '123456'), 'account_login', { email: 'a@b.c', password: 'pw', totpCode: '123456' }],
    ['an empty code', (s) => s.accountLogin('a@b.c', 'pw', ''), 'account_login', { email: 'a@b.c', password: 'pw', totpCode: null }],
    ['no code', (s) => s.accountLogin('a@b.c', 'pw'), 'account_login', { email: 'a@b.c', password: 'pw', totpCode: null }],
    ['register without a locale', (s) => s.accountRegister('a@b.c', 'pw'), 'account_register', { email: 'a@b.c', password: 'pw', locale: 'en' }],
    ['register in Chinese', (s) => s.accountRegister('a@b.c', 'pw', 'zh'), 'account_register', { email: 'a@b.c', password: 'pw', locale: 'zh' }],
    ['a password reset', (s) => s.accountForgotPassword('a@b.c', 'zh'), 'account_forgot_password', { email: 'a@b.c', locale: 'zh' }],
    ['a new verification mail', (s) => s.accountResendVerification('en'), 'account_resend_verification', { locale: 'en' }],
    ['sign-out', (s) => s.accountLogout(), 'account_logout', undefined],
    ['a refresh', (s) => s.accountRefresh(), 'account_refresh', undefined],
    ['the request list', (s) => s.accountOperations(), 'account_operations', undefined],
    ['a request check', (s) => s.accountCheckOperation('op'), 'account_check_operation', { operationHash: 'op' }],
    ['a release', (s) => s.accountResolveOperation('op', false), 'account_resolve_operation', { operationHash: 'op', abandon: false }],
  ])('%s sends %s with its arguments, and fails outside the shell', async (_name, call, command, args) => {
    await expect(call(createServices(false))).rejects.toThrow(kNotInShellText);
    const shell = new FakeShell().answer(command, () => Promise.resolve('answer')).install();
    await expect(call(createServices(true))).resolves.toBe('answer');
    expect(shell.invocations).toEqual([{ command, args }]);
  });
});
