// The settings page's General tab: account and updates, appearance and
// language, and search and indexing.

import type { ReactNode } from 'react';
import type { RuntimeStatus } from '../services/chatServices';
import type { AccountStatus } from '../services/records';
import { services as defaultServices, type Services } from '../services/services';
import { AccountSettingsCard } from './AccountSettingsCard';
import { AppearanceCard } from './AppearanceCard';
import { SearchCard } from './SearchCard';

export interface GeneralTabProps {
  services?: Services;
  account: AccountStatus | null;
  onOpenAccount: () => void;
  onSendFeedback: () => void;
  runtime: RuntimeStatus | null;
  // The shortcut editor, shown at the top of the search card.
  shortcuts?: ReactNode;
}

export function GeneralTab({
  services = defaultServices,
  account,
  onOpenAccount,
  onSendFeedback,
  runtime,
  shortcuts,
}: GeneralTabProps) {
  return (
    <div className="settings-tab-body">
      <AccountSettingsCard account={account} onOpenAccount={onOpenAccount} onSendFeedback={onSendFeedback} />
      <AppearanceCard services={services} />
      <SearchCard services={services} runtime={runtime} shortcuts={shortcuts} />
    </div>
  );
}
