// A collapsible section of the memory tab, headed by its label and a count
// badge. The body is rendered only while open, so a section's costly content
// (the knowledge graph) loads when it is first asked for.
import { useId, useState, type ReactNode } from 'react';
import { ChevronIcon } from './memoryIcons';

export interface MemorySectionProps {
  label: ReactNode;
  badge?: ReactNode;
  className?: string;
  children: ReactNode;
}

export function MemorySection({ label, badge, className, children }: MemorySectionProps) {
  const [open, setOpen] = useState(false);
  const bodyId = useId();
  return (
    <div className={className ? `memory-section ${className}` : 'memory-section'}>
      <button
        type="button"
        className="memory-section-toggle"
        aria-expanded={open}
        aria-controls={bodyId}
        onClick={() => setOpen((value) => !value)}
      >
        <span className="memory-section-label">{label}</span>
        {badge !== undefined ? <span className="settings-badge memory-count">{badge}</span> : null}
        <ChevronIcon open={open} />
      </button>
      {open ? (
        <div className="memory-section-body" id={bodyId}>
          {children}
        </div>
      ) : null}
    </div>
  );
}
