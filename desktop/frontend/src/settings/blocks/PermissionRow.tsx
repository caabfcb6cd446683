// A permission's label and a badge saying whether it is granted.

import type { ReactNode } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { permissionKey, type PermissionValue } from './SettingsRow';

export interface PermissionRowProps {
  label: ReactNode;
  value: PermissionValue;
}

export function PermissionRow({ label, value }: PermissionRowProps) {
  const { t } = useI18n();
  const state = value === 'granted' || value === 'denied' ? value : 'unknown';
  return (
    <div className="settings-permission-row">
      <span className="settings-label">{label}</span>
      <span className={`settings-badge settings-badge-${state}`}>{t(permissionKey(value))}</span>
    </div>
  );
}
