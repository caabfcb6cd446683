// One labelled setting: the label (bound to its control by `htmlFor`, or given
// `labelId` for a control that names its label), an optional description and
// the control on the right.

import type { ReactNode } from 'react';

export interface SettingsRowProps {
  label: ReactNode;
  description?: ReactNode;
  // The id of the control the label is for.
  htmlFor?: string;
  // The label's own id, for a control (a radio group, a badge) that points at it.
  labelId?: string;
  descriptionId?: string;
  className?: string;
  children?: ReactNode;
}

export function SettingsRow({ label, description, htmlFor, labelId, descriptionId, className, children }: SettingsRowProps) {
  return (
    <div className={className ? `settings-field-row ${className}` : 'settings-field-row'}>
      <div className="settings-row-text">
        {htmlFor ? (
          <label className="settings-label" htmlFor={htmlFor} id={labelId}>
            {label}
          </label>
        ) : (
          <span className="settings-label" id={labelId}>
            {label}
          </span>
        )}
        {description ? (
          <p className="settings-description" id={descriptionId}>
            {description}
          </p>
        ) : null}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function SettingsDivider() {
  return <hr className="settings-row-divider" />;
}

export type PermissionValue = 'granted' | 'denied' | string | null | undefined;

const kPermissionKeys: Record<string, string> = {
  granted: 'settings.ui.granted',
  denied: 'settings.ui.denied',
};

export function permissionKey(value: PermissionValue): string {
  return (value && kPermissionKeys[value]) || 'settings.ui.unknown';
}
