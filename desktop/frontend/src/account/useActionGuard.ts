// Runs a view's user actions one at a time behind a busy flag. An action that
// is asked for while another runs is ignored; a failure's text goes to the
// view; nothing is reported once the view has gone away.

import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText } from '../workspace/failureText';

export interface ActionHooks {
  // Before the action: the view clears its error and notice here.
  onStart: () => void;
  onFailure: (text: string) => void;
  // After success and failure alike, while the view still exists.
  onSettled?: () => void;
}

export type Alive = () => boolean;

export function useActionGuard(hooks: ActionHooks) {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useRef(true);
  const latestHooks = useRef(hooks);
  latestHooks.current = hooks;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const alive = useCallback<Alive>(() => mounted.current, []);

  const run = useCallback(
    async (action: (alive: Alive) => Promise<void>) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      latestHooks.current.onStart();
      try {
        await action(alive);
      } catch (failure) {
        if (alive()) latestHooks.current.onFailure(failureText(failure));
      } finally {
        running.current = false;
        if (alive()) {
          setBusy(false);
          latestHooks.current.onSettled?.();
        }
      }
    },
    [alive],
  );

  return { busy, run, alive };
}
