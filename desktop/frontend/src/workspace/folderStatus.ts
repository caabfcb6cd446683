// The folder status of the panel's selected workspace: numbered loads where
// the newest answer wins, and the automatic-index poll that keeps the status
// line and the folder list current while the workspaces tab is shown.

import type { Ending } from '../services/subscription';
import { failureText } from './failureText';
import {
  AutomaticIndexLine,
  kDocMetaProgressEvent,
  kEmbedProgressEvent,
  readRootStatuses,
  type RootStatus,
} from './indexProgress';

export const kPollIntervalMs = 3000;
const kDamagedStatusText = 'The folder status could not be read.';

export interface FolderStatusDependencies {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  followEvent(event: string, handler: (payload: unknown) => void): Ending;
}

export interface FolderStatusSnapshot {
  roots: RootStatus[];
  // Increased whenever the roots are replaced, so an open graph reloads.
  graphRevision: number;
  loading: boolean;
  error: string;
}

export class FolderStatus {
  readonly line: AutomaticIndexLine;
  private snapshot: FolderStatusSnapshot = { roots: [], graphRevision: 0, loading: false, error: '' };
  private readonly listeners = new Set<() => void>();
  private loadNumber = 0;
  private polling = false;
  private lastPolledText = '';

  constructor(
    readonly workspace: string,
    private readonly dependencies: FolderStatusDependencies,
  ) {
    this.line = new AutomaticIndexLine(workspace);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): FolderStatusSnapshot => this.snapshot;

  // Makes answers of loads already sent count for nothing, as a catalogue
  // change does. No answer will end their loading state, so it ends here.
  invalidate(): void {
    this.loadNumber += 1;
    if (this.snapshot.loading) this.update({ loading: false });
  }

  async load(): Promise<void> {
    const number = ++this.loadNumber;
    this.update({ loading: true });
    try {
      const answer = await this.dependencies.invoke('workspace_index_status', { workspace: this.workspace });
      if (number !== this.loadNumber) return;
      const roots = readRootStatuses(answer);
      if (!roots) this.update({ error: kDamagedStatusText });
      else this.replaceRoots(roots);
    } catch (failure) {
      if (number === this.loadNumber) this.update({ error: failureText(failure) });
    } finally {
      if (number === this.loadNumber) this.update({ loading: false });
    }
  }

  // One poll; a tick while the previous poll still runs is skipped.
  async poll(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    const { invoke } = this.dependencies;
    try {
      const [automatic, status] = await Promise.all([
        invoke('automatic_index_status', { workspace: this.workspace }),
        invoke('workspace_index_status', { workspace: this.workspace }),
      ]);
      this.line.takePoll(automatic);
      const roots = readRootStatuses(status);
      if (!roots) return;
      const text = JSON.stringify(roots);
      if (text !== this.lastPolledText) {
        this.lastPolledText = text;
        this.replaceRoots(roots);
      }
    } catch (failure) {
      this.update({ error: failureText(failure) });
    } finally {
      this.polling = false;
    }
  }

  // Polls now and every interval, and follows the progress events, until the
  // returned ending is called (tab hidden, selection changed, panel gone).
  follow(intervalMs = kPollIntervalMs): Ending {
    const { followEvent } = this.dependencies;
    const endings = [
      followEvent(kDocMetaProgressEvent, (payload) => this.line.takeDocMeta(payload)),
      followEvent(kEmbedProgressEvent, (payload) => this.line.takeEmbed(payload)),
    ];
    void this.poll();
    const timer = setInterval(() => void this.poll(), intervalMs);
    return () => {
      clearInterval(timer);
      endings.forEach((end) => end());
    };
  }

  private replaceRoots(roots: RootStatus[]): void {
    this.update({ roots, graphRevision: this.snapshot.graphRevision + 1 });
  }

  private update(change: Partial<FolderStatusSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    this.listeners.forEach((listener) => listener());
  }
}
