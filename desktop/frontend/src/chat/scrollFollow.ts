// Keeps the newest message in view while the reader stays at the bottom,
// and lets go as soon as the reader scrolls up or works with the content.
// Scrolling is batched to one animation frame.

export interface ScrollClock {
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
}

const kBottomSlackPx = 2;
const kUpwardScrollPx = 0.5;
const kInteractive = 'button, input, textarea, select, summary, a, [role="slider"]';

function browserScrollClock(): ScrollClock {
  return {
    requestFrame: (callback) => window.requestAnimationFrame(() => callback()),
    cancelFrame: (handle) => window.cancelAnimationFrame(handle),
  };
}

export class ScrollFollow {
  private following = true;
  private frame: number | null = null;
  private lastTop = 0;
  private viewport: HTMLElement | null = null;

  constructor(private readonly clock: ScrollClock = browserScrollClock()) {}

  get isFollowing(): boolean {
    return this.following;
  }

  // Follows the viewport's scrolling and the sizes of both elements until
  // the returned function is called.
  attach(viewport: HTMLElement, content: HTMLElement): () => void {
    this.viewport = viewport;
    this.lastTop = viewport.scrollTop;
    const onScroll = () => this.scrolled();
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY < 0) this.following = false;
    };
    const onPointerDown = (event: Event) => {
      const target = event.target instanceof Element ? event.target.closest(kInteractive) : null;
      if (target && content.contains(target)) this.following = false;
    };
    viewport.addEventListener('scroll', onScroll, { passive: true });
    viewport.addEventListener('wheel', onWheel, { passive: true });
    content.addEventListener('pointerdown', onPointerDown);
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(() => this.changed());
      observer.observe(viewport);
      observer.observe(content);
    }
    this.changed();
    return () => {
      viewport.removeEventListener('scroll', onScroll);
      viewport.removeEventListener('wheel', onWheel);
      content.removeEventListener('pointerdown', onPointerDown);
      observer?.disconnect();
      if (this.frame !== null) this.clock.cancelFrame(this.frame);
      this.frame = null;
      if (this.viewport === viewport) this.viewport = null;
    };
  }

  // The messages or a size changed.
  changed(): void {
    if (this.following) this.schedule();
  }

  resume(): void {
    this.following = true;
    this.schedule();
  }

  stop(): void {
    this.following = false;
  }

  private scrolled(): void {
    const viewport = this.viewport;
    if (!viewport) return;
    const top = viewport.scrollTop;
    const distance = viewport.scrollHeight - top - viewport.clientHeight;
    if (distance <= kBottomSlackPx) this.following = true;
    else if (top < this.lastTop - kUpwardScrollPx) this.following = false;
    this.lastTop = top;
  }

  private schedule(): void {
    if (this.frame !== null) return;
    this.frame = this.clock.requestFrame(() => {
      this.frame = null;
      const viewport = this.viewport;
      if (!viewport || !this.following) return;
      viewport.scrollTop = viewport.scrollHeight;
      this.lastTop = viewport.scrollTop;
    });
  }
}
