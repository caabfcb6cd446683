// The state of the workspaces panel: its own workspace list and selection,
// the folder status of the selected workspace with its poll, the index job,
// creating a workspace, and the one error alert they all report to.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Workspace } from '../services/records';
import type { Services } from '../services/services';
import { chooseCurrentWorkspace, readCurrentWorkspace } from './currentWorkspace';
import { failureText } from './failureText';
import { FolderStatus, type FolderStatusSnapshot } from './folderStatus';
import { IndexJob, type IndexJobSnapshot } from './indexJob';
import { readCatalogChange, workspaceTotals, type CatalogueText, type WorkspaceTotals } from './indexProgress';
import { folderStatusDependencies, indexJobDependencies } from './panelCommands';
import { indexSummary, type IndexSummary } from '../spotlight/indexSummary';

// Shown as the selection until the list has loaded, when nothing is current.
export const kLoadingSelection = 'Personal';
const kDamagedListText = { en: 'The workspace list could not be read.', zh: '无法读取工作区列表。' };

export interface WorkspacePanelState {
  workspaces: Workspace[];
  selected: string;
  // The selected name is one of the loaded workspaces.
  selectedExists: boolean;
  listLoading: boolean;
  busy: boolean;
  creating: boolean;
  error: string;
  status: FolderStatusSnapshot;
  totals: WorkspaceTotals;
  // The stage text and progress text, empty while nothing is indexed.
  statusLine: CatalogueText[];
  // While the index works: its headline, "n / total" and the bar, from the
  // counts the spotlight's popover shows; null while nothing runs.
  indexProgress: IndexSummary | null;
  job: IndexJobSnapshot;
  select(name: string): void;
  create(name: string): Promise<boolean>;
  index(withPicker: boolean): void;
  refreshStatus(): void;
  openFolder(path: string): void;
  // A folder moved away: pointed at the place the user chooses, or removed.
  relocateFolder(rootId: number): void;
  // A moved folder whose new place held other files than its index: the
  // folder there (its root's new id) and how many indexed files went, until
  // another workspace is chosen.
  reindexed: Reindexed | null;
  removeFolder(rootId: number): void;
}

export interface Reindexed {
  rootId: number;
  droppedFiles: number;
}

function startSelection(list: readonly Workspace[]): string {
  const current = readCurrentWorkspace();
  if (list.some((workspace) => workspace.name === current)) return current;
  return list[0]?.name ?? '';
}

// Calls `report` each time `read` gives a new non-empty error text.
function reportErrors(source: { subscribe(listener: () => void): () => void }, read: () => string, report: (text: string) => void) {
  let last = read();
  return source.subscribe(() => {
    const text = read();
    if (text !== '' && text !== last) report(text);
    last = text;
  });
}

export function useWorkspacePanel(services: Services, active: boolean): WorkspacePanelState {
  const { locale, t } = useI18n();
  const damagedListText = useRef(kDamagedListText.en);
  damagedListText.current = kDamagedListText[locale];
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [selected, setSelected] = useState(() => readCurrentWorkspace() || kLoadingSelection);
  const [listLoading, setListLoading] = useState(true);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState('');
  const [reindexed, setReindexed] = useState<Reindexed | null>(null);
  const listNumber = useRef(0);
  const listTaken = useRef(false);
  const creatingNow = useRef(false);

  const selectedExists = workspaces.some((workspace) => workspace.name === selected);
  // Reloads that bring the same workspaces back are no change of the list.
  const listKey = workspaces.map((workspace) => `${workspace.id}:${workspace.name}`).join('\n');

  const status = useMemo(
    () => new FolderStatus(selected, folderStatusDependencies(services)),
    // A new list gives a fresh status, as a change of the list clears it.
    [selected, listKey, services],
  );
  const current = useRef({ status, selectedExists });
  current.current = { status, selectedExists };

  const job = useMemo(
    () =>
      new IndexJob(
        indexJobDependencies(services, () => {
          if (current.current.selectedExists) void current.current.status.load();
        }),
      ),
    [services],
  );

  const statusSnapshot = useSyncExternalStore(status.subscribe, status.getSnapshot);
  const line = useSyncExternalStore(status.line.subscribe, status.line.getSnapshot);
  const jobSnapshot = useSyncExternalStore(job.subscribe, job.getSnapshot);
  const busy = creating || jobSnapshot.running;
  const totals = workspaceTotals(statusSnapshot.roots);
  const summary = indexSummary(
    {
      status: { stage: line.stage, processed: line.processed, total: line.total, errors: line.errors, unavailable: line.unavailable },
      indexedFiles: totals.files,
      loading: false,
      failed: false,
      compact: false,
      scanning: line.scanning,
      scanned: line.scanned,
    },
    locale,
    t,
  );

  const loadList = useCallback(async () => {
    const number = ++listNumber.current;
    try {
      const list: unknown = await services.listWorkspaces();
      if (number !== listNumber.current) return;
      if (!Array.isArray(list)) {
        setError(damagedListText.current);
        return;
      }
      setWorkspaces(list as Workspace[]);
      if (!listTaken.current) {
        listTaken.current = true;
        setSelected(startSelection(list as Workspace[]));
      }
    } catch (failure) {
      if (number === listNumber.current) setError(failureText(failure));
    } finally {
      if (number === listNumber.current) setListLoading(false);
    }
  }, [services]);

  useEffect(() => {
    void loadList();
    return services.onWorkspaceCatalogChanged((payload) => {
      current.current.status.invalidate();
      const change = readCatalogChange(payload);
      if (change) setSelected((name) => (name === change.previous_name ? (change.name ?? '') : name));
      void loadList();
    });
  }, [services, loadList]);

  useEffect(() => reportErrors(job, () => job.getSnapshot().error, setError), [job]);
  useEffect(() => reportErrors(status, () => status.getSnapshot().error, setError), [status]);

  // A new selection or list starts with a clean slate.
  useEffect(() => {
    job.clearMessages();
    setError('');
    setReindexed(null);
    if (selectedExists) void status.load();
  }, [job, status, selectedExists]);

  useEffect(() => (active && selectedExists ? status.follow() : undefined), [active, status, selectedExists]);

  const select = useCallback(
    (name: string) => {
      if (creatingNow.current || job.getSnapshot().running) return;
      setSelected(name);
      chooseCurrentWorkspace(name);
    },
    [job],
  );

  const create = useCallback(
    async (name: string) => {
      const trimmed = name.trim();
      if (trimmed === '' || creatingNow.current || job.getSnapshot().running) return false;
      creatingNow.current = true;
      setCreating(true);
      try {
        const created = await services.createWorkspace(trimmed);
        setWorkspaces((list) => (list.some((workspace) => workspace.id === created.id) ? list : [...list, created]));
        setSelected(created.name);
        chooseCurrentWorkspace(created.name);
        return true;
      } catch (failure) {
        setError(failureText(failure));
        return false;
      } finally {
        creatingNow.current = false;
        setCreating(false);
      }
    },
    [services, job],
  );

  const index = useCallback(
    (withPicker: boolean) => {
      if (creatingNow.current || job.getSnapshot().running || !current.current.selectedExists) return;
      setError('');
      void job.run(selected, withPicker);
    },
    [job, selected],
  );

  const refreshStatus = useCallback(() => {
    if (current.current.selectedExists) void current.current.status.load();
  }, []);

  const openFolder = useCallback(
    (path: string) => {
      services.openPath(path).catch((failure: unknown) => setError(failureText(failure)));
    },
    [services],
  );

  const relocateFolder = useCallback(
    (rootId: number) => {
      void (async () => {
        try {
          const folder = await services.pickFolder();
          if (folder === null) return;
          setError('');
          setReindexed(null);
          const droppedFiles = current.current.status.getSnapshot().roots.find((root) => root.id === rootId)?.files ?? 0;
          const moved = await services.moveRoot(selected, rootId, folder);
          // The files there are not those the index held: it starts again.
          if (moved.kept_index !== true) setReindexed({ rootId: moved.root.id, droppedFiles });
        } catch (failure) {
          setError(failureText(failure));
        }
        void current.current.status.load();
      })();
    },
    [services, selected],
  );

  const removeFolder = useCallback(
    (rootId: number) => {
      setError('');
      services
        .removeRoot(selected, rootId)
        .catch((failure: unknown) => setError(failureText(failure)))
        .finally(() => void current.current.status.load());
    },
    [services, selected],
  );

  return {
    workspaces,
    selected,
    selectedExists,
    listLoading,
    busy,
    creating,
    error,
    status: statusSnapshot,
    totals,
    statusLine: status.line.line(totals),
    indexProgress: summary.bar !== null ? summary : null,
    job: jobSnapshot,
    select,
    create,
    index,
    refreshStatus,
    openFolder,
    relocateFolder,
    reindexed,
    removeFolder,
  };
}
