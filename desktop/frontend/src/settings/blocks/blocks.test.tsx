import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { deferred } from '../../test/fakeShell';
import { ClampedText } from './ClampedText';
import { useConfirmation } from './ConfirmDialog';
import { PagedList } from './PagedList';

const inEnglish = (ui: React.ReactNode) => {
  window.localStorage.setItem('tarvo.locale', 'en');
  return render(<I18nProvider>{ui}</I18nProvider>);
};

const shownNames = () => screen.queryAllByRole('listitem').map((item) => item.textContent);

function ShrinkingList({ initial }: { initial: number }) {
  const [items, setItems] = useState(() => Array.from({ length: initial }, (_, index) => `item ${index + 1}`));
  return (
    <PagedList
      items={items}
      itemKey={(item) => item}
      renderItem={(item) => (
        <button type="button" onClick={() => setItems((all) => all.filter((other) => other !== item))}>
          {item}
        </button>
      )}
    />
  );
}

describe('PagedList', () => {
  it('pages 13 items by six and falls back a page when the last page empties', () => {
    inEnglish(<ShrinkingList initial={13} />);
    const next = screen.getByRole('button', { name: 'Next' });
    const previous = screen.getByRole('button', { name: 'Previous' });

    const pages = [
      { range: '1–6 of 13', first: 'item 1', count: 6 },
      { range: '7–12 of 13', first: 'item 7', count: 6 },
      { range: '13–13 of 13', first: 'item 13', count: 1 },
    ];
    pages.forEach((page, index) => {
      if (index > 0) fireEvent.click(next);
      expect(screen.getByText(page.range)).toBeTruthy();
      expect(shownNames()[0]).toBe(page.first);
      expect(shownNames()).toHaveLength(page.count);
    });
    expect((next as HTMLButtonElement).disabled).toBe(true);
    expect((previous as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'item 13' }));
    expect(screen.getByText('7–12 of 12')).toBeTruthy();
    expect(shownNames()[0]).toBe('item 7');
    expect((screen.getByRole('button', { name: 'Next' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    { name: 'not yet arrived', items: null, status: 'Loading…' },
    { name: 'empty', items: [], status: 'Nothing saved yet' },
  ])('shows a status line while $name', ({ items, status }) => {
    inEnglish(<PagedList<string> items={items} itemKey={(item) => item} renderItem={(item) => item} />);
    expect(screen.getByRole('status').textContent).toBe(status);
    expect(screen.getByRole('status').className).toBe('settings-empty');
  });

  it('has no footer for six items', () => {
    inEnglish(<ShrinkingList initial={6} />);
    expect(shownNames()).toHaveLength(6);
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
  });
});

describe('ClampedText', () => {
  it.each([
    { length: 240, clamped: false },
    { length: 241, clamped: true },
  ])('a text of $length characters', ({ length, clamped }) => {
    const text = 'a'.repeat(length - 1) + 'z';
    inEnglish(<ClampedText text={text} />);
    const toggle = screen.queryByRole('button', { name: 'Show more' });
    if (!clamped) {
      expect(screen.getByText(text)).toBeTruthy();
      expect(toggle).toBeNull();
      return;
    }
    expect(screen.getByText(`${'a'.repeat(240)}…`)).toBeTruthy();
    fireEvent.click(toggle!);
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show less' }));
    expect(screen.getByText(`${'a'.repeat(240)}…`)).toBeTruthy();
  });

  it('never cuts a character outside the basic plane in half', () => {
    inEnglish(<ClampedText text={'😀'.repeat(241)} />);
    expect(screen.getByText(`${'😀'.repeat(240)}…`)).toBeTruthy();
  });
});

function Asker({ action }: { action: () => Promise<unknown> }) {
  const confirmation = useConfirmation();
  return (
    <>
      <button
        type="button"
        onClick={() => confirmation.ask({ title: 'Clear chats?', description: 'This cannot be undone.', action })}
      >
        Clear
      </button>
      {confirmation.dialog}
    </>
  );
}

describe('ConfirmDialog', () => {
  it('stays open with the error when the action fails, ignores Escape while it runs, and returns focus', async () => {
    let attempt = deferred<void>();
    let calls = 0;
    inEnglish(
      <Asker
        action={() => {
          calls += 1;
          return attempt.promise;
        }}
      />,
    );
    const opener = screen.getByRole('button', { name: 'Clear' });
    opener.focus();
    fireEvent.click(opener);
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog.className).toContain('settings-surface');

    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    const working = screen.getByRole('button', { name: 'Working…' }) as HTMLButtonElement;
    expect(working.disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(working);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect(calls).toBe(1);

    await act(async () => attempt.reject('memory store is locked'));
    expect(screen.getByRole('alert').textContent).toBe('memory store is locked');
    expect(screen.getByRole('alertdialog')).toBeTruthy();

    attempt = deferred<void>();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(screen.getByRole('alert').textContent).toBe('');
    await act(async () => attempt.resolve());
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(calls).toBe(2);
    expect(document.activeElement).toBe(opener);
  });

  it('closes on Escape and Cancel when idle, clearing an earlier error on the next request', async () => {
    inEnglish(<Asker action={() => Promise.reject(new Error('busy'))} />);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Confirm' }));
    await screen.findByText('busy');
    fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    await screen.findByRole('alertdialog');
    expect(screen.getByRole('alert').textContent).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  });
});
