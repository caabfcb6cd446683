// The titled block every settings tab is built from: a heading with an
// optional badge, an optional description, then the card's own content.

import type { ReactNode } from 'react';

export interface SettingsCardProps {
  title: ReactNode;
  description?: ReactNode;
  badge?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function SettingsCard({ title, description, badge, className, children }: SettingsCardProps) {
  return (
    <section className={className ? `settings-card ${className}` : 'settings-card'}>
      <div className="settings-card-header">
        <div className="settings-heading-row">
          <h3 className="settings-card-title">{title}</h3>
          {badge !== undefined && badge !== null ? <span className="settings-badge">{badge}</span> : null}
        </div>
        {description ? <p className="settings-description">{description}</p> : null}
      </div>
      <div className="settings-card-content">{children}</div>
    </section>
  );
}
