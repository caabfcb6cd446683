// The Connections tab of the settings page: the browser extension, computer
// use and the document runtime, each in its own card.
import { BrowserCard } from '../access/connections/BrowserCard';
import { ComputerUseCard } from '../access/connections/ComputerUseCard';
import { DocumentsCard } from '../access/connections/DocumentsCard';
import type { RuntimeStatus } from '../services/chatServices';
import type { AccountStatus } from '../services/records';
import { services as defaultServices, type Services } from '../services/services';

export interface ConnectionsTabProps {
  services?: Services;
  account: AccountStatus | null;
  onOpenAccount: () => void;
  // Read by the settings page; null while it loads.
  runtime?: RuntimeStatus | null;
}

export function ConnectionsTab({ services = defaultServices, runtime = null }: ConnectionsTabProps) {
  return (
    <div className="settings-connections">
      <BrowserCard services={services} />
      <ComputerUseCard services={services} />
      <DocumentsCard runtime={runtime?.document_runtime ?? null} />
    </div>
  );
}

export default ConnectionsTab;
