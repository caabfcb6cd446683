import type { AccountStatus, Workspace } from './records';

// Answers of the command wrappers in a dev preview, where no desktop program
// is there to ask.

export const kPreviewAccountStatus: Readonly<AccountStatus> = Object.freeze({
  configured: false,
  authenticated: false,
  backend_url: null,
  user: null,
  balance: null,
});

// The preview workspace list lives in the page's memory for as long as the
// page does.
const previewWorkspaces: Workspace[] = [{ id: 1, name: 'Personal', created_at: new Date().toISOString() }];

export function previewWorkspaceList(): Workspace[] {
  return previewWorkspaces.map((workspace) => ({ ...workspace }));
}

// A page without the shell stands in for a window by going to its address.
export function goTo(address: string): void {
  window.location.assign(address);
}
