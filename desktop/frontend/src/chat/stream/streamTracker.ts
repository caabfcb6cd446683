// Which chat stream a screen still follows: every turn gets a fresh stream id,
// events of older turns are told apart by it, and the settlement of the
// latest command is kept so that an interruption can wait for it.

let fallbackCounter = 0;

// A random UUID where the page offers one (secure contexts only); otherwise
// a time-based id that stays unique within this page load.
export function newStreamId(): string {
  const random = globalThis.crypto;
  if (random && typeof random.randomUUID === 'function') return random.randomUUID();
  fallbackCounter += 1;
  return `chat-${Date.now()}-${fallbackCounter}`;
}

export class StreamTracker {
  private streamId: string | null = null;
  private isOpen = false;
  private settlement: Promise<void> | null = null;

  get id(): string | null {
    return this.streamId;
  }

  get open(): boolean {
    return this.isOpen;
  }

  get pending(): Promise<void> | null {
    return this.settlement;
  }

  begin(): string {
    this.streamId = newStreamId();
    this.isOpen = true;
    return this.streamId;
  }

  accepts(event: { stream_id?: string }): boolean {
    if (!this.isOpen) return false;
    return event.stream_id === undefined || event.stream_id === this.streamId;
  }

  end(): void {
    this.isOpen = false;
  }

  current(id: string | null): boolean {
    return id === this.streamId;
  }

  track<T>(promise: Promise<T>): Promise<T> {
    const settled = promise.then(
      () => undefined,
      () => undefined,
    );
    this.settlement = settled;
    void settled.then(() => {
      if (this.settlement === settled) this.settlement = null;
    });
    return promise;
  }

  // Asks the desktop program to stop the tracked turn and waits until its
  // command has settled. A stop that fails leaves the turn running and
  // followed: the failure is the caller's, who must not act as if it stopped.
  async interrupt(stop: (streamId: string | null) => unknown): Promise<void> {
    const settled = this.settlement;
    if (!settled) return;
    const id = this.streamId;
    await stop(id);
    if (this.streamId === id) {
      this.isOpen = false;
      this.streamId = null;
    }
    await settled;
  }
}
