// Unsaved edits of the mounted visual widgets: each widget registers how to
// flush its edits, and an action that must not lose them (sending, choosing
// a revision, installing an update) flushes them all first.

export type Flush = () => Promise<void>;

export class PendingSaveRegistry {
  // One entry per registration, so a flush registered twice is also
  // unregistered one registration at a time.
  private readonly flushes = new Set<{ flush: Flush }>();

  register(flush: Flush): () => void {
    const entry = { flush };
    this.flushes.add(entry);
    return () => {
      this.flushes.delete(entry);
    };
  }

  // Starts every flush at once and fails as soon as one of them fails.
  flushAll(): Promise<void> {
    const running = [...this.flushes].map(({ flush }) => {
      try {
        return flush();
      } catch (failure) {
        return Promise.reject(failure);
      }
    });
    return Promise.all(running).then(() => undefined);
  }

  get size(): number {
    return this.flushes.size;
  }
}

export const pendingSaves = new PendingSaveRegistry();
