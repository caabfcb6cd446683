// The visible part of a streamed answer, eased in frame by frame; each answer
// scope keeps its own reveal, and a new scope starts from nothing.
import { useEffect, useState } from 'react';
import { ProgressiveText, watchRevealEnvironment, type RevealClock } from './progressiveText';

export function useProgressiveText(text: string, streaming: boolean, scope: string, clock?: RevealClock): string {
  const [shown, setShown] = useState({ scope, text: '' });
  const [reveal, setReveal] = useState<{ scope: string; progressive: ProgressiveText } | null>(null);

  // Stored answers never stream; only a streaming one keeps a reveal running.
  useEffect(() => {
    if (!streaming) return;
    const progressive = new ProgressiveText((visible) => setShown({ scope, text: visible }), clock);
    setReveal({ scope, progressive });
    const unwatch = watchRevealEnvironment(() => progressive.environmentChanged());
    return () => {
      unwatch();
      progressive.dispose();
    };
  }, [scope, clock, streaming]);

  const progressive = reveal?.scope === scope ? reveal.progressive : null;
  useEffect(() => {
    progressive?.update(text, streaming);
  }, [progressive, text, streaming]);

  if (!streaming) return text;
  return shown.scope === scope ? shown.text : '';
}
