import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { emitToAll } from '../services/bridge';
import { followShellEvent } from '../services/subscription';
import { kThemeKey, readStored, storageEventConcerns, writeStored } from '../storage/localStore';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type EffectiveTheme = 'light' | 'dark';

export interface ThemeValue {
  choice: ThemeChoice;
  effective: EffectiveTheme;
  setChoice: (choice: ThemeChoice) => void;
}

export const kThemeChangedEvent = 'tarvo://theme-changed';
const kDarkQuery = '(prefers-color-scheme: dark)';

const ThemeContext = createContext<ThemeValue | null>(null);

export function isThemeChoice(value: unknown): value is ThemeChoice {
  return value === 'light' || value === 'dark' || value === 'system';
}

export function storedThemeChoice(): ThemeChoice {
  const stored = readStored(kThemeKey);
  return isThemeChoice(stored) ? stored : 'system';
}

function darkPreference(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(kDarkQuery) : null;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [choice, setChoiceState] = useState<ThemeChoice>(storedThemeChoice);
  const [systemDark, setSystemDark] = useState<boolean>(() => darkPreference()?.matches ?? false);
  const effective: EffectiveTheme = choice === 'system' ? (systemDark ? 'dark' : 'light') : choice;

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', effective);
  }, [effective]);

  useEffect(() => {
    const query = darkPreference();
    if (!query) return;
    const onChange = (event: MediaQueryListEvent) => setSystemDark(event.matches);
    setSystemDark(query.matches);
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);

  useEffect(() => {
    const reread = () => setChoiceState(storedThemeChoice());
    const onStorage = (event: StorageEvent) => {
      if (storageEventConcerns(event, kThemeKey)) reread();
    };
    window.addEventListener('focus', reread);
    window.addEventListener('storage', onStorage);
    const stopFollowing = followShellEvent<unknown>(kThemeChangedEvent, ({ payload }) => {
      if (!isThemeChoice(payload)) return;
      setChoiceState(payload);
      writeStored(kThemeKey, payload);
    });
    return () => {
      window.removeEventListener('focus', reread);
      window.removeEventListener('storage', onStorage);
      stopFollowing();
    };
  }, []);

  const setChoice = useCallback((next: ThemeChoice) => {
    setChoiceState(next);
    writeStored(kThemeKey, next);
    emitToAll(kThemeChangedEvent, next).catch(() => {});
  }, []);

  const value = useMemo(() => ({ choice, effective, setChoice }), [choice, effective, setChoice]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme outside ThemeProvider');
  return value;
}
