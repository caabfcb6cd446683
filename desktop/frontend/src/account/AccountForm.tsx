// The signed-out side of the account card: sign in, register or ask for a
// password reset. The browser's own form validation holds back a submission
// that breaks the field limits before any command is sent.

import { useEffect, useRef, type FormEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';

export type AccountMode = 'login' | 'register' | 'recover';

const kEmailMaxLength = 254;
const kPasswordMaxLength = 1024;
const kNewPasswordMinLength = 12;

const kTexts = {
  email: { en: 'Email', zh: '邮箱' },
  password: { en: 'Password', zh: '密码' },
  passwordHint: {
    en: 'Use a unique password with at least 12 characters.',
    zh: '至少 12 个字符，使用专属于此账户的密码。',
  },
  wait: { en: 'Please wait…', zh: '请稍候…' },
  sendReset: { en: 'Send reset link', zh: '发送重置链接' },
  signIn: { en: 'Sign in', zh: '登录' },
  createAccount: { en: 'Create account', zh: '创建账户' },
  toRegister: { en: 'Create an account', zh: '注册新账户' },
  toLogin: { en: 'Back to sign in', zh: '返回登录' },
  forgot: { en: 'Forgot password?', zh: '忘记密码？' },
  retry: { en: 'Retry', zh: '重试' },
  signOut: { en: 'Sign out', zh: '退出登录' },
} as const;

interface Props {
  mode: AccountMode;
  email: string;
  password: string;
  busy: boolean;
  // The account state is known and a backend is configured.
  usable: boolean;
  loadFailed: boolean;
  showSignOut: boolean;
  onEmail: (email: string) => void;
  onPassword: (password: string) => void;
  onMode: (mode: AccountMode) => void;
  onSubmit: () => void;
  onRetry: () => void;
  onSignOut: () => void;
}

export function AccountForm(props: Props) {
  const { mode, busy } = props;
  const { locale } = useI18n();
  const text = (key: keyof typeof kTexts) => kTexts[key][locale];
  const locked = busy || !props.usable;
  // The form opens ready to type in: once the account state is known, the
  // e-mail field takes the focus (the field is locked until then).
  const emailField = useRef<HTMLInputElement>(null);
  const usable = props.usable;
  useEffect(() => {
    if (usable) emailField.current?.focus();
  }, [usable]);
  const submitText = busy
    ? text('wait')
    : mode === 'recover'
      ? text('sendReset')
      : mode === 'login'
        ? text('signIn')
        : text('createAccount');

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    props.onSubmit();
  };

  return (
    <form className="account-form" onSubmit={submit}>
      <div className="account-field">
        <label htmlFor="account-email">{text('email')}</label>
        <input
          ref={emailField}
          id="account-email"
          type="email"
          autoComplete="username"
          required
          maxLength={kEmailMaxLength}
          value={props.email}
          disabled={locked}
          onChange={(event) => props.onEmail(event.target.value)}
        />
      </div>
      {mode !== 'recover' && (
        <div className="account-field">
          <label htmlFor="account-password">{text('password')}</label>
          <input
            id="account-password"
            type="password"
            autoComplete={mode === 'register' ? 'new-password' : 'current-password'}
            required
            maxLength={kPasswordMaxLength}
            minLength={mode === 'register' ? kNewPasswordMinLength : undefined}
            aria-describedby={mode === 'register' ? 'account-password-hint' : undefined}
            value={props.password}
            disabled={locked}
            onChange={(event) => props.onPassword(event.target.value)}
          />
          {mode === 'register' && (
            <small id="account-password-hint" className="account-hint">
              {text('passwordHint')}
            </small>
          )}
        </div>
      )}
      <button type="submit" className="account-button account-button-primary" disabled={locked}>
        {submitText}
      </button>
      <div className="account-form-links">
        <button
          type="button"
          className="account-link"
          disabled={busy}
          onClick={() => props.onMode(mode === 'login' ? 'register' : 'login')}
        >
          {mode === 'login' ? text('toRegister') : text('toLogin')}
        </button>
        {mode === 'login' && (
          <button type="button" className="account-link" disabled={locked} onClick={() => props.onMode('recover')}>
            {text('forgot')}
          </button>
        )}
      </div>
      {props.loadFailed && (
        <div className="account-form-links">
          <button type="button" className="account-button" disabled={busy} onClick={props.onRetry}>
            {text('retry')}
          </button>
          {props.showSignOut && (
            <button type="button" className="account-button" disabled={busy} onClick={props.onSignOut}>
              {text('signOut')}
            </button>
          )}
        </div>
      )}
    </form>
  );
}
