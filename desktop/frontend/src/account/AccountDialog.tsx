import type { Services } from '../services/services';

export interface AccountDialogProps {
  open: boolean;
  onClose: () => void;
  onSignedIn: () => void;
  services?: Services;
}

// The account dialog's mount point; it shows nothing yet.
export function AccountDialog(_props: AccountDialogProps) {
  return null;
}
