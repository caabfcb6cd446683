// One block of a widget card: its heading, its drawing by kind and, in the
// compact mode, the row that expands a condensed block.
import { useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { VisualBlock, WidgetState, WidgetValue } from '../visualSpec';
import { CalculatorBlockView, kCondensedOutputs, kCondensedParameters } from './CalculatorBlockView';
import { ChartBlockView } from './ChartBlockView';
import { ChecklistBlockView, kCondensedChecklistItems } from './ChecklistBlockView';
import { ComparisonBlockView } from './ComparisonBlockView';
import { DiagramBlockView } from './DiagramBlockView';
import { FormBlockView, kCondensedFields } from './FormBlockView';
import { TimelineBlockView } from './TimelineBlockView';

const kTexts = {
  en: { expand: 'Expand all', collapse: 'Collapse', count: (n: number) => `${n} items` },
  zh: { expand: '展开全部', collapse: '收起', count: (n: number) => `共 ${n} 项` },
} as const;

export interface BlockSectionProps {
  block: VisualBlock;
  compact: boolean;
  // A compact card of one block keeps the heading for assistive technology only.
  headingHidden: boolean;
  state: WidgetState;
  ready: boolean;
  onChange: (id: string, value: WidgetValue) => void;
}

export function isExpandable(block: VisualBlock): boolean {
  switch (block.type) {
    case 'comparison':
    case 'timeline':
      return true;
    case 'calculator':
      return block.parameters.length > kCondensedParameters || block.outputs.length > kCondensedOutputs;
    case 'form':
      return block.fields.length > kCondensedFields;
    case 'checklist':
      return block.items.length > kCondensedChecklistItems;
    default:
      return false;
  }
}

// How many entries a block lists, for the blocks whose count the expand row shows.
function itemCount(block: VisualBlock): number | null {
  if (block.type === 'comparison') return block.rows.length;
  if (block.type === 'timeline' || block.type === 'checklist') return block.items.length;
  return null;
}

function BlockBody({ block, compact, condensed, state, ready, onChange }: Omit<BlockSectionProps, 'headingHidden'> & { condensed: boolean }) {
  switch (block.type) {
    case 'comparison':
      return <ComparisonBlockView block={block} condensed={condensed} />;
    case 'chart':
      return <ChartBlockView block={block} />;
    case 'timeline':
      return <TimelineBlockView block={block} condensed={condensed} />;
    case 'checklist':
      return <ChecklistBlockView block={block} state={state} condensed={condensed} ready={ready} onChange={onChange} />;
    case 'form':
      return <FormBlockView block={block} state={state} condensed={condensed} ready={ready} onChange={onChange} />;
    case 'calculator':
      return <CalculatorBlockView block={block} state={state} condensed={condensed} ready={ready} onChange={onChange} />;
    case 'diagram':
      return (
        <DiagramBlockView
          block={block}
          compact={compact}
          selected={state[block.id]}
          ready={ready}
          onSelect={(id) => onChange(block.id, id)}
        />
      );
  }
}

export function BlockSection(props: BlockSectionProps) {
  const { block, compact, headingHidden } = props;
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const [expanded, setExpanded] = useState(false);
  const expandable = compact && isExpandable(block);
  const condensed = expandable && !expanded;
  const count = itemCount(block);

  return (
    <section className={`tv-block tv-block-${block.type}${compact ? ' tv-block-compact' : ''}`} data-condensed={condensed || undefined}>
      <h4 className={headingHidden ? 'tv-sr-only' : 'tv-block-title'}>{block.title}</h4>
      <BlockBody {...props} condensed={condensed} />
      {expandable && (
        <div className="tv-expand-row">
          <button type="button" className="tv-small-button" aria-expanded={expanded} onClick={() => setExpanded((open) => !open)}>
            {expanded ? texts.collapse : texts.expand}
          </button>
          {condensed && count !== null && <span className="tv-muted">{texts.count(count)}</span>}
        </div>
      )}
    </section>
  );
}
