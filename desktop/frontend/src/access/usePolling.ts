// Polls while a view is shown: at once, on a fixed interval and whenever the
// window gains focus. The poll itself decides whether it may run now.
import { useEffect, useRef } from 'react';

export function usePolling(active: boolean, intervalMs: number, poll: () => void): void {
  const latest = useRef(poll);
  latest.current = poll;

  useEffect(() => {
    if (!active) return;
    const tick = () => latest.current();
    tick();
    const timer = window.setInterval(tick, intervalMs);
    window.addEventListener('focus', tick);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', tick);
    };
  }, [active, intervalMs]);
}
