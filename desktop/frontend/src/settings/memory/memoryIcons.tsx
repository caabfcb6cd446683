// The line icons of the memory tab, drawn in the current text colour.
import { Icon, type IconProps } from '../../shell/icons';

export const BinIcon = (props: IconProps) => (
  <Icon size={14} {...props}>
    <path d="M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14M10 11v6M14 11v6" />
  </Icon>
);

export const RefreshIcon = (props: IconProps) => (
  <Icon size={14} {...props}>
    <path d="M21 12a9 9 0 1 1-2.6-6.4" />
    <path d="M21 4v5h-5" />
  </Icon>
);

export const ChevronIcon = ({ open }: { open: boolean }) => (
  <Icon size={14}>
    <path d={open ? 'm6 15 6-6 6 6' : 'm6 9 6 6 6-6'} />
  </Icon>
);
