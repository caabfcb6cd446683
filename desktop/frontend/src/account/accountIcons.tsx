// Line icons and the product mark of the account dialog, drawn in the current
// text colour.

import { Icon } from '../shell/icons';

export const TarvoMark = () => (
  <Icon size={18}>
    <rect x="3" y="3" width="18" height="18" rx="6" />
    <path d="M8 9h8M12 9v7" />
  </Icon>
);

export const CloseIcon = () => (
  <Icon>
    <path d="M18 6 6 18M6 6l12 12" />
  </Icon>
);

export const RefreshIcon = () => (
  <Icon size={14}>
    <path d="M21 12a9 9 0 1 1-2.6-6.4" />
    <path d="M21 4v5h-5" />
  </Icon>
);

export const SignOutIcon = () => (
  <Icon size={14}>
    <path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4" />
    <path d="m16 17 5-5-5-5M21 12H9" />
  </Icon>
);

export const CheckIcon = () => (
  <Icon size={13}>
    <path d="M20 6 9 17l-5-5" />
  </Icon>
);

export const ChevronIcon = ({ open }: { open: boolean }) => (
  <Icon size={14}>
    <path d={open ? 'm6 15 6-6 6 6' : 'm6 9 6 6 6-6'} />
  </Icon>
);
