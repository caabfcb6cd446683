// The readiness of native capture and input and of the local capture check,
// as shown on platforms whose capture and input need no grants.
import type { Locale } from '../i18n/translate';
import type { DesktopPermissionStatus } from '../services/accessServices';

const kTexts = {
  native: { en: 'Native capture and input', zh: '本机截图和输入' },
  captureCheck: { en: 'Local capture check', zh: '本机截图检查' },
  checking: { en: 'Checking', zh: '检查中' },
  available: { en: 'Available', zh: '可用' },
  unavailable: { en: 'Unavailable', zh: '不可用' },
  verified: { en: 'Verified', zh: '已验证' },
  notVerified: { en: 'Not verified', zh: '未验证' },
} satisfies Record<string, Record<Locale, string>>;

export interface PermissionStatesProps {
  status: DesktopPermissionStatus | null;
  // Null while the capture check is not known yet.
  captureChecked: boolean | null;
  locale: Locale;
}

export function PermissionStates({ status, captureChecked, locale }: PermissionStatesProps) {
  const ready = status?.computer_use?.ready;
  const native = !status ? 'checking' : ready ? 'available' : 'unavailable';
  const capture = captureChecked === null ? 'checking' : captureChecked ? 'verified' : 'notVerified';
  return (
    <dl className="welcome-permission-states">
      <div>
        <dt>{kTexts.native[locale]}</dt>
        <dd data-state={native}>{kTexts[native][locale]}</dd>
      </div>
      <div>
        <dt>{kTexts.captureCheck[locale]}</dt>
        <dd data-state={capture}>{kTexts[capture][locale]}</dd>
      </div>
    </dl>
  );
}
