// The state behind the spotlight's context-bar popover: which mode is open,
// the workspace list with the current workspace, creating, renaming and
// deleting workspaces, adding folders, and the current workspace's index
// status, polled and moved on by progress events while it is shown.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { Locale } from '../i18n/translate';
import type { Services } from '../services/services';
import type { Ending } from '../services/subscription';
import { failureText } from '../workspace/failureText';
import {
  readAutomaticIndexStatus,
  readDocMetaProgress,
  readEmbedProgress,
  readRootStatuses,
  readScanProgress,
  type RootStatus,
} from '../workspace/indexProgress';
import { useWorkspaceList, type WorkspaceList } from '../workspace/useWorkspaceList';
import { kPendingStage, type IndexStatus } from './indexSummary';

export type PopoverMode = 'workspace' | 'create' | 'manage' | 'delete' | 'progress' | 'settings';

export const kStatusPollMs = 3000;
export const kFallbackWorkspaceName = 'Workspace';

// Failure codes of renaming and deleting, checked in this order; a failure
// that holds none of them is shown as it is.
const kWorkspaceFailures: ReadonlyArray<readonly [string, { en: string; zh: string }]> = [
  ['workspace_busy', { en: 'A task is running. Try again after it finishes.', zh: '有任务正在运行，请完成后再修改工作区。' }],
  ['workspace_name_taken', { en: 'This name already exists. Choose another name.', zh: '此名称已存在，请换一个名称。' }],
  ['workspace_name_invalid', { en: 'Use a name with 1–64 characters.', zh: '名称需要包含 1–64 个字符。' }],
  ['workspace_changed', { en: 'This workspace changed. Return to the list and try again.', zh: '工作区已发生变化，请返回列表后重试。' }],
];

export function workspaceFailureText(text: string, locale: Locale): string {
  const found = kWorkspaceFailures.find(([code]) => text.includes(code));
  return found ? found[1][locale] : text;
}

// The name a workspace made from a folder takes when none was typed: the
// folder's last path segment.
export function folderWorkspaceName(typed: string, folder: string): string {
  const name = typed.trim();
  if (name !== '') return name;
  const segments = folder.split('/').filter((segment) => segment !== '');
  return segments[segments.length - 1] ?? kFallbackWorkspaceName;
}

export interface IndexWatchSnapshot {
  roots: RootStatus[];
  status: IndexStatus;
  loading: boolean;
  failed: boolean;
  scanning: boolean;
  scanned: number;
  error: string;
}

const kStartStatus: IndexStatus = Object.freeze({ stage: kPendingStage, processed: null, total: null, errors: 0, unavailable: 0 });
const kStartWatch: IndexWatchSnapshot = Object.freeze({
  roots: [],
  status: kStartStatus,
  loading: true,
  failed: false,
  scanning: false,
  scanned: 0,
  error: '',
});

type WatchServices = Pick<
  Services,
  'workspaceIndexStatus' | 'automaticIndexStatus' | 'onScanProgress' | 'onDocMetaProgress' | 'onEmbedProgress'
>;

// Older programs may leave out the scan fields; they then mean no scan.
function readPolledStatus(payload: unknown) {
  const fields = typeof payload === 'object' && payload !== null ? payload : {};
  return readAutomaticIndexStatus({ scan_active: false, scanned: 0, ...fields });
}

// The index status of one workspace while the popover shows it. Polls are
// skipped while one runs; a poll during which a progress event arrived keeps
// the event's status, which is the newer one.
export class IndexStatusWatch {
  private snapshot: IndexWatchSnapshot = kStartWatch;
  private readonly listeners = new Set<() => void>();
  private events = 0;
  private generation = 0;
  private polling = false;
  private pollAgain = false;

  constructor(
    readonly workspace: string,
    private readonly services: WatchServices,
    private readonly intervalMs = kStatusPollMs,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): IndexWatchSnapshot => this.snapshot;

  start(): Ending {
    const generation = ++this.generation;
    this.polling = false;
    this.pollAgain = false;
    this.set(kStartWatch);
    const mine = (workspace: unknown) => generation === this.generation && workspace === this.workspace;
    const endings = [
      this.services.onDocMetaProgress((payload) => {
        const event = readDocMetaProgress(payload);
        if (!event || !mine(event.workspace)) return;
        const processed = event.classified + event.skipped_cached + event.errors + event.unavailable;
        const status = { stage: 'metadata', processed, total: event.candidates, errors: event.errors, unavailable: event.unavailable };
        this.takeEvent({ status });
      }),
      this.services.onEmbedProgress((payload) => {
        const event = readEmbedProgress(payload);
        if (!event || !mine(event.workspace)) return;
        this.takeEvent({ status: { ...kStartStatus, stage: 'embeddings', processed: event.processed, total: event.total } });
      }),
      this.services.onScanProgress((payload) => {
        const event = readScanProgress(payload);
        if (!event || !mine(event.workspace)) return;
        this.takeEvent({ scanning: !event.done, scanned: event.considered });
        if (event.done) void this.poll();
      }),
    ];
    void this.poll();
    const timer = setInterval(() => void this.poll(), this.intervalMs);
    return () => {
      if (generation !== this.generation) return;
      this.generation += 1;
      clearInterval(timer);
      endings.forEach((end) => end());
    };
  }

  async poll(): Promise<void> {
    if (this.polling) {
      this.pollAgain = true;
      return;
    }
    const generation = this.generation;
    const eventsBefore = this.events;
    this.polling = true;
    try {
      const [roots, automatic] = await Promise.all([
        this.services.workspaceIndexStatus(this.workspace),
        this.services.automaticIndexStatus(this.workspace),
      ]);
      if (generation !== this.generation) return;
      const change: Partial<IndexWatchSnapshot> = { failed: false, error: '', loading: false };
      const readRoots = readRootStatuses(roots);
      if (readRoots) change.roots = readRoots;
      const status = readPolledStatus(automatic);
      if (status && this.events === eventsBefore) {
        const { stage, processed, total, errors, unavailable } = status;
        change.status = { stage, processed, total, errors, unavailable };
        change.scanning = status.scan_active;
        change.scanned = status.scanned;
      }
      this.set({ ...this.snapshot, ...change });
    } catch (failure) {
      if (generation === this.generation) this.set({ ...this.snapshot, failed: true, error: failureText(failure), loading: false });
    } finally {
      if (generation === this.generation) {
        this.polling = false;
        // A scan that ended during this poll asked for one more.
        if (this.pollAgain) {
          this.pollAgain = false;
          void this.poll();
        }
      }
    }
  }

  // What an add-folder operation read once its scan finished.
  take(workspace: string, roots: unknown, automatic: unknown): void {
    if (workspace !== this.workspace) return;
    const change: Partial<IndexWatchSnapshot> = { loading: false, failed: false, error: '', scanning: false };
    const readRoots = readRootStatuses(roots);
    if (readRoots) change.roots = readRoots;
    const status = readPolledStatus(automatic);
    if (status) {
      const { stage, processed, total, errors, unavailable } = status;
      change.status = { stage, processed, total, errors, unavailable };
    }
    this.set({ ...this.snapshot, ...change });
  }

  private takeEvent(change: Partial<IndexWatchSnapshot>): void {
    this.events += 1;
    this.set({ ...this.snapshot, ...change, loading: false });
  }

  private set(next: IndexWatchSnapshot): void {
    this.snapshot = next;
    this.listeners.forEach((listener) => listener());
  }
}

export interface ManagedWorkspace {
  id: number;
  name: string;
}

export interface WorkspacePopoverOptions {
  services: Services;
  authenticated: boolean;
  disabled: boolean;
  onWorkspace: (name: string) => void;
  onAccount: () => void;
}

export interface WorkspacePopover {
  mode: PopoverMode | null;
  list: WorkspaceList;
  search: string;
  nameField: string;
  managed: ManagedWorkspace | null;
  working: boolean;
  disabled: boolean;
  // The raw failure text of the last operation; shown translated.
  error: string;
  index: IndexWatchSnapshot;
  // The add-folder operation is scanning (its events may not have come yet).
  operationScanning: boolean;
  toggle(mode: PopoverMode): void;
  setMode(mode: PopoverMode | null): void;
  setError(text: string): void;
  setSearch(text: string): void;
  setNameField(text: string): void;
  choose(name: string): void;
  manage(workspace: ManagedWorkspace): void;
  addFolder(creating: boolean): Promise<void>;
  rename(): Promise<void>;
  remove(): Promise<void>;
}

export function useWorkspacePopover({ services, authenticated, disabled, onWorkspace, onAccount }: WorkspacePopoverOptions): WorkspacePopover {
  const list = useWorkspaceList(services);
  const [mode, setModeState] = useState<PopoverMode | null>(null);
  const [search, setSearch] = useState('');
  const [nameField, setNameField] = useState('');
  const [managed, setManaged] = useState<ManagedWorkspace | null>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const [operationScanning, setOperationScanning] = useState(false);
  const workingNow = useRef(false);

  const selected = list.selected;
  const watch = useMemo(() => new IndexStatusWatch(selected, services), [selected, services]);
  const index = useSyncExternalStore(watch.subscribe, watch.getSnapshot);
  const current = useRef({ watch, nameField, authenticated, disabled, onAccount, list });
  current.current = { watch, nameField, authenticated, disabled, onAccount, list };

  const reported = useRef(onWorkspace);
  reported.current = onWorkspace;
  useEffect(() => reported.current(selected), [selected]);

  const watching = (mode === 'workspace' || mode === 'progress') && selected !== '';
  useEffect(() => (watching ? watch.start() : undefined), [watching, watch]);

  const setMode = useCallback((next: PopoverMode | null) => setModeState(next), []);

  const toggle = useCallback((next: PopoverMode) => {
    setError('');
    setSearch('');
    setModeState((open) => (open === next ? null : next));
  }, []);

  const choose = useCallback((name: string) => {
    current.current.list.choose(name);
    setModeState(null);
  }, []);

  const manage = useCallback((workspace: ManagedWorkspace) => {
    setManaged({ id: workspace.id, name: workspace.name });
    setNameField(workspace.name);
    setError('');
    setModeState('manage');
  }, []);

  const begin = (): boolean => {
    if (workingNow.current) return false;
    workingNow.current = true;
    setWorking(true);
    setError('');
    return true;
  };

  const end = () => {
    workingNow.current = false;
    setWorking(false);
  };

  const addFolder = useCallback(
    async (creating: boolean) => {
      const { list: workspaces, authenticated: signedIn } = current.current;
      if (workingNow.current || (!creating && workspaces.selected === '')) return;
      if (!signedIn) {
        setModeState(null);
        current.current.onAccount();
        return;
      }
      if (!begin()) return;
      let created = false;
      let listed = false;
      try {
        const folder = await services.pickFolder();
        if (folder === null) return;
        let target = workspaces.selected;
        if (creating) {
          target = (await services.createWorkspace(folderWorkspaceName(current.current.nameField, folder))).name;
          created = true;
        }
        await services.addRoot(target, folder);
        await current.current.list.refresh().catch(() => {});
        listed = true;
        current.current.list.choose(target);
        setNameField('');
        setModeState('progress');
        setOperationScanning(true);
        await services.scanWorkspace(target, null);
        const [roots, automatic] = await Promise.all([
          services.workspaceIndexStatus(target),
          services.automaticIndexStatus(target),
        ]);
        current.current.watch.take(target, roots, automatic);
      } catch (failure) {
        setError(failureText(failure));
        // A workspace made before a later step failed belongs in the list.
        if (created && !listed) current.current.list.refresh().catch(() => {});
      } finally {
        setOperationScanning(false);
        end();
      }
    },
    [services],
  );

  const change = useCallback(
    async (kind: 'rename' | 'delete') => {
      if (!managed || workingNow.current || current.current.disabled) return;
      const name = current.current.nameField.trim();
      if (kind === 'rename' && (name === '' || name === managed.name)) return;
      if (!begin()) return;
      try {
        if (kind === 'delete') await services.deleteWorkspace(managed.id, managed.name);
        else await services.renameWorkspace(managed.id, managed.name, name);
        await current.current.list.refresh().catch(() => {});
        setSearch('');
        setModeState('workspace');
        setManaged(null);
      } catch (failure) {
        setError(failureText(failure));
      } finally {
        end();
      }
    },
    [services, managed],
  );

  const rename = useCallback(() => change('rename'), [change]);
  const remove = useCallback(() => change('delete'), [change]);

  return {
    mode,
    list,
    search,
    nameField,
    managed,
    working,
    disabled,
    error,
    index,
    operationScanning,
    toggle,
    setMode,
    setError,
    setSearch,
    setNameField,
    choose,
    manage,
    addFolder,
    rename,
    remove,
  };
}
