import type { AccountStatus } from '../services/records';
import type { Services } from '../services/services';

export interface SettingsPanelProps {
  account: AccountStatus | null;
  onOpenAccount: () => void;
  services?: Services;
}

// The settings tab, mounted only while it is shown.
export default function SettingsPanel(_props: SettingsPanelProps) {
  return <section className="settings-panel" />;
}
