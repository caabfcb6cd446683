// The window's chat stream paced into a view: events reach `onEvent` through
// the frame-paced batcher, flushed at once when the page is hidden. The
// handler is read at delivery, so it may change between renders.

import { useEffect, useRef } from 'react';
import type { Services } from '../../services/services';
import type { ChatStreamEvent } from './chatStreamEvents';
import { StreamEventBatcher } from './streamEventBatcher';

export function usePacedChatStream(services: Services, onEvent: (event: ChatStreamEvent) => void): void {
  const handler = useRef(onEvent);
  handler.current = onEvent;

  useEffect(() => {
    const batcher = new StreamEventBatcher((event) => handler.current(event));
    const onVisibility = () => batcher.visibilityChanged();
    document.addEventListener('visibilitychange', onVisibility);
    const end = services.onChatStream((event) => batcher.push(event));
    return () => {
      end();
      document.removeEventListener('visibilitychange', onVisibility);
      batcher.dispose();
    };
  }, [services]);
}
