// The desktop shell's script bridge, as the shell injects it into every page
// before the page's own scripts run. Outside the shell (a dev preview, the
// unit tests) the object is absent.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
  windowLabel: string;
}

export type Unlisten = () => void;

export interface ShellBridge {
  windowLabel: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T = unknown>(
    event: string,
    handler: (event: ShellEvent<T>) => void,
    options?: { target?: string },
  ): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __TARVO__?: ShellBridge;
  }
}

export const kNotInShellText = 'Tarvo is not running inside the desktop shell';

export function shellBridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TARVO__;
}

export function inDesktopShell(): boolean {
  return shellBridge() !== undefined;
}

// Hands a command to the desktop program and passes its answer on unchanged;
// a failure rejects with the program's own failure text.
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject(new Error(kNotInShellText));
  try {
    return bridge.invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Emits a shell event to every window; a failure is the caller's to ignore.
export function emitToAll(event: string, payload?: unknown): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) return Promise.resolve();
  try {
    return bridge.emit(event, payload);
  } catch (error) {
    return Promise.reject(error);
  }
}
