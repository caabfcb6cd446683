// The modal account dialog of the main and spotlight windows. The card inside
// is made anew on every opening, so it always reads the account state afresh.

import * as Dialog from '@radix-ui/react-dialog';
import { useI18n } from '../i18n/I18nProvider';
import { kAccountChangedWindowEvent, services as defaultServices, type Services } from '../services/services';
import { sendWindowEvent } from '../services/subscription';
import { AccountCard } from './AccountCard';
import { CloseIcon, TarvoMark } from './accountIcons';

const kTitle = { en: 'Tarvo account', zh: 'Tarvo 账户' };
const kClose = { en: 'Close', zh: '关闭' };

export interface AccountDialogProps {
  open: boolean;
  onClose: () => void;
  onSignedIn: () => void;
  services?: Services;
}

// Listeners only re-read the account state, so repeating the card's own
// announcement does no harm.
function announceChange() {
  sendWindowEvent(kAccountChangedWindowEvent);
}

export function AccountDialog({ open, onClose, onSignedIn, services = defaultServices }: AccountDialogProps) {
  const { locale } = useI18n();
  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="account-dialog-overlay" />
        <Dialog.Content className="account-dialog" aria-describedby={undefined}>
          <Dialog.Title className="account-hidden-title">{kTitle[locale]}</Dialog.Title>
          <div className="account-dialog-toolbar">
            <span className="account-dialog-brand">
              <TarvoMark />
              <span>Tarvo</span>
            </span>
            <Dialog.Close asChild>
              <button type="button" className="account-dialog-close" aria-label={kClose[locale]}>
                <CloseIcon />
              </button>
            </Dialog.Close>
          </div>
          <AccountCard onChange={announceChange} onSignedIn={onSignedIn} services={services} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
