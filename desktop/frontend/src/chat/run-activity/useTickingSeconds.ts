// Whole seconds since a moment, refreshed once a second while ticking; when
// ticking stops the last value stays, so a finished run keeps its count.
import { useEffect, useState } from 'react';

const kTickMs = 1000;

export function useTickingSeconds(origin: number | null, ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (origin === null || !ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), kTickMs);
    return () => clearInterval(timer);
  }, [origin, ticking]);
  return origin === null ? 0 : Math.max(0, Math.floor((now - origin) / 1000));
}
