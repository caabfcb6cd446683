// The line icons of the access views.
import { Icon, type IconProps } from '../shell/icons';

export const CameraIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M4 8h3l2-3h6l2 3h3v11H4z" />
    <circle cx="12" cy="13" r="3.5" />
  </Icon>
);

export const PointerIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M5 3l14 7-6 2-2 6z" />
  </Icon>
);

export const CheckMarkIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M5 12.5l4.5 4.5L19 7" />
  </Icon>
);

export const SpinnerIcon = (props: IconProps) => (
  <span className="access-spinner">
    <Icon {...props}>
      <path d="M12 3a9 9 0 1 1-9 9" />
    </Icon>
  </span>
);

export const RefreshIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7" />
  </Icon>
);
