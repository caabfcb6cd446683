// Binds a widget view to its state session: one live session per widget
// shown, started when the view appears and disposed (with a final flush)
// when it goes or shows another widget.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { Widget, WidgetValue } from '../visualSpec';
import { defaultState, WidgetStateSession, type WidgetHost, type WidgetView } from '../widgetState';

export interface WidgetSession extends WidgetView {
  // Whether the widget has controls whose values are kept.
  hasControls: boolean;
  change: (key: string, value: WidgetValue) => void;
  reset: () => void;
  retry: () => void;
}

// `widget` must keep its identity while it shows the same widget; callers
// key it on the widget id and the canonical text of its definition.
export function useWidgetSession(widget: Widget, host: WidgetHost): WidgetSession {
  // Until the effect has started the live session, this one only shows the
  // cached values (controls disabled); it never loads or saves.
  const [session, setSession] = useState(() => new WidgetStateSession(widget, host));
  useEffect(() => {
    const live = new WidgetStateSession(widget, host);
    setSession(live);
    void live.start();
    return () => live.dispose();
  }, [widget, host]);

  const subscribe = useCallback((listener: () => void) => session.subscribe(listener), [session]);
  const view = useSyncExternalStore(subscribe, () => session.snapshot);
  const change = useCallback((key: string, value: WidgetValue) => session.change(key, value), [session]);
  const reset = useCallback(() => session.reset(), [session]);
  const retry = useCallback(() => void session.retry(), [session]);
  const hasControls = useMemo(() => Object.keys(defaultState(widget.spec)).length > 0, [widget]);
  return { ...view, hasControls, change, reset, retry };
}
