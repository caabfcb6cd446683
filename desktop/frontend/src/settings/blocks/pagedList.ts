// Paging arithmetic of the settings lists: six items a page, and a page index
// clamped to the last page so a list that shrinks never shows an empty page.

export const kPageSize = 6;

export function lastPageIndex(count: number): number {
  return Math.max(0, Math.ceil(count / kPageSize) - 1);
}

export function shownPage(page: number, count: number): number {
  return Math.min(Math.max(0, page), lastPageIndex(count));
}

export interface PageRange {
  start: number;
  end: number;
  total: number;
}

// Positions counted from 1, as the footer shows them.
export function pageRange(page: number, count: number): PageRange {
  const shown = shownPage(page, count);
  return { start: shown * kPageSize + 1, end: Math.min(count, (shown + 1) * kPageSize), total: count };
}
