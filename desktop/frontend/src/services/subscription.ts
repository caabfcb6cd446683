import { shellBridge, type ShellEvent, type Unlisten } from './bridge';

export type Ending = () => void;

const noop: Ending = () => {};

// Follows a shell event. The shell registers the listener later; an ending
// called before then removes the listener the moment it arrives, and the
// handler is never called after the ending. A failed registration is handed
// to `onFailure` unless the subscription already ended.
export function followShellEvent<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  options: { target?: string; onRegistered?: () => void; onFailure?: (error: unknown) => void } = {},
): Ending {
  const bridge = shellBridge();
  if (!bridge) return noop;
  let ended = false;
  let unlisten: Unlisten | undefined;
  const listenOptions = options.target === undefined ? undefined : { target: options.target };
  let registration: Promise<Unlisten>;
  try {
    registration = bridge.listen<T>(
      event,
      (received) => {
        if (!ended) handler(received);
      },
      listenOptions,
    );
  } catch (error) {
    registration = Promise.reject(error);
  }
  registration.then(
    (stop) => {
      if (ended) {
        stop();
        return;
      }
      unlisten = stop;
      options.onRegistered?.();
    },
    (error: unknown) => {
      if (!ended) options.onFailure?.(error);
    },
  );
  return () => {
    if (ended) return;
    ended = true;
    const stop = unlisten;
    unlisten = undefined;
    stop?.();
  };
}

// Follows an event sent between the views of this window.
export function followWindowEvent<T>(event: string, handler: (detail: T) => void): Ending {
  const listener = (e: Event) => handler((e as CustomEvent<T>).detail);
  window.addEventListener(event, listener);
  return () => window.removeEventListener(event, listener);
}

export function sendWindowEvent(event: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(event, { detail }));
}
