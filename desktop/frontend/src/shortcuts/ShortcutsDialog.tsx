// The "Keyboard shortcuts" dialog of the spotlight's settings menu; the
// shortcut block inside is made anew on every opening.
import * as Dialog from '@radix-ui/react-dialog';
import { CloseIcon } from '../account/accountIcons';
import { useI18n } from '../i18n/I18nProvider';
import { services as defaultServices, type Services } from '../services/services';
import { ShortcutSettings } from './ShortcutSettings';
import { kShortcutTexts } from './shortcutTexts';

export interface ShortcutsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  services?: Services;
}

export function ShortcutsDialog({ open, onOpenChange, services = defaultServices }: ShortcutsDialogProps) {
  const { locale } = useI18n();
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="account-dialog-overlay" />
        <Dialog.Content className="account-dialog settings-detail-dialog shortcuts-dialog">
          <div className="shortcuts-dialog-heading">
            <Dialog.Title className="shortcuts-dialog-title">{kShortcutTexts.dialogTitle[locale]}</Dialog.Title>
            <Dialog.Close asChild>
              <button type="button" className="account-dialog-close" aria-label={kShortcutTexts.close[locale]}>
                <CloseIcon />
              </button>
            </Dialog.Close>
          </div>
          <Dialog.Description className="shortcuts-dialog-description">
            {kShortcutTexts.dialogDescription[locale]}
          </Dialog.Description>
          {open && <ShortcutSettings services={services} />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
