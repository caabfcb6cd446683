// Hand-drawn marks for the walkthrough's illustrations; colours come from the
// illustration palette of welcome.css through currentColor and classes.

interface IconProps {
  size?: number;
}

function frame(size: number) {
  return { width: size, height: size, viewBox: '0 0 24 24', 'aria-hidden': true, focusable: false } as const;
}

export function CheckMark({ size = 14 }: IconProps) {
  return (
    <svg {...frame(size)} className="ob-check">
      <circle cx="12" cy="12" r="10" fill="currentColor" />
      <path d="M7.5 12.5l3 3 6-6.5" fill="none" stroke="var(--ob-surface)" strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function FolderMark({ size = 18 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <path d="M3 7.5A1.5 1.5 0 0 1 4.5 6h4.2l2 2h8.8A1.5 1.5 0 0 1 21 9.5v8A1.5 1.5 0 0 1 19.5 19h-15A1.5 1.5 0 0 1 3 17.5z" fill="currentColor" opacity="0.9" />
    </svg>
  );
}

export function FileMark({ size = 16 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <path d="M6 3h8l4 4v14H6z" fill="var(--ob-surface)" stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round" />
      <path d="M14 3v4h4M9 12h6M9 16h6" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

export function CameraMark({ size = 18 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <path d="M4 8h3l1.6-2h6.8L17 8h3v11H4z" fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinejoin="round" />
      <circle cx="12" cy="13.5" r="3.2" fill="none" stroke="currentColor" strokeWidth="1.7" />
    </svg>
  );
}

export function SendMark({ size = 18 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <circle cx="12" cy="12" r="10" fill="currentColor" />
      <path d="M12 16.5v-9M8 11l4-4 4 4" fill="none" stroke="var(--ob-surface)" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function GlobeMark({ size = 18 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <path d="M3 12h18M12 3c2.6 2.7 2.6 15.3 0 18M12 3c-2.6 2.7-2.6 15.3 0 18" fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

export function CalendarMark({ size = 18 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <rect x="3.5" y="5" width="17" height="15" rx="2.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <path d="M3.5 10h17M8 3v4M16 3v4" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

export function SlideMark({ size = 18 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <rect x="3" y="4.5" width="18" height="12" rx="1.8" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <path d="M12 16.5V20M8.5 20h7M7 12l3-3 2.5 2 4-4" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function MemoryMark({ size = 18 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <path d="M12 4.5c-3.6 0-6.5 2.6-6.5 5.9 0 1.9 1 3.6 2.5 4.7V19l3-1.6c.3 0 .7.1 1 .1 3.6 0 6.5-2.6 6.5-5.9S15.6 4.5 12 4.5z" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round" />
      <circle cx="9.3" cy="10.6" r="1" fill="currentColor" />
      <circle cx="12" cy="10.6" r="1" fill="currentColor" />
      <circle cx="14.7" cy="10.6" r="1" fill="currentColor" />
    </svg>
  );
}

export function ArrowMark({ size = 16, flip = false }: IconProps & { flip?: boolean }) {
  return (
    <svg {...frame(size)} style={flip ? { transform: 'scaleX(-1)' } : undefined}>
      <path d="M9 5l7 7-7 7" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function DesktopMark({ size = 18 }: IconProps) {
  return (
    <svg {...frame(size)}>
      <rect x="3" y="4" width="18" height="12.5" rx="2" fill="none" stroke="currentColor" strokeWidth="1.6" />
      <path d="M9 20h6M12 16.5V20" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      <path d="M10 8.5l4.5 2-2 .6-.8 2z" fill="currentColor" />
    </svg>
  );
}

// The walkthrough's emblem: a rounded tile with the spark of an answer.
export function EmblemMark({ size = 44 }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 44 44" aria-hidden focusable={false} className="ob-emblem-mark">
      <rect x="2" y="2" width="40" height="40" rx="12" fill="var(--ob-blue)" />
      <path d="M22 10l2.8 7.2L32 20l-7.2 2.8L22 30l-2.8-7.2L12 20l7.2-2.8z" fill="var(--ob-surface)" />
      <circle cx="31" cy="31" r="3" fill="var(--ob-green)" />
    </svg>
  );
}
