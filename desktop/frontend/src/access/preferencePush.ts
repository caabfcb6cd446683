// Sends the main window's language, theme and colours to the browser
// extension, so its pages look like the app. At most one request is in
// flight; triggers that arrive meanwhile fold into one request after it.
import type { BrowserPreferences } from '../services/accessServices';

export const kPaletteVariables = [
  '--bg',
  '--surface',
  '--surface-raised',
  '--text',
  '--text-soft',
  '--text-muted',
  '--border',
  '--border-strong',
  '--accent',
  '--accent-soft',
  '--success',
  '--hover',
] as const;

export function readPreferences(root: HTMLElement = document.documentElement): BrowserPreferences {
  const style = window.getComputedStyle(root);
  const palette: Record<string, string> = {};
  for (const name of kPaletteVariables) {
    const value = style.getPropertyValue(name).trim();
    if (value !== '') palette[name] = value;
  }
  return {
    locale: (root.getAttribute('lang') ?? '').startsWith('zh') ? 'zh' : 'en',
    theme: root.getAttribute('data-theme') === 'dark' ? 'dark' : 'light',
    palette,
  };
}

export class PreferencePush {
  private inFlight = false;
  private again = false;
  private stopped = false;

  constructor(
    private readonly send: (preferences: BrowserPreferences) => Promise<unknown>,
    private readonly read: () => BrowserPreferences = readPreferences,
  ) {}

  trigger(): void {
    if (this.stopped) return;
    if (this.inFlight) {
      this.again = true;
      return;
    }
    this.inFlight = true;
    let request: Promise<unknown>;
    try {
      request = this.send(this.read());
    } catch (failure) {
      request = Promise.reject(failure);
    }
    // The extension may be absent or refuse; the next trigger tries again.
    request
      .catch(() => undefined)
      .then(() => {
        this.inFlight = false;
        if (this.again) {
          this.again = false;
          this.trigger();
        }
      });
  }

  stop(): void {
    this.stopped = true;
    this.again = false;
  }
}
