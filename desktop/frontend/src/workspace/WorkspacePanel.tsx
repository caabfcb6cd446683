import type { Services } from '../services/services';

export interface WorkspacePanelProps {
  active?: boolean;
  services?: Services;
}

// The workspaces tab, loaded on its first visit and then kept mounted.
export default function WorkspacePanel({ active = true }: WorkspacePanelProps) {
  return <section className="workspace-panel" data-active={active ? 'true' : 'false'} />;
}
