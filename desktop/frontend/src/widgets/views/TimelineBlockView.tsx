// A timeline block: dated items along a line; condensed, only the first few.
import type { TimelineBlock } from '../visualSpec';

const kCondensedTimelineItems = 3;

export interface TimelineBlockViewProps {
  block: TimelineBlock;
  condensed: boolean;
}

export function TimelineBlockView({ block, condensed }: TimelineBlockViewProps) {
  const items = condensed ? block.items.slice(0, kCondensedTimelineItems) : block.items;
  return (
    <ol className={`tv-timeline${condensed ? ' tv-condensed' : ''}`}>
      {items.map((item, index) => (
        <li key={index} className="tv-timeline-item">
          <span className="tv-timeline-date">{item.label}</span>
          <span className="tv-timeline-dot" aria-hidden="true" />
          <div className="tv-timeline-body">
            <strong>{item.title}</strong>
            {item.description !== '' && <p className="tv-clamp">{item.description}</p>}
          </div>
        </li>
      ))}
    </ol>
  );
}
