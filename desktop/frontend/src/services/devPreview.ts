import type { AccountStatus, Workspace } from './records';
import { sendWindowEvent } from './subscription';

// Answers of the command wrappers in a dev preview, where no desktop program
// is there to ask.

export const kPreviewAccountStatus: Readonly<AccountStatus> = Object.freeze({
  configured: false,
  authenticated: false,
  backend_url: null,
  user: null,
  balance: null,
});

export const kPreviewCatalogChangedEvent = 'tarvo://workspace-catalog-changed';
export const kPreviewNameLengthText = 'Workspace name must contain 1–64 characters';
const kNameLimit = 64;

function previewFailure(text: string): Promise<never> {
  return Promise.reject(new Error(text));
}

// Names are counted in code points, so a name of 40 emoji is 40 characters
// although it takes 80 UTF-16 units.
function nameFits(name: string): boolean {
  const length = [...name].length;
  return length >= 1 && length <= kNameLimit;
}

// The workspace list of a dev preview with the desktop program's rules for
// creating, renaming and deleting. Changes are announced as the window event
// the desktop program would send as a shell event.
export class PreviewWorkspaceCatalog {
  private readonly workspaces: Workspace[];

  constructor(private readonly now: () => Date = () => new Date()) {
    this.workspaces = [{ id: 1, name: 'Personal', created_at: now().toISOString() }];
  }

  list(): Workspace[] {
    return this.workspaces.map((workspace) => ({ ...workspace }));
  }

  create(name: string): Promise<Workspace> {
    const trimmed = name.trim();
    if (!nameFits(trimmed)) return previewFailure(kPreviewNameLengthText);
    if (this.workspaces.some((workspace) => workspace.name === trimmed)) {
      return previewFailure(`Workspace '${trimmed}' already exists`);
    }
    const id = Math.max(0, ...this.workspaces.map((workspace) => workspace.id)) + 1;
    const created: Workspace = { id, name: trimmed, created_at: this.now().toISOString() };
    this.workspaces.push(created);
    return Promise.resolve({ ...created });
  }

  rename(workspaceId: number, expectedName: string, name: string): Promise<Workspace> {
    const trimmed = name.trim();
    if (!nameFits(trimmed)) return previewFailure('workspace_name_invalid');
    const workspace = this.find(workspaceId, expectedName);
    if (!workspace) return previewFailure('workspace_changed');
    if (this.workspaces.some((other) => other !== workspace && other.name === trimmed)) {
      return previewFailure('workspace_name_taken');
    }
    workspace.name = trimmed;
    sendWindowEvent(kPreviewCatalogChangedEvent, { id: workspaceId, previous_name: expectedName, name: trimmed });
    return Promise.resolve({ ...workspace });
  }

  delete(workspaceId: number, expectedName: string): Promise<void> {
    const workspace = this.find(workspaceId, expectedName);
    if (!workspace) return previewFailure('workspace_changed');
    this.workspaces.splice(this.workspaces.indexOf(workspace), 1);
    sendWindowEvent(kPreviewCatalogChangedEvent, { id: workspaceId, previous_name: expectedName, name: null });
    return Promise.resolve();
  }

  private find(workspaceId: number, expectedName: string): Workspace | undefined {
    return this.workspaces.find((workspace) => workspace.id === workspaceId && workspace.name === expectedName);
  }
}

// Lives in the page's memory for as long as the page does.
export const previewWorkspaces = new PreviewWorkspaceCatalog();

export function previewWorkspaceList(): Workspace[] {
  return previewWorkspaces.list();
}

export const kPreviewFolderPrompt = 'Folder path (dev mock):';

// The preview's folder picker: the typed path, or null when the prompt is
// left empty or cancelled.
export function previewPickFolder(): Promise<string | null> {
  const typed = window.prompt(kPreviewFolderPrompt);
  return Promise.resolve(typed ? typed : null);
}

// A page without the shell stands in for a window by going to its address.
export function goTo(address: string): void {
  window.location.assign(address);
}
