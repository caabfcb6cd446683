// Pictures shown small in the chat: which files count as pictures, when a
// card or chip is near enough to the visible area to load its preview, and
// the preview itself, which the desktop program makes from a file under a
// stored folder only (artifact_image_preview).
import { useEffect, useState } from 'react';
import type { Services } from '../services/services';

export const kImageEnding = /\.(png|jpe?g|webp)$/i;
const kNearViewMargin = '200px';

// The message list scrolls inside the page, and an observer rooted at the
// viewport would see the card clipped by it with no margin at all.
function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll' || overflowY === 'overlay') return node;
  }
  return null;
}

// True once the element has come within the margin of the visible area;
// engines without the observer load at once.
export function useNearView(element: HTMLElement | null): boolean {
  const [near, setNear] = useState(false);
  useEffect(() => {
    if (near || !element) return;
    if (typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setNear(true);
      },
      { root: scrollingAncestor(element), rootMargin: kNearViewMargin },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, near]);
  return near;
}

// A preview of the picture at `source` as a URL for an image element, or
// null while there is none (not asked yet, refused, or failed).
export function usePreviewUrl(source: string | null, api: Pick<Services, 'artifactImagePreview'>): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (source === null) return;
    let current = true;
    api.artifactImagePreview(source).then(
      (answer) => {
        if (current && typeof answer === 'string' && answer !== '') setUrl(answer);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [source, api]);
  return url;
}
