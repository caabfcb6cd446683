// Mounted by the main window only: pushes its preferences at start, when the
// root element's language or theme changes, and on a steady interval, until
// the page is hidden for good.
import { useEffect } from 'react';
import type { Services } from '../services/services';
import { PreferencePush } from './preferencePush';

export const kPreferencePushIntervalMs = 15_000;
const kWatchedAttributes = ['lang', 'data-theme'];

export function usePreferencePush(services: Pick<Services, 'syncBrowserPreferences'>): void {
  useEffect(() => {
    const root = document.documentElement;
    const push = new PreferencePush((preferences) => services.syncBrowserPreferences(preferences));
    // Setting an attribute to the value it already holds is no change.
    const observer = new MutationObserver((records) => {
      if (records.some((record) => root.getAttribute(record.attributeName ?? '') !== record.oldValue)) push.trigger();
    });
    const timer = window.setInterval(() => push.trigger(), kPreferencePushIntervalMs);
    // The language and theme providers above this window set their attributes
    // in effects that run after this one; the first push waits for them.
    const start = window.setTimeout(() => {
      observer.observe(root, { attributes: true, attributeFilter: kWatchedAttributes, attributeOldValue: true });
      push.trigger();
    }, 0);
    const end = () => {
      push.stop();
      observer.disconnect();
      window.clearTimeout(start);
      window.clearInterval(timer);
    };
    const onPageHide = (event: PageTransitionEvent) => {
      if (!event.persisted) end();
    };
    window.addEventListener('pagehide', onPageHide);
    return () => {
      window.removeEventListener('pagehide', onPageHide);
      end();
    };
  }, [services]);
}
