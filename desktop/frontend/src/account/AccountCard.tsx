// The account card inside the account dialog: the sign-in form while signed
// out; identity, usage, request recovery and sign-out while signed in. It
// only invokes account commands; the desktop program holds the session.

import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { AccountStatus } from '../services/records';
import { kAccountChangedWindowEvent, services as defaultServices, type Services } from '../services/services';
import { sendWindowEvent } from '../services/subscription';
import { failureText, shownFailureText } from '../workspace/failureText';
import { CheckIcon, ChevronIcon, RefreshIcon, SignOutIcon } from './accountIcons';
import { AccountForm, type AccountMode } from './AccountForm';
import { RecoveryList } from './RecoveryList';
import { useActionGuard, type Alive } from './useActionGuard';
import { UsageView } from './UsageView';

const kProtocolMismatch = 'account_login_protocol_mismatch';

const kTexts = {
  signedInTitle: { en: 'Account & usage', zh: '账户与用量' },
  loginTitle: { en: 'Sign in to Tarvo', zh: '登录 Tarvo' },
  registerTitle: { en: 'Create account', zh: '创建账户' },
  recoverTitle: { en: 'Reset your password', zh: '重置密码' },
  loginLede: { en: 'Sign in to ask about your files and pick up your chats.', zh: '登录后即可询问你的文件，并继续你的对话。' },
  registerLede: { en: 'Create your account and start with a question.', zh: '创建账户，从一个问题开始。' },
  recoverLede: {
    en: 'Enter your account email to request a password reset link.',
    zh: '输入账户邮箱，获取密码重置链接。',
  },
  notConfigured: {
    en: 'This build has no Tarvo service configured. Use a configured official build, or configure the backend for development.',
    zh: '此版本未配置 Tarvo 服务。请使用已配置的官方版本，或为开发环境配置后端。',
  },
  loading: { en: 'Loading account…', zh: '正在加载账户…' },
  anonymous: { en: 'Tarvo user', zh: 'Tarvo 用户' },
  verified: { en: 'Email verified', zh: '邮箱已验证' },
  pending: { en: 'Email verification pending', zh: '邮箱待验证' },
  verifyAlert: { en: 'Verify your email to use AI services.', zh: '请先验证邮箱，再使用 AI 服务。' },
  resend: { en: 'Resend verification email', zh: '重新发送验证邮件' },
  recovery: { en: 'Request recovery', zh: '请求恢复' },
  refreshUsage: { en: 'Refresh usage', zh: '刷新用量' },
  refreshStatus: { en: 'Refresh status', zh: '刷新状态' },
  signOut: { en: 'Sign out', zh: '退出登录' },
  protocolMismatch: {
    en: 'This app and server use incompatible sign-in versions. Check for a Tarvo update or contact your administrator.',
    zh: '此应用与服务器的登录版本不兼容。请检查 Tarvo 更新或联系管理员。',
  },
  resetSent: {
    en: 'If this account is eligible, a password reset email will be sent. Check your inbox.',
    zh: '如果此账户符合条件，我们会发送密码重置邮件，请查收。',
  },
  registered: {
    en: 'If this account can be created, a verification email will be sent. Verify your email before signing in.',
    zh: '如果可以创建此账户，我们会发送验证邮件。请先验证邮箱，再登录。',
  },
  signedOut: { en: 'Signed out. Your local files and memory are unchanged.', zh: '已退出登录。你的本地文件和记忆保持不变。' },
  verificationSent: {
    en: 'Verification email sent. Check your inbox, then refresh your account after verifying.',
    zh: '验证邮件已发送。请查收，完成验证后刷新账户。',
  },
} as const;

type TextKey = keyof typeof kTexts;

function isVerified(account: AccountStatus | null): boolean {
  return account?.authenticated === true && account.user?.email_verified === true;
}

interface Props {
  // Runs after every change the card reports.
  onChange: () => void;
  onSignedIn: () => void;
  services?: Services;
}

export function AccountCard({ onChange, onSignedIn, services = defaultServices }: Props) {
  const { locale } = useI18n();
  const text = (key: TextKey) => kTexts[key][locale];
  const [account, setAccount] = useState<AccountStatus | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [mode, setMode] = useState<AccountMode>('login');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [recoveryOpen, setRecoveryOpen] = useState(false);
  const generation = useRef(0);
  const { busy, run, alive } = useActionGuard({
    onStart: () => {
      generation.current += 1;
      setError('');
      setNotice('');
    },
    onFailure: setError,
  });

  useEffect(() => {
    const number = ++generation.current;
    const current = () => alive() && number === generation.current;
    services.accountStatus().then(
      (status) => {
        if (current()) adopt(status);
      },
      (failure: unknown) => {
        if (!current()) return;
        setLoadFailed(true);
        setError(failureText(failure));
      },
    );
    return () => {
      generation.current += 1;
    };
  }, [services, alive]);

  function adopt(status: AccountStatus) {
    setAccount(status);
    setLoadFailed(false);
  }

  // The card announces each change once; the dialog's change action repeats it.
  function announce() {
    sendWindowEvent(kAccountChangedWindowEvent);
  }

  const submit = () =>
    run(async (isAlive: Alive) => {
      const address = email.trim();
      if (mode === 'recover') {
        await services.accountForgotPassword(address, locale);
        if (isAlive()) setNotice(text('resetSent'));
      } else if (mode === 'register') {
        await services.accountRegister(address, password, locale);
        if (!isAlive()) return;
        setPassword('');
        setMode('login');
        setNotice(text('registered'));
      } else {
        // A refused sign-in keeps the password, so a mistyped address or a
        // network failure does not make the user type it again.
        const status = await services.accountLogin(address, password, null);
        if (!isAlive()) return;
        setPassword('');
        announce();
        adopt(status);
        onChange();
        if (isVerified(status)) onSignedIn();
      }
    });

  const refresh = () =>
    run(async (isAlive: Alive) => {
      const wasVerified = isVerified(account);
      const status = await services.accountRefresh();
      if (!isAlive()) return;
      announce();
      adopt(status);
      onChange();
      if (!wasVerified && isVerified(status)) onSignedIn();
    });

  const signOut = () =>
    run(async (isAlive: Alive) => {
      await services.accountLogout();
      if (!isAlive()) return;
      announce();
      const status = await services.accountStatus();
      if (!isAlive()) return;
      adopt(status);
      onChange();
      setNotice(text('signedOut'));
    });

  const resend = () =>
    run(async (isAlive: Alive) => {
      await services.accountResendVerification(locale);
      if (isAlive()) setNotice(text('verificationSent'));
    });

  const changeMode = (next: AccountMode) => {
    setMode(next);
    setPassword('');
    setError('');
    setNotice('');
  };

  const signedIn = account?.authenticated === true;
  const verified = isVerified(account);
  const user = account?.user ?? null;
  const address = typeof user?.email === 'string' ? user.email : '';
  const recoveryKey = user?.id !== undefined && user.id !== null ? `id:${String(user.id)}` : `email:${address}`;
  const title = signedIn
    ? text('signedInTitle')
    : text(mode === 'login' ? 'loginTitle' : mode === 'register' ? 'registerTitle' : 'recoverTitle');
  const lede = text(mode === 'login' ? 'loginLede' : mode === 'register' ? 'registerLede' : 'recoverLede');
  const message = typeof account?.message === 'string' ? account.message : '';

  return (
    <div className={signedIn ? 'account-compact-card account-signed-in' : 'account-compact-card'}>
      <header className="account-card-header">
        <h3>{title}</h3>
        {!signedIn && <p className="account-lede">{lede}</p>}
      </header>
      {account?.configured === false && (
        <p className="account-warning" role="alert">
          {text('notConfigured')}
        </p>
      )}
      {account === null && !loadFailed && <p role="status">{text('loading')}</p>}
      {signedIn ? (
        <>
          <div className="account-identity">
            <span className="account-avatar" aria-hidden="true">
              {address !== '' ? [...address][0].toUpperCase() : 'T'}
            </span>
            <div className="account-identity-text">
              <strong>{address !== '' ? address : text('anonymous')}</strong>
              <span className={verified ? 'account-verified' : 'account-unverified'}>
                {verified && <CheckIcon />}
                {verified ? text('verified') : text('pending')}
              </span>
            </div>
          </div>
          {user?.email_verified !== true && (
            <div className="account-warning" role="alert">
              <p>{text('verifyAlert')}</p>
              <button type="button" className="account-button" disabled={busy} onClick={resend}>
                {text('resend')}
              </button>
            </div>
          )}
          {verified && (
            <>
              <UsageView usage={account?.balance ?? null} />
              <button
                type="button"
                className="account-disclosure"
                aria-expanded={recoveryOpen}
                onClick={() => setRecoveryOpen((open) => !open)}
              >
                <span>{text('recovery')}</span>
                <ChevronIcon open={recoveryOpen} />
              </button>
              {recoveryOpen && <RecoveryList key={recoveryKey} cardBusy={busy} services={services} />}
            </>
          )}
          <div className="account-footer-actions">
            <button type="button" className="account-button" disabled={busy} onClick={refresh}>
              <RefreshIcon />
              <span>{verified ? text('refreshUsage') : text('refreshStatus')}</span>
            </button>
            <button type="button" className="account-button" disabled={busy} onClick={signOut}>
              <SignOutIcon />
              <span>{text('signOut')}</span>
            </button>
          </div>
        </>
      ) : (
        <AccountForm
          mode={mode}
          email={email}
          password={password}
          busy={busy}
          usable={account?.configured === true}
          loadFailed={loadFailed}
          showSignOut={error !== ''}
          onEmail={setEmail}
          onPassword={setPassword}
          onMode={changeMode}
          onSubmit={submit}
          onRetry={refresh}
          onSignOut={signOut}
        />
      )}
      {message !== '' && (
        <p className="account-notice" role="status" aria-live="polite">
          {message}
        </p>
      )}
      {notice !== '' && (
        <p className="account-notice" role="status" aria-live="polite">
          {notice}
        </p>
      )}
      {error !== '' && (
        <p className="account-error" role="alert">
          {error === kProtocolMismatch ? text('protocolMismatch') : shownFailureText(error, locale)}
        </p>
      )}
    </div>
  );
}
