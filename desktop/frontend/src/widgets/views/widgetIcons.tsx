// The widgets' own line icons, drawn in the shell's icon frame.
import { Icon, type IconProps } from '../../shell/icons';

export { OutwardArrowIcon } from '../../shell/icons';

export const ChevronIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="m6 9 6 6 6-6" />
  </Icon>
);

export const ResetIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M3 12a9 9 0 1 0 3-6.7" />
    <path d="M3 4v5h5" />
  </Icon>
);
