import type { ReactNode } from 'react';

// The small line icons of the shell, drawn in the current text colour.

export interface IconProps {
  size?: number;
}

// The frame every line icon of the front end is drawn in.
export function Icon({
  size = 16,
  strokeWidth = 2,
  children,
}: IconProps & { strokeWidth?: number; children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const SearchIcon = (props: IconProps) => (
  <Icon {...props}>
    <circle cx="11" cy="11" r="7" />
    <path d="m20 20-3.5-3.5" />
  </Icon>
);

export const OutwardArrowIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M7 17 17 7" />
    <path d="M8 7h9v9" />
  </Icon>
);

export const ChatBubbleIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.6A8 8 0 1 1 21 12z" />
  </Icon>
);

export const FolderIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
  </Icon>
);

export const GearIcon = (props: IconProps) => (
  <Icon {...props}>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
  </Icon>
);

export const EyeIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
  </Icon>
);

// The status set of run activity and the views around it: 20 by 20 outline
// icons. With a label an icon is announced as an image, else it is hidden
// from assistive technology because a text beside it says the same.

export type StatusIconKind =
  | 'complete'
  | 'failed'
  | 'current'
  | 'unknown'
  | 'open'
  | 'reveal'
  | 'message'
  | 'computer'
  | 'stop'
  | 'view'
  | 'search';

const kStatusIconShapes: Record<StatusIconKind, ReactNode> = {
  complete: <path d="m4.5 10.5 3.5 3.5 7.5-8" />,
  failed: <path d="m5.5 5.5 9 9m0-9-9 9" />,
  current: <path d="M7 5.2v9.6L14.5 10z" />,
  unknown: (
    <>
      <circle cx="10" cy="10" r="7.25" />
      <path d="M7.9 7.8a2.2 2.2 0 1 1 3 2.05c-.55.22-.9.73-.9 1.3v.35" />
      <path d="M10 14.1v.05" />
    </>
  ),
  open: (
    <>
      <path d="M11 3.5h5.5V9" />
      <path d="m16.5 3.5-7 7" />
      <path d="M14.5 12v3a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 15V7A1.5 1.5 0 0 1 5 5.5h3" />
    </>
  ),
  reveal: <path d="M2.75 6A1.5 1.5 0 0 1 4.25 4.5h3.4l1.6 1.75h6.5a1.5 1.5 0 0 1 1.5 1.5v6.75a1.5 1.5 0 0 1-1.5 1.5H4.25a1.5 1.5 0 0 1-1.5-1.5z" />,
  message: <path d="M16.75 9.6a6.1 6.1 0 0 1-8.9 5.4l-4.1 1.2 1.15-3.7A6.1 6.1 0 1 1 16.75 9.6z" />,
  computer: (
    <>
      <rect x="2.75" y="3.5" width="14.5" height="10" rx="1.5" />
      <path d="M7 16.5h6M10 13.5v3" />
    </>
  ),
  stop: <rect x="5.25" y="5.25" width="9.5" height="9.5" rx="1.5" />,
  view: (
    <>
      <path d="M1.9 10S4.8 4.6 10 4.6s8.1 5.4 8.1 5.4-2.9 5.4-8.1 5.4S1.9 10 1.9 10z" />
      <circle cx="10" cy="10" r="2.4" />
    </>
  ),
  search: (
    <>
      <circle cx="9" cy="9" r="5.5" />
      <path d="m17 17-4.1-4.1" />
    </>
  ),
};

interface StatusIconProps {
  kind: StatusIconKind;
  size?: number;
  label?: string;
  className?: string;
}

export function StatusIcon({ kind, size = 20, label, className }: StatusIconProps) {
  const labelled = label !== undefined && label !== '';
  return (
    <svg
      className={className ? `status-icon ${className}` : 'status-icon'}
      data-icon={kind}
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      focusable="false"
      {...(labelled ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true })}
    >
      {kStatusIconShapes[kind]}
    </svg>
  );
}
