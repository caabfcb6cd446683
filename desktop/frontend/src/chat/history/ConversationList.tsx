// The recent-chats list of the chat screen's sidebar. Only the rows in view
// (and a few around them) are rendered, so that thousands of conversations
// scroll smoothly; more pages load as the end comes near.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import type { ConversationSummary } from './conversationHistoryStore';

export const kRowPitchPx = 56;
const kRowHeightPx = 53;
const kOverscanRows = 5;
const kUnmeasuredViewportPx = 600;
const kLoadAheadPx = 4 * kRowPitchPx;

const kAgo = {
  en: { now: 'just now', minutes: 'm ago', hours: 'h ago', days: 'd ago', dateLocale: 'en-US' },
  zh: { now: '刚刚', minutes: ' 分钟前', hours: ' 小时前', days: ' 天前', dateLocale: 'zh-CN' },
} as const;

// How long ago a conversation changed, from Unix seconds.
export function timeSince(updatedAt: number, nowMs: number, locale: Locale): string {
  const texts = kAgo[locale];
  const seconds = Math.max(0, Math.floor(nowMs / 1000 - updatedAt));
  if (seconds < 60) return texts.now;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}${texts.minutes}`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)}${texts.hours}`;
  if (seconds < 7 * 86_400) return `${Math.floor(seconds / 86_400)}${texts.days}`;
  return new Date(updatedAt * 1000).toLocaleDateString(texts.dateLocale);
}

export interface ConversationListProps {
  conversations: readonly ConversationSummary[];
  selected: number | null;
  loading: boolean;
  hasMore: boolean;
  moreLoading: boolean;
  onSelect: (id: number) => void;
  onDelete: (id: number) => void;
  onLoadMore: () => void;
}

export function ConversationList(props: ConversationListProps) {
  const { conversations, selected, loading, hasMore, moreLoading, onSelect, onDelete, onLoadMore } = props;
  const { locale, t } = useI18n();
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(kUnmeasuredViewportPx);
  const [focusRow, setFocusRow] = useState<number | null>(null);
  const count = conversations.length;

  useEffect(() => {
    const element = scroller.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setViewport(element.clientHeight || kUnmeasuredViewportPx));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const loadMoreNearEnd = useCallback(
    (top: number) => {
      if (!hasMore || loading || moreLoading) return;
      if (top + viewport >= count * kRowPitchPx - kLoadAheadPx) onLoadMore();
    },
    [hasMore, loading, moreLoading, viewport, count, onLoadMore],
  );

  // The focused row's button exists only once its row is rendered.
  useLayoutEffect(() => {
    if (focusRow === null) return;
    const button = scroller.current?.querySelector<HTMLButtonElement>(`[data-row="${focusRow}"] .conv-select`);
    if (button) {
      button.focus();
      setFocusRow(null);
    }
  }, [focusRow, scrollTop]);

  const moveFocus = (from: number, event: KeyboardEvent) => {
    const targets: Record<string, number> = { ArrowDown: from + 1, ArrowUp: from - 1, Home: 0, End: count - 1 };
    if (!(event.key in targets) || count === 0) return;
    event.preventDefault();
    const row = Math.min(count - 1, Math.max(0, targets[event.key]));
    const element = scroller.current;
    if (element) {
      const top = row * kRowPitchPx;
      if (top < element.scrollTop) element.scrollTop = top;
      else if (top + kRowHeightPx > element.scrollTop + viewport) element.scrollTop = top + kRowHeightPx - viewport;
      setScrollTop(element.scrollTop);
    }
    setFocusRow(row);
  };

  const first = Math.max(0, Math.floor(scrollTop / kRowPitchPx) - kOverscanRows);
  const last = Math.min(count - 1, Math.ceil((scrollTop + viewport) / kRowPitchPx) + kOverscanRows);
  const rows = [];
  const now = Date.now();
  for (let index = first; index <= last; index += 1) {
    const conversation = conversations[index];
    const title = conversation.title || t('chat.untitled');
    rows.push(
      <div
        key={conversation.id}
        className="chat-conv-row"
        role="listitem"
        data-row={index}
        aria-posinset={index + 1}
        aria-setsize={hasMore ? -1 : count}
        style={{ top: index * kRowPitchPx, height: kRowHeightPx }}
      >
        <button
          type="button"
          className="conv-select"
          aria-current={conversation.id === selected ? 'true' : undefined}
          onClick={() => onSelect(conversation.id)}
          onKeyDown={(event) => moveFocus(index, event)}
        >
          <span className="conv-title" title={title}>
            {title}
          </span>
          <span className="conv-meta">{timeSince(conversation.updated_at, now, locale)}</span>
        </button>
        <button
          type="button"
          className="conv-delete"
          title={t('chat.delete')}
          aria-label={`${t('chat.delete')} ${title}`}
          onClick={() => onDelete(conversation.id)}
        >
          <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
          </svg>
        </button>
      </div>,
    );
  }

  return (
    <div
      className="chat-conv-scroll"
      ref={scroller}
      onScroll={(event) => {
        const top = event.currentTarget.scrollTop;
        setScrollTop(top);
        loadMoreNearEnd(top);
      }}
    >
      {count === 0 ? (
        <p className="chat-conv-empty">{loading ? t('action.loading') : t('chat.empty.list')}</p>
      ) : (
        <div
          className="chat-conv-list"
          role="list"
          aria-label={t('tab.chat')}
          aria-busy={loading || moreLoading}
          style={{ height: count * kRowPitchPx }}
        >
          {rows}
        </div>
      )}
      {hasMore && (
        <button type="button" className="chat-history-more" disabled={moreLoading || loading} onClick={onLoadMore}>
          {moreLoading ? t('action.loading') : t('chat.history.more')}
        </button>
      )}
    </div>
  );
}
