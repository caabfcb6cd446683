// The browsed lists of the memory tab: learned knowledge with its evidence,
// saved preferences and recent episodes, each paged, each item with the
// button that asks to remove it.
import { useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Translate } from '../../i18n/translate';
import type { KnowledgeItem, MemoryEpisode, MemoryPref } from '../../services/memoryServices';
import { ClampedText, PagedList } from '../blocks';
import { episodeText } from './episodeText';
import { BinIcon, ChevronIcon } from './memoryIcons';

interface ListProps<T> {
  items: T[] | null;
  disabled: boolean;
  onRemove: (item: T, opener: HTMLElement) => void;
}

function KnowledgeEntry({ item, disabled, onRemove }: { item: KnowledgeItem; disabled: boolean; onRemove: (opener: HTMLElement) => void }) {
  const { t } = useI18n();
  const [showEvidence, setShowEvidence] = useState(false);
  const evidence = Array.isArray(item.evidence) ? item.evidence : [];
  return (
    <div className="memory-item">
      <ClampedText text={item.statement} className="memory-item-text" />
      <button
        type="button"
        className="memory-evidence-toggle"
        aria-expanded={showEvidence}
        onClick={() => setShowEvidence((value) => !value)}
      >
        {t('settings.ui.source_summary', { sources: item.proof_count, chats: item.conversation_count })}
        <ChevronIcon open={showEvidence} />
      </button>
      {showEvidence ? (
        <div className="memory-evidence">
          {evidence.map((quote) => (
            <blockquote className="memory-quote" key={quote.message_id}>
              <span className="memory-quote-source">{t('settings.ui.chat_number', { id: quote.conversation_id })}</span>
              <span className="memory-quote-text">{quote.quote}</span>
            </blockquote>
          ))}
        </div>
      ) : null}
      <button
        type="button"
        className="settings-button memory-remove"
        aria-label={`${t('settings.memory.forget')} ${item.statement}`}
        disabled={disabled}
        onClick={(event) => onRemove(event.currentTarget)}
      >
        {t('settings.memory.forget')}
      </button>
    </div>
  );
}

export function KnowledgeList({ items, disabled, onRemove }: ListProps<KnowledgeItem>) {
  return (
    <PagedList
      items={items}
      itemKey={(item) => item.topic_key}
      renderItem={(item) => (
        <KnowledgeEntry item={item} disabled={disabled} onRemove={(opener) => onRemove(item, opener)} />
      )}
    />
  );
}

export function PrefList({ items, disabled, onRemove }: ListProps<MemoryPref>) {
  const { t } = useI18n();
  return (
    <PagedList
      items={items}
      itemKey={(item) => item.key}
      renderItem={(item) => (
        <div className="memory-item">
          <span className="memory-item-key">{item.key}</span>
          <ClampedText text={item.value} className="memory-item-text" />
          <button
            type="button"
            className="settings-button memory-remove"
            aria-label={`${t('action.delete')} ${item.key}`}
            disabled={disabled}
            onClick={(event) => onRemove(item, event.currentTarget)}
          >
            <BinIcon />
            {t('action.delete')}
          </button>
        </div>
      )}
    />
  );
}

const kEpisodeKinds = new Set(['query', 'action', 'decision', 'reflection']);

// The program stores one of four kind words; any other reads as a question,
// as the program reads it.
function episodeKindText(t: Translate, kind: string): string {
  return t(`settings.memory.episode_kind.${kEpisodeKinds.has(kind) ? kind : 'query'}`);
}

export function EpisodeList({ items, disabled, onRemove }: ListProps<MemoryEpisode>) {
  const { locale, t } = useI18n();
  return (
    <>
      {items ? <p className="memory-recent-limit">{t('settings.ui.recent_limit', { count: items.length })}</p> : null}
      <PagedList
        items={items}
        itemKey={(item) => item.id}
        renderItem={(item) => (
          <div className="memory-item">
            <span className="settings-badge memory-kind">{episodeKindText(t, item.kind)}</span>
            <ClampedText text={episodeText(item.content, locale)} className="memory-item-text" />
            <button
              type="button"
              className="settings-button memory-remove"
              aria-label={`${t('action.delete')} #${item.id}`}
              disabled={disabled}
              onClick={(event) => onRemove(item, event.currentTarget)}
            >
              <BinIcon />
              {t('action.delete')}
            </button>
          </div>
        )}
      />
    </>
  );
}
