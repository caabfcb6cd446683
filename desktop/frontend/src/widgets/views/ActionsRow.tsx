// The follow-up actions of a widget: each stages a message, with the widget's
// current inputs attached, for the user to read and send.
import type { VisualAction } from '../visualSpec';
import { OutwardArrowIcon } from './widgetIcons';

export interface ActionsRowProps {
  actions: readonly VisualAction[];
  enabled: boolean;
  onAction: (action: VisualAction) => void;
}

export function ActionsRow({ actions, enabled, onAction }: ActionsRowProps) {
  return (
    <div className="tv-actions">
      {actions.map((action, index) => (
        <button key={index} type="button" className="tv-action" disabled={!enabled} onClick={() => onAction(action)}>
          <span>{action.label}</span>
          <OutwardArrowIcon size={13} />
        </button>
      ))}
    </div>
  );
}
