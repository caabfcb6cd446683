// The spotlight's past chats: a searchable, paged list grouped by day that
// opens a conversation in the panel or starts a new one, driven from the
// pill's input by keyboard.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import type { ConversationCursor, SpotlightHistoryItem } from '../services/chatServices';
import { services as defaultServices, type Services } from '../services/services';
import { ClockIcon } from './SpotlightIcons';

export const kHistorySearchDelayMs = 160;

const kTexts = {
  en: {
    section: 'Chat history',
    list: 'Choose a chat',
    heading: 'Recent chats',
    newChat: 'New chat',
    more: 'Load more',
    loadingMore: 'Loading…',
    opening: 'Loading…',
    untitled: 'Untitled chat',
    loading: 'Loading chats…',
    failed: 'Unable to load chats',
    noMatch: 'No matching chats',
    empty: 'No chats yet',
    retry: 'Retry',
    today: 'Today',
    yesterday: 'Yesterday',
    earlier: 'Earlier',
    select: 'select',
    open: 'open',
    back: 'back',
  },
  zh: {
    section: '历史对话',
    list: '选择历史对话',
    heading: '最近对话',
    newChat: '新对话',
    more: '加载更多',
    loadingMore: '读取中…',
    opening: '加载中…',
    untitled: '未命名对话',
    loading: '正在读取历史对话…',
    failed: '暂时无法读取历史对话',
    noMatch: '没有找到相关对话',
    empty: '还没有历史对话',
    retry: '重试',
    today: '今天',
    yesterday: '昨天',
    earlier: '更早',
    select: '选择',
    open: '打开',
    back: '返回',
  },
} as const satisfies Record<Locale, Record<string, string>>;

export type HistoryMoveKey = 'ArrowDown' | 'ArrowUp' | 'Home' | 'End';
export type HistoryGroup = 'today' | 'yesterday' | 'earlier';

export interface SpotlightHistoryPanelProps {
  query: string;
  currentConversationId: number | null;
  // Rejects with the failure, which the list shows.
  onOpen: (id: number) => Promise<void>;
  onNewChat: () => void;
  services?: Services;
}

export interface SpotlightHistoryPanelHandle {
  // Enter in the input.
  openFirst(): void;
  // Arrow keys typed in the input: Down goes to the first row, Up to the last.
  focusFromInput(key: 'ArrowDown' | 'ArrowUp'): void;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function isRow(value: unknown): value is SpotlightHistoryItem {
  if (typeof value !== 'object' || value === null) return false;
  const row = value as Record<string, unknown>;
  return typeof row.id === 'number' && Number.isSafeInteger(row.id) && row.id > 0;
}

function pageRows(items: unknown): SpotlightHistoryItem[] {
  return Array.isArray(items) ? items.filter(isRow) : [];
}

function pageCursor(cursor: unknown): ConversationCursor | null {
  return typeof cursor === 'object' && cursor !== null ? (cursor as ConversationCursor) : null;
}

// Compared with local midnight, so "Yesterday" follows the user's calendar
// (and its daylight-saving days), not a sliding 24 hours.
export function historyGroup(updatedAtSeconds: number, now: Date): HistoryGroup {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const dayBefore = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  const at = updatedAtSeconds * 1000;
  if (at >= midnight) return 'today';
  return at >= dayBefore ? 'yesterday' : 'earlier';
}

function rowTime(updatedAtSeconds: number, group: HistoryGroup, locale: Locale): string {
  const format: Intl.DateTimeFormatOptions =
    group === 'today' ? { hour: '2-digit', minute: '2-digit' } : { month: 'short', day: 'numeric' };
  return new Intl.DateTimeFormat(locale === 'zh' ? 'zh-CN' : 'en-US', format).format(new Date(updatedAtSeconds * 1000));
}

function collapsed(text: unknown): string {
  return typeof text === 'string' ? text.replace(/\s+/g, ' ').trim() : '';
}

export const SpotlightHistoryPanel = forwardRef<SpotlightHistoryPanelHandle, SpotlightHistoryPanelProps>(
  function SpotlightHistoryPanel({ query, currentConversationId, onOpen, onNewChat, services = defaultServices }, ref) {
    const { locale } = useI18n();
    const texts = kTexts[locale];
    const [rows, setRows] = useState<SpotlightHistoryItem[]>([]);
    const [cursor, setCursor] = useState<ConversationCursor | null>(null);
    const [loading, setLoading] = useState(true);
    const [openingId, setOpeningId] = useState<number | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [refresh, setRefresh] = useState(0);
    const generation = useRef(0);
    const loadingNow = useRef(true);
    const openingNow = useRef<number | null>(null);
    const mounted = useRef(true);
    const list = useRef<HTMLDivElement>(null);

    useEffect(() => {
      mounted.current = true;
      return () => {
        mounted.current = false;
      };
    }, []);

    const setLoadingBoth = useCallback((value: boolean) => {
      loadingNow.current = value;
      setLoading(value);
    }, []);

    useEffect(() => {
      const mine = ++generation.current;
      setRows([]);
      setCursor(null);
      setError(null);
      setLoadingBoth(true);
      const request = () => {
        services.spotlightHistoryPage(query, null).then(
          (page) => {
            if (generation.current !== mine) return;
            setRows(pageRows(page?.items));
            setCursor(pageCursor(page?.next_cursor));
            setLoadingBoth(false);
          },
          (failure: unknown) => {
            if (generation.current !== mine) return;
            setError(failureText(failure));
            setLoadingBoth(false);
          },
        );
      };
      // Only the settled query is searched; an empty one lists at once.
      if (query.trim() === '') {
        request();
        return;
      }
      const timer = window.setTimeout(request, kHistorySearchDelayMs);
      return () => window.clearTimeout(timer);
    }, [query, refresh, services, setLoadingBoth]);

    useEffect(() => services.onChatHistoryChanged(() => setRefresh((count) => count + 1)), [services]);

    const loadMore = () => {
      if (loadingNow.current || openingNow.current !== null || cursor === null) return;
      const mine = generation.current;
      setLoadingBoth(true);
      services.spotlightHistoryPage(query, cursor).then(
        (page) => {
          if (generation.current !== mine) return;
          const more = pageRows(page?.items);
          setRows((held) => {
            const listed = new Set(held.map((row) => row.id));
            return [...held, ...more.filter((row) => !listed.has(row.id))];
          });
          setCursor(pageCursor(page?.next_cursor));
          setLoadingBoth(false);
        },
        (failure: unknown) => {
          if (generation.current !== mine) return;
          setError(failureText(failure));
          setLoadingBoth(false);
        },
      );
    };

    const open = useCallback(
      (id: number) => {
        if (openingNow.current !== null) return;
        openingNow.current = id;
        setOpeningId(id);
        setError(null);
        onOpen(id)
          .catch((failure: unknown) => {
            if (mounted.current) setError(failureText(failure));
          })
          .finally(() => {
            openingNow.current = null;
            if (mounted.current) setOpeningId(null);
          });
      },
      [onOpen],
    );

    const rowButtons = (): HTMLButtonElement[] =>
      Array.from(list.current?.querySelectorAll<HTMLButtonElement>('button[role="option"]:not(:disabled)') ?? []);

    const focusRow = (buttons: HTMLButtonElement[], index: number) => {
      const target = buttons[Math.max(0, Math.min(buttons.length - 1, index))];
      if (!target) return;
      target.focus();
      target.scrollIntoView?.({ block: 'nearest' });
    };

    useImperativeHandle(
      ref,
      () => ({
        openFirst: () => {
          const first = rowButtons()[0];
          if (first) open(Number(first.dataset.id));
        },
        focusFromInput: (key) => {
          const buttons = rowButtons();
          focusRow(buttons, key === 'ArrowDown' ? 0 : buttons.length - 1);
        },
      }),
      [open],
    );

    const rowKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
      const key = event.key as HistoryMoveKey;
      if (key !== 'ArrowDown' && key !== 'ArrowUp' && key !== 'Home' && key !== 'End') return;
      const buttons = rowButtons();
      const at = buttons.indexOf(event.target as HTMLButtonElement);
      if (at < 0) return;
      event.preventDefault();
      if (key === 'Home') focusRow(buttons, 0);
      else if (key === 'End') focusRow(buttons, buttons.length - 1);
      else focusRow(buttons, at + (key === 'ArrowDown' ? 1 : -1));
    };

    const now = new Date();
    const entries = [];
    let previous: HistoryGroup | null = null;
    for (const row of rows) {
      const group = historyGroup(row.updated_at, now);
      if (group !== previous) {
        entries.push(
          <div key={`group:${row.id}`} className="spot-history-group" role="presentation">
            {texts[group]}
          </div>,
        );
        previous = group;
      }
      const title = typeof row.title === 'string' && row.title !== '' ? row.title : texts.untitled;
      const preview = collapsed(row.preview);
      const current = row.id === currentConversationId;
      entries.push(
        <button
          key={row.id}
          type="button"
          role="option"
          aria-selected={current}
          className={current ? 'spot-history-row active' : 'spot-history-row'}
          data-id={row.id}
          title={title}
          disabled={openingId !== null}
          onClick={() => open(row.id)}
        >
          <ClockIcon size={15} />
          <span className="spot-history-text">
            <span className="spot-history-title">{title}</span>
            {preview !== '' && <span className="spot-history-preview">{preview}</span>}
          </span>
          <span className="spot-history-time">
            {row.id === openingId ? texts.opening : rowTime(row.updated_at, group, locale)}
          </span>
        </button>,
      );
    }

    let emptyText: string = texts.empty;
    if (loading) emptyText = texts.loading;
    else if (error !== null) emptyText = texts.failed;
    else if (query.trim() !== '') emptyText = texts.noMatch;

    return (
      <section className="spot-history" aria-label={texts.section}>
        <div className="spot-history-head">
          <span className="spot-history-heading">{texts.heading}</span>
          <button type="button" className="spot-history-new" disabled={openingId !== null} onClick={onNewChat}>
            {texts.newChat}
          </button>
        </div>
        {error !== null && (
          <div className="spot-history-error" role="alert">
            <span>{error}</span>
            <button type="button" onClick={() => setRefresh((count) => count + 1)}>
              {texts.retry}
            </button>
          </div>
        )}
        <div className="spot-history-scroll">
          <div
            ref={list}
            className="spot-history-list"
            role="listbox"
            aria-label={texts.list}
            aria-busy={loading || openingId !== null}
            onKeyDown={rowKeyDown}
          >
            {rows.length === 0 ? <p className="spot-history-empty">{emptyText}</p> : entries}
          </div>
          {cursor !== null && (
            <button
              type="button"
              className="spot-history-more"
              disabled={loading || openingId !== null}
              onClick={loadMore}
            >
              {loading ? texts.loadingMore : texts.more}
            </button>
          )}
        </div>
        <div className="spot-history-hints" aria-hidden="true">
          <span>
            <kbd>↑</kbd>
            <kbd>↓</kbd> {texts.select}
          </span>
          <span>
            <kbd>↵</kbd> {texts.open}
          </span>
          <span>
            <kbd>Esc</kbd> {texts.back}
          </span>
        </div>
      </section>
    );
  },
);
