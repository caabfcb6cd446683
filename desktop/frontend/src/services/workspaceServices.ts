// The workspace command wrappers of the services object, each with its dev
// preview answer.

export interface WorkspaceServices {}

export function workspaceServices(_desktopShell: boolean): WorkspaceServices {
  return {};
}
