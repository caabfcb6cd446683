// The workspaces panel's own line icons, drawn like the shell's in the
// current text colour.
import { Icon, type IconProps } from '../shell/icons';

export const LayersIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="m12 3 9 5-9 5-9-5z" />
    <path d="m3 13 9 5 9-5" />
  </Icon>
);
