import type { ShellBridge, ShellEvent, Unlisten } from '../services/bridge';

type Handler = (event: ShellEvent<unknown>) => void;
type CommandAnswer = (args: Record<string, unknown> | undefined) => Promise<unknown>;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A stand-in for the desktop shell's script bridge: commands are answered by
// the test's handlers, listener registrations can be held back to model the
// shell's late completion, and events are delivered on request.
export class FakeShell implements ShellBridge {
  readonly windowLabel: string;
  readonly invocations: Array<{ command: string; args: Record<string, unknown> | undefined }> = [];
  readonly emitted: Array<{ event: string; payload: unknown }> = [];
  holdRegistrations = false;
  private readonly answers = new Map<string, CommandAnswer>();
  private readonly listeners = new Map<string, Set<Handler>>();
  private readonly heldRegistrations: Array<() => void> = [];

  constructor(windowLabel = 'main') {
    this.windowLabel = windowLabel;
  }

  install(): this {
    window.__TARVO__ = this;
    return this;
  }

  answer(command: string, handler: CommandAnswer): this {
    this.answers.set(command, handler);
    return this;
  }

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.invocations.push({ command, args });
    const handler = this.answers.get(command);
    return handler ? handler(args) : Promise.reject(`unknown command: ${command}`);
  }

  listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
    return new Promise((resolve) => {
      const register = () => {
        const set = this.listeners.get(event) ?? new Set<Handler>();
        const entry = handler as Handler;
        set.add(entry);
        this.listeners.set(event, set);
        resolve(() => set.delete(entry));
      };
      if (this.holdRegistrations) this.heldRegistrations.push(register);
      else register();
    });
  }

  emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload });
    return Promise.resolve();
  }

  completeRegistrations(): void {
    this.heldRegistrations.splice(0).forEach((register) => register());
  }

  deliver(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      handler({ event, payload, windowLabel: this.windowLabel });
    }
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}

// Lets promise callbacks that are already due run.
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
