// The General tab's first card: software update, feedback and the account.

import { kOpenUpdatesWindowEvent } from '../services/services';
import type { AccountStatus } from '../services/records';
import { sendWindowEvent } from '../services/subscription';
import { useI18n } from '../i18n/I18nProvider';
import { SettingsCard, SettingsDivider, SettingsRow } from './blocks';


const kTexts = {
  title: { en: 'Tarvo account', zh: 'Tarvo 账户' },
  update: { en: 'Software update', zh: '软件更新' },
  updateHint: {
    en: 'Checks at startup. This Linux build downloads and verifies updates in the app but does not install them.',
    zh: '启动时自动检查。此 Linux 版本可在应用内下载并校验更新，但不会安装。',
  },
  checkUpdates: { en: 'Check for updates', zh: '检查更新' },
  feedback: { en: 'Feedback and suggestions', zh: '反馈与建议' },
  sendFeedback: { en: 'Send feedback', zh: '发送反馈' },
  signedIn: { en: 'Signed in', zh: '已登录' },
  signedOut: { en: 'Signed out', zh: '未登录' },
  checking: { en: 'Checking account…', zh: '正在检查账户…' },
  accountHint: {
    en: 'Sign in, register and manage your account in the account dialog.',
    zh: '在账户对话框中登录、注册并管理你的账户。',
  },
  manage: { en: 'Manage account', zh: '管理账户' },
  signIn: { en: 'Sign in / Register', zh: '登录 / 注册' },
};

export interface AccountSettingsCardProps {
  account: AccountStatus | null;
  onOpenAccount: () => void;
  onSendFeedback: () => void;
}

export function AccountSettingsCard({ account, onOpenAccount, onSendFeedback }: AccountSettingsCardProps) {
  const { locale } = useI18n();
  const signedIn = account?.authenticated === true;
  const status = account === null ? kTexts.checking : signedIn ? kTexts.signedIn : kTexts.signedOut;
  const email = signedIn ? account?.user?.email : undefined;
  return (
    <SettingsCard title={kTexts.title[locale]}>
      <SettingsRow label={kTexts.update[locale]} description={kTexts.updateHint[locale]}>
        <button type="button" className="settings-button" onClick={() => sendWindowEvent(kOpenUpdatesWindowEvent)}>
          {kTexts.checkUpdates[locale]}
        </button>
      </SettingsRow>
      <SettingsDivider />
      <SettingsRow label={kTexts.feedback[locale]}>
        <button type="button" className="settings-button" onClick={onSendFeedback}>
          {kTexts.sendFeedback[locale]}
        </button>
      </SettingsRow>
      <SettingsDivider />
      <SettingsRow label={status[locale]} description={email || kTexts.accountHint[locale]}>
        <button type="button" className="settings-button settings-button-primary" onClick={onOpenAccount}>
          {(signedIn ? kTexts.manage : kTexts.signIn)[locale]}
        </button>
      </SettingsRow>
    </SettingsCard>
  );
}
