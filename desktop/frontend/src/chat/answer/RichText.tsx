// Prose of answers, user messages and reasoning summaries as rich text. The
// renderer loads on first use; until then a small placeholder holds the
// place, and if it cannot load or render, the text is shown as it is.
import { createContext, lazy, Suspense, useContext } from 'react';
import { services as sharedServices, type Services } from '../../services/services';
import { RenderGuard } from '../../shell/RenderGuard';
import type { RichTextMarkup } from './richTextRenderer';

export interface RichTextProps {
  text: string;
  streaming: boolean;
  services?: Services;
  // Model text the program did not lay out shows with no link, picture or
  // citation.
  markup?: RichTextMarkup;
}

// The files the answer's turn created or changed, which citation chips leave
// to the created-files list.
export const CreatedPathsContext = createContext<ReadonlySet<string>>(new Set());

const RichTextRenderer = lazy(() => import('./richTextRenderer'));

export function RichText({ text, streaming, services = sharedServices, markup = 'answer' }: RichTextProps) {
  const createdPaths = useContext(CreatedPathsContext);
  return (
    <RenderGuard resetKey={text} fallback={<pre className="chat-text">{text}</pre>}>
      <Suspense fallback={<span className="chat-math-pending" aria-hidden="true" />}>
        <RichTextRenderer text={text} streaming={streaming} services={services} createdPaths={createdPaths} markup={markup} />
      </Suspense>
    </RenderGuard>
  );
}
