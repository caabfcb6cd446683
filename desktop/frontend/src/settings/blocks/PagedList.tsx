// A settings list shown six items a page, with a loading and an empty status
// line and, past one page, a footer with the range and the page buttons.

import { useState, type ReactNode } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { kPageSize, lastPageIndex, pageRange, shownPage } from './pagedList';

export function usePagedList<T>(items: readonly T[] | null | undefined) {
  const [page, setPage] = useState(0);
  const count = items?.length ?? 0;
  const shown = shownPage(page, count);
  const last = lastPageIndex(count);
  return {
    page: shown,
    pageItems: items ? items.slice(shown * kPageSize, (shown + 1) * kPageSize) : [],
    range: pageRange(shown, count),
    paged: count > kPageSize,
    hasPrevious: shown > 0,
    hasNext: shown < last,
    previous: () => setPage(Math.max(0, shown - 1)),
    next: () => setPage(Math.min(last, shown + 1)),
  };
}

export interface PagedListProps<T> {
  // Null or undefined while the data has not arrived.
  items: readonly T[] | null | undefined;
  renderItem: (item: T, index: number) => ReactNode;
  itemKey: (item: T, index: number) => string | number;
  className?: string;
  // Label of the list element, for lists that sit beside others.
  label?: string;
}

export function PagedList<T>({ items, renderItem, itemKey, className, label }: PagedListProps<T>) {
  const { t } = useI18n();
  const list = usePagedList(items);
  if (!items) {
    return (
      <p className="settings-empty" role="status">
        {t('settings.ui.loading')}
      </p>
    );
  }
  if (items.length === 0) {
    return (
      <p className="settings-empty" role="status">
        {t('settings.ui.empty')}
      </p>
    );
  }
  const offset = list.page * kPageSize;
  return (
    <div className={className ? `settings-paged-list ${className}` : 'settings-paged-list'}>
      <ul className="settings-list" aria-label={label}>
        {list.pageItems.map((item, index) => (
          <li className="settings-list-item" key={itemKey(item, offset + index)}>
            {renderItem(item, offset + index)}
          </li>
        ))}
      </ul>
      {list.paged ? (
        <div className="settings-pager">
          <span className="settings-page-range">
            {t('settings.ui.page_range', {
              start: list.range.start,
              end: list.range.end,
              total: list.range.total,
            })}
          </span>
          <button type="button" className="settings-button" onClick={list.previous} disabled={!list.hasPrevious}>
            {t('settings.ui.previous')}
          </button>
          <button type="button" className="settings-button" onClick={list.next} disabled={!list.hasNext}>
            {t('settings.ui.next')}
          </button>
        </div>
      ) : null}
    </div>
  );
}
