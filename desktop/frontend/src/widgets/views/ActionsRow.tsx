// The follow-up actions of a widget: a click sends the action's message, with
// the widget's current inputs attached, as a turn of its own; the hint under
// the buttons says so (the compact spotlight cards leave it out).
import { useI18n } from '../../i18n/I18nProvider';
import type { VisualAction } from '../visualSpec';
import { OutwardArrowIcon } from './widgetIcons';

const kHint = {
  en: 'Select an option to send immediately',
  zh: '点击选项直接发送',
} as const;

export interface ActionsRowProps {
  actions: readonly VisualAction[];
  enabled: boolean;
  compact: boolean;
  onAction: (action: VisualAction) => void;
}

export function ActionsRow({ actions, enabled, compact, onAction }: ActionsRowProps) {
  const { locale } = useI18n();
  return (
    <div className="tv-actions">
      {actions.map((action, index) => (
        <button key={index} type="button" className="tv-action" disabled={!enabled} onClick={() => onAction(action)}>
          <span>{action.label}</span>
          <OutwardArrowIcon size={13} />
        </button>
      ))}
      {!compact && <span className="tv-actions-hint">{kHint[locale]}</span>}
    </div>
  );
}
