import { act, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { SpotlightHistoryItem, SpotlightHistoryPage } from '../services/chatServices';
import { createServices, type Services } from '../services/services';
import { deferred, type Deferred } from '../test/fakeShell';
import { historyGroup, SpotlightHistoryPanel, type SpotlightHistoryPanelHandle } from './SpotlightHistoryPanel';

function row(id: number, title: string): SpotlightHistoryItem {
  return { id, title, model: null, created_at: 0, updated_at: 1_700_000_000, preview: `about   ${title}` };
}

function setUp() {
  const pages: Array<{ query: string; cursor: unknown; reply: Deferred<SpotlightHistoryPage> }> = [];
  const services: Services = {
    ...createServices(false),
    spotlightHistoryPage: (query, cursor) => {
      const reply = deferred<SpotlightHistoryPage>();
      pages.push({ query, cursor, reply });
      return reply.promise;
    },
  };
  const handle = createRef<SpotlightHistoryPanelHandle>();
  const onOpen = vi.fn(() => Promise.resolve());
  const panel = (query: string) => (
    <I18nProvider>
      <SpotlightHistoryPanel
        ref={handle}
        query={query}
        currentConversationId={null}
        onOpen={onOpen}
        onNewChat={() => {}}
        services={services}
      />
    </I18nProvider>
  );
  const view = render(panel(''));
  return { pages, handle, onOpen, setQuery: (query: string) => view.rerender(panel(query)) };
}

const titles = () => screen.queryAllByRole('option').map((option) => option.getAttribute('title'));

beforeEach(() => {
  window.localStorage.setItem('tarvo.locale', 'en');
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('SpotlightHistoryPanel', () => {
  it('searches once, 160 ms after the last key, and lists at once when the query is cleared', async () => {
    const { pages, setQuery } = setUp();
    expect(pages.map((page) => page.query)).toEqual(['']);
    for (const query of ['b', 'bu', 'bud', 'budg']) {
      setQuery(query);
      await act(async () => vi.advanceTimersByTime(100));
    }
    await act(async () => vi.advanceTimersByTime(59));
    expect(pages.map((page) => page.query)).toEqual(['']);
    await act(async () => vi.advanceTimersByTime(1));
    expect(pages.map((page) => page.query)).toEqual(['', 'budg']);
    expect(pages[1].cursor).toBeNull();
    setQuery('');
    expect(pages.map((page) => page.query)).toEqual(['', 'budg', '']);
  });

  it('drops a reply that arrives after a newer query', async () => {
    const { pages, setQuery } = setUp();
    setQuery('old');
    await act(async () => vi.advanceTimersByTime(160));
    setQuery('new');
    await act(async () => vi.advanceTimersByTime(160));
    await act(async () => pages[2].reply.resolve({ items: [row(2, 'New match')], next_cursor: null }));
    await act(async () => pages[1].reply.resolve({ items: [row(1, 'Old match')], next_cursor: null }));
    expect(titles()).toEqual(['New match']);
  });

  it('loads more rows without listing one twice', async () => {
    const { pages } = setUp();
    const cursor = { updated_at: 1_699_000_000, id: 2 };
    await act(async () => pages[0].reply.resolve({ items: [row(1, 'One'), row(2, 'Two')], next_cursor: cursor }));
    fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    expect(pages[1]).toMatchObject({ query: '', cursor });
    await act(async () => pages[1].reply.resolve({ items: [row(2, 'Two'), row(3, 'Three')], next_cursor: null }));
    expect(titles()).toEqual(['One', 'Two', 'Three']);
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
  });

  it('moves the focus among the rows, clamped at both ends, and opens the first on Enter', async () => {
    const { pages, handle, onOpen } = setUp();
    await act(async () => pages[0].reply.resolve({ items: [row(1, 'One'), row(2, 'Two'), row(3, 'Three')], next_cursor: null }));
    const focused = () => (document.activeElement as HTMLElement | null)?.getAttribute('title');
    act(() => handle.current?.focusFromInput('ArrowUp'));
    expect(focused()).toBe('Three');
    fireEvent.keyDown(document.activeElement as Element, { key: 'ArrowDown' });
    expect(focused()).toBe('Three');
    fireEvent.keyDown(document.activeElement as Element, { key: 'Home' });
    expect(focused()).toBe('One');
    fireEvent.keyDown(document.activeElement as Element, { key: 'ArrowUp' });
    expect(focused()).toBe('One');
    fireEvent.keyDown(document.activeElement as Element, { key: 'End' });
    expect(focused()).toBe('Three');
    act(() => handle.current?.openFirst());
    expect(onOpen).toHaveBeenCalledWith(1);
  });
});

describe('historyGroup', () => {
  const now = new Date(2024, 4, 10, 9, 30);
  const at = (...parts: [number, number, number, number]) => new Date(...parts).getTime() / 1000;
  it.each([
    ['just after midnight today', at(2024, 4, 10, 0), 'today'],
    ['just before midnight', at(2024, 4, 9, 23), 'yesterday'],
    ['yesterday at midnight', at(2024, 4, 9, 0), 'yesterday'],
    ['the day before yesterday', at(2024, 4, 8, 23), 'earlier'],
  ])('%s', (_case, seconds, group) => {
    expect(historyGroup(seconds, now)).toBe(group);
  });
});
