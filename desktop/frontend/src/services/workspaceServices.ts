// The workspace command wrappers of the services object and the indexing
// progress subscriptions, each with its dev preview answer.

import {
  kDocMetaProgressEvent,
  kEmbedProgressEvent,
  kScanProgressEvent,
  type AutomaticIndexStatus,
  type RootStatus,
} from '../workspace/indexProgress';
import { storedLocale } from '../i18n/I18nProvider';
import { translate } from '../i18n/translate';
import { invoke, shellBridge } from './bridge';
import { previewPickFolder, previewWorkspaces } from './devPreview';
import type { MovedRoot, ScanTotals, Workspace, WorkspaceRoot } from './records';
import { followShellEvent, type Ending } from './subscription';

// The shell's own folder dialog; the spotlight window has a picker command of
// its own that the program places beside its panel.
export const kFolderDialogCommand = 'plugin:dialog|open';
export const kSpotlightFolderCommand = 'pick_spotlight_folder';
const kSpotlightWindowLabel = 'spotlight';

export interface WorkspaceServices {
  createWorkspace(name: string): Promise<Workspace>;
  renameWorkspace(workspaceId: number, expectedName: string, name: string): Promise<Workspace>;
  deleteWorkspace(workspaceId: number, expectedName: string): Promise<void>;
  listRoots(workspace: string): Promise<WorkspaceRoot[]>;
  addRoot(workspace: string, path: string): Promise<WorkspaceRoot>;
  removeRoot(workspace: string, rootId: number): Promise<void>;
  // The root at its new place; its index kept when the files there are the same.
  moveRoot(workspace: string, rootId: number, path: string): Promise<MovedRoot>;
  scanWorkspace(workspace: string, maxDepth?: number | null): Promise<ScanTotals>;
  workspaceIndexStatus(workspace: string): Promise<RootStatus[]>;
  automaticIndexStatus(workspace: string): Promise<AutomaticIndexStatus>;
  // One folder, or null when the dialog was cancelled.
  pickFolder(): Promise<string | null>;
  // Payloads are handed on unchecked; the readers of indexProgress check them.
  onScanProgress(handler: (payload: unknown) => void): Ending;
  onDocMetaProgress(handler: (payload: unknown) => void): Ending;
  onEmbedProgress(handler: (payload: unknown) => void): Ending;
}

function nowText(): string {
  return new Date().toISOString();
}

// What the program answers while nobody is signed in, which a preview is.
const kPreviewAutomaticStatus: Readonly<AutomaticIndexStatus> = Object.freeze({
  stage: 'waiting_for_account',
  unavailable: 0,
  processed: null,
  total: null,
  errors: 0,
  scan_active: false,
  scanned: 0,
  unavailable_reason: null,
});

// The chooser's title in the language the window shows at the time.
async function pickWithShell(): Promise<string | null> {
  const spotlight = shellBridge()?.windowLabel === kSpotlightWindowLabel;
  const title = translate(storedLocale(), 'dialog.choose_folder');
  const chosen = spotlight
    ? await invoke<unknown>(kSpotlightFolderCommand, { title })
    : await invoke<unknown>(kFolderDialogCommand, { directory: true, multiple: false, title });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

function follow(event: string, handler: (payload: unknown) => void): Ending {
  return followShellEvent<unknown>(event, ({ payload }) => handler(payload));
}

export function workspaceServices(desktopShell: boolean): WorkspaceServices {
  return {
    createWorkspace: (name) =>
      desktopShell ? invoke<Workspace>('create_workspace', { name }) : previewWorkspaces.create(name),
    renameWorkspace: (workspaceId, expectedName, name) =>
      desktopShell
        ? invoke<Workspace>('rename_workspace', { workspaceId, expectedName, name })
        : previewWorkspaces.rename(workspaceId, expectedName, name),
    deleteWorkspace: (workspaceId, expectedName) =>
      desktopShell
        ? invoke<void>('delete_workspace', { workspaceId, expectedName })
        : previewWorkspaces.delete(workspaceId, expectedName),
    listRoots: (workspace) =>
      desktopShell
        ? invoke<WorkspaceRoot[]>('list_roots', { workspace })
        : Promise.resolve([{ id: 1, workspace_id: 1, path: '~/Downloads', added_at: nowText() }]),
    addRoot: (workspace, path) =>
      desktopShell
        ? invoke<WorkspaceRoot>('add_root', { workspace, path })
        : Promise.resolve({ id: Date.now(), workspace_id: 1, path, added_at: nowText() }),
    removeRoot: (workspace, rootId) =>
      desktopShell ? invoke<void>('remove_root', { workspace, rootId }) : Promise.resolve(),
    moveRoot: (workspace, rootId, path) =>
      desktopShell
        ? invoke<MovedRoot>('move_root', { workspace, rootId, path })
        : Promise.resolve({ root: { id: rootId, workspace_id: 1, path, added_at: nowText() }, kept_index: true }),
    scanWorkspace: (workspace, maxDepth) =>
      desktopShell
        ? invoke<ScanTotals>('scan_workspace', { workspace, maxDepth: maxDepth ?? null })
        : Promise.resolve({ considered: 12, indexed: 12, unchanged: 0, skipped: 0, errors: 0, fts_total: 12 }),
    workspaceIndexStatus: (workspace) =>
      desktopShell ? invoke<RootStatus[]>('workspace_index_status', { workspace }) : Promise.resolve([]),
    automaticIndexStatus: (workspace) =>
      desktopShell
        ? invoke<AutomaticIndexStatus>('automatic_index_status', { workspace })
        : Promise.resolve({ ...kPreviewAutomaticStatus }),
    pickFolder: () => (desktopShell ? pickWithShell() : previewPickFolder()),
    onScanProgress: (handler) => follow(kScanProgressEvent, handler),
    onDocMetaProgress: (handler) => follow(kDocMetaProgressEvent, handler),
    onEmbedProgress: (handler) => follow(kEmbedProgressEvent, handler),
  };
}
