// A <details> whose <summary> is on the accessibility bus as what it is: the
// engine gives a summary no role of its own, so it is a button named by its
// words that says whether it is expanded.

import { useState, type ReactNode } from 'react';

interface Props {
  className?: string;
  // What the summary shows, and so the button's name.
  summary: ReactNode;
  children?: ReactNode;
}

export function Disclosure({ className, summary, children }: Props) {
  const [open, setOpen] = useState(false);
  return (
    <details className={className} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary role="button" aria-expanded={open}>
        {summary}
      </summary>
      {children}
    </details>
  );
}
