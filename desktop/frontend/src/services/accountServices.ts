// The account command wrappers of the services object. None of them has a
// dev preview answer: outside the shell each one rejects through `invoke`.

import type { Locale } from '../i18n/translate';
import { invoke } from './bridge';
import type { AccountStatus, OperationCheck, InterruptedRequest } from './records';

export interface AccountServices {
  accountLogin(email: string, password: string, totpCode?: string | null): Promise<AccountStatus>;
  accountRegister(email: string, password: string, locale?: Locale): Promise<unknown>;
  accountForgotPassword(email: string, locale: Locale): Promise<unknown>;
  accountResendVerification(locale: Locale): Promise<unknown>;
  accountLogout(): Promise<unknown>;
  accountRefresh(): Promise<AccountStatus>;
  accountOperations(): Promise<InterruptedRequest[]>;
  accountCheckOperation(operationHash: string): Promise<OperationCheck>;
  accountResolveOperation(operationHash: string, abandon: boolean): Promise<unknown>;
}

export function accountServices(_desktopShell: boolean): AccountServices {
  return {
    accountLogin: (email, password, totpCode) =>
      invoke<AccountStatus>('account_login', { email, password, totpCode: totpCode || null }),
    accountRegister: (email, password, locale = 'en') => invoke('account_register', { email, password, locale }),
    accountForgotPassword: (email, locale) => invoke('account_forgot_password', { email, locale }),
    accountResendVerification: (locale) => invoke('account_resend_verification', { locale }),
    accountLogout: () => invoke('account_logout'),
    accountRefresh: () => invoke<AccountStatus>('account_refresh'),
    accountOperations: () => invoke<InterruptedRequest[]>('account_operations'),
    accountCheckOperation: (operationHash) => invoke<OperationCheck>('account_check_operation', { operationHash }),
    accountResolveOperation: (operationHash, abandon) =>
      invoke('account_resolve_operation', { operationHash, abandon }),
  };
}
