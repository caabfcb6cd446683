// A text of the settings lists shown up to 240 characters, with a toggle that
// shows the whole of a longer one.

import { useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { clampText } from './clampedText';

export interface ClampedTextProps {
  text: string;
  className?: string;
}

export function ClampedText({ text, className }: ClampedTextProps) {
  const { t } = useI18n();
  const [expanded, setExpanded] = useState(false);
  const { shown, clamped } = clampText(text);
  return (
    <span className={className ? `settings-clamped ${className}` : 'settings-clamped'}>
      <span className="settings-clamped-text">{expanded ? text : shown}</span>
      {clamped ? (
        <button
          type="button"
          className="settings-text-toggle"
          aria-expanded={expanded}
          onClick={() => setExpanded((value) => !value)}
        >
          {t(expanded ? 'settings.ui.collapse_text' : 'settings.ui.expand_text')}
        </button>
      ) : null}
    </span>
  );
}
