// The workspaces panel's index job: optionally add a folder, then scan the
// workspace, showing the scan's progress and outcome. One job runs at a time;
// a signed-out user is sent to the account dialog instead of a scan.

import { kOpenAccountWindowEvent } from '../services/services';
import { sendWindowEvent, type Ending } from '../services/subscription';
import { failureText } from './failureText';
import { leftOutCount, readLeftOut, readScanProgress, scanProgressText, type CatalogueText } from './indexProgress';

// The app root opens the account dialog on this window event.

export const kScanningKey = 'workspace.scanning';
export const kScanDoneKey = 'workspace.scan_done';
// A scan that left files or folders out is no success: it says how many,
// counted from the record the lines under each folder read.
export const kScanLeftOutKey = 'workspace.scan_left_out';
// Nor is one that failed where no file or folder is to blame (a write the
// store refused, a prune that failed).
export const kScanIncompleteKey = 'workspace.scan_incomplete';
// A scan whose files the store could not take because of its disk says so.
const kScanDiskCauses: ReadonlyArray<unknown> = ['disk_full', 'disk_read_only', 'disk_failing'];

export interface IndexJobDependencies {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // The shell's folder dialog; null when the user cancels it.
  pickFolder(): Promise<string | null>;
  followScanProgress(handler: (payload: unknown) => void): Ending;
  // Reloads the folder status once the job has ended, whatever its outcome.
  reloadStatus(): void;
  openAccount?: () => void;
}

export interface IndexJobSnapshot {
  running: boolean;
  progress: CatalogueText | null;
  error: string;
  success: CatalogueText | null;
  notices: CatalogueText[];
}

const kIdle: IndexJobSnapshot = Object.freeze({ running: false, progress: null, error: '', success: null, notices: [] });

function count(fields: Record<string, unknown>, name: string): number {
  const value = fields[name];
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : 0;
}

export class IndexJob {
  private snapshot: IndexJobSnapshot = kIdle;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly dependencies: IndexJobDependencies) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): IndexJobSnapshot => this.snapshot;

  // Clears what the last job showed, as a change of selection does.
  clearMessages(): void {
    this.update({ error: '', success: null, notices: [] });
  }

  // `withPicker` is the add-folder button; without it the workspace's
  // existing folders are scanned again. A request while a job runs is ignored.
  async run(workspace: string, withPicker: boolean): Promise<void> {
    if (this.snapshot.running) return;
    const { followScanProgress, reloadStatus } = this.dependencies;
    this.update({ running: true, progress: { key: kScanningKey }, error: '', success: null, notices: [] });
    const stop = followScanProgress((payload) => {
      const progress = readScanProgress(payload);
      if (progress && progress.workspace === workspace) this.update({ progress: scanProgressText(progress) });
    });
    try {
      await this.scan(workspace, withPicker);
    } catch (failure) {
      this.update({ error: failureText(failure) });
    } finally {
      stop();
      reloadStatus();
      this.update({ running: false, progress: null });
    }
  }

  private async scan(workspace: string, withPicker: boolean): Promise<void> {
    const { invoke, pickFolder } = this.dependencies;
    const account = (await invoke('account_status')) as { authenticated?: unknown } | null;
    if (account?.authenticated !== true) {
      (this.dependencies.openAccount ?? (() => sendWindowEvent(kOpenAccountWindowEvent)))();
      return;
    }
    if (withPicker) {
      const folder = await pickFolder();
      if (folder === null) return;
      await invoke('add_root', { workspace, path: folder });
    }
    const answer = await invoke('scan_workspace', { workspace, maxDepth: null });
    const fields = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
    const errors = count(fields, 'errors');
    const leftOut = leftOutCount(readLeftOut(fields.left_out));
    const values = { indexed: count(fields, 'indexed'), cached: count(fields, 'unchanged') };
    if (errors === 0 && leftOut === 0) {
      this.update({ success: { key: kScanDoneKey, values }, notices: [] });
      return;
    }
    const outcome = leftOut > 0 ? { key: kScanLeftOutKey, values: { ...values, count: leftOut } } : { key: kScanIncompleteKey, values };
    const disk = kScanDiskCauses.includes(fields.cause) ? [{ key: `workspace.scan_stopped.${String(fields.cause)}` }] : [];
    this.update({ success: null, notices: [outcome, ...disk] });
  }

  private update(change: Partial<IndexJobSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    this.listeners.forEach((listener) => listener());
  }
}
