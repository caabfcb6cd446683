// A checklist block: items the user ticks off, with the count done.
import { useI18n } from '../../i18n/I18nProvider';
import type { ChecklistBlock, WidgetState } from '../visualSpec';

const kCompleted = { en: 'completed', zh: '已完成' } as const;
export const kCondensedChecklistItems = 4;

export interface ChecklistBlockViewProps {
  block: ChecklistBlock;
  state: WidgetState;
  condensed: boolean;
  ready: boolean;
  onChange: (id: string, value: boolean) => void;
}

export function ChecklistBlockView({ block, state, condensed, ready, onChange }: ChecklistBlockViewProps) {
  const { locale } = useI18n();
  const ticked = block.items.filter((item) => state[item.id] === true).length;
  const items = condensed ? block.items.slice(0, kCondensedChecklistItems) : block.items;
  return (
    <div className="tv-checklist">
      <p className="tv-muted">{`${ticked} / ${block.items.length} ${kCompleted[locale]}`}</p>
      <ul className="tv-scroll tv-checklist-items">
        {items.map((item) => {
          const checked = state[item.id] === true;
          return (
            <li key={item.id}>
              <label className={`tv-check${checked ? ' tv-checked' : ''}`}>
                <input type="checkbox" checked={checked} disabled={!ready} onChange={(event) => onChange(item.id, event.target.checked)} />
                <span>
                  <strong>{item.label}</strong>
                  {item.description && <small>{item.description}</small>}
                </span>
              </label>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
