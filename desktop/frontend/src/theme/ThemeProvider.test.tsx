import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, settle } from '../test/fakeShell';
import { ThemeProvider, useTheme } from './ThemeProvider';

// A colour-scheme preference the test can switch.
function fakeDarkPreference(initiallyDark: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  const query = {
    matches: initiallyDark,
    addEventListener: (_: string, listener: (event: MediaQueryListEvent) => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: (event: MediaQueryListEvent) => void) => listeners.delete(listener),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return (dark: boolean) => {
    query.matches = dark;
    listeners.forEach((listener) => listener({ matches: dark } as MediaQueryListEvent));
  };
}

function Probe() {
  const { choice, effective, setChoice } = useTheme();
  return (
    <button type="button" onClick={() => setChoice('dark')}>
      {choice}/{effective}
    </button>
  );
}

const theme = () => document.documentElement.getAttribute('data-theme');

afterEach(() => {
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe('ThemeProvider', () => {
  it.each([
    ['light', false, 'light/light'],
    ['dark', false, 'dark/dark'],
    ['system', true, 'system/dark'],
    ['sepia', false, 'system/light'],
    [null, true, 'system/dark'],
  ])('stored %j with a dark system %s gives %s', (stored, systemDark, expected) => {
    fakeDarkPreference(systemDark);
    if (stored !== null) window.localStorage.setItem('tarvo.theme', stored);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(screen.getByRole('button').textContent).toBe(expected);
    expect(theme()).toBe(expected.split('/')[1]);
  });

  it('follows the system preference only while the choice is system', () => {
    const switchSystem = fakeDarkPreference(false);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    act(() => switchSystem(true));
    expect(theme()).toBe('dark');
    act(() => switchSystem(false));
    expect(theme()).toBe('light');
    act(() => screen.getByRole('button').click());
    act(() => switchSystem(false));
    expect(theme()).toBe('dark');
  });

  it('re-reads the stored choice on focus and on a storage change', () => {
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    window.localStorage.setItem('tarvo.theme', 'dark');
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(theme()).toBe('dark');
    window.localStorage.setItem('tarvo.theme', 'light');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'tarvo.locale' }));
    });
    expect(theme()).toBe('dark');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: null }));
    });
    expect(theme()).toBe('light');
  });

  it('takes the choice from another window and announces its own', async () => {
    const shell = new FakeShell('spotlight').install();
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await act(settle);
    act(() => shell.deliver('tarvo://theme-changed', 'dark'));
    expect(theme()).toBe('dark');
    expect(window.localStorage.getItem('tarvo.theme')).toBe('dark');
    act(() => shell.deliver('tarvo://theme-changed', 'sepia'));
    expect(screen.getByRole('button').textContent).toBe('dark/dark');
    act(() => shell.deliver('tarvo://theme-changed', 'light'));
    act(() => screen.getByRole('button').click());
    expect(shell.emitted).toEqual([{ event: 'tarvo://theme-changed', payload: 'dark' }]);
    expect(window.localStorage.getItem('tarvo.theme')).toBe('dark');
  });

  it('keeps working when storage refuses', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    act(() => screen.getByRole('button').click());
    expect(theme()).toBe('dark');
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useTheme())).toThrow('useTheme outside ThemeProvider');
  });
});
