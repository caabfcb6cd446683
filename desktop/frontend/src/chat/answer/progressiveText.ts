// Reveals a streamed answer smoothly: text arrives in bursts, and showing each
// burst at once makes the answer jump. The visible part eases towards the
// whole text, one animation frame at a time, and stops only between graphemes.

import type { FrameClock } from '../stream/streamEventBatcher';

export const kFirstRevealLength = 16;
export const kMinStepGapMs = 32;
export const kSmoothingMs = 55;
export const kCatchUpMs = 120;

export interface RevealClock extends FrameClock {
  now(): number;
  reducedMotion(): boolean;
}

export function browserRevealClock(): RevealClock {
  return {
    now: () => performance.now(),
    requestFrame: (callback) => window.requestAnimationFrame(callback),
    cancelFrame: (handle) => window.cancelAnimationFrame(handle),
    hidden: () => document.visibilityState === 'hidden',
    reducedMotion: () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false,
  };
}

// Calls `onChange` whenever the page's visibility or the reduced-motion
// preference changes; returns the unsubscribe function.
export function watchRevealEnvironment(onChange: () => void): () => void {
  document.addEventListener('visibilitychange', onChange);
  const motion = window.matchMedia?.('(prefers-reduced-motion: reduce)');
  motion?.addEventListener('change', onChange);
  return () => {
    document.removeEventListener('visibilitychange', onChange);
    motion?.removeEventListener('change', onChange);
  };
}

// Splits text into graphemes; each piece's length is what matters.
export type GraphemeSplitter = (text: string) => Iterable<string>;

export function codePointSplitter(text: string): Iterable<string> {
  return text;
}

let platformSegmenter: Intl.Segmenter | null | undefined;

export function platformGraphemeSplitter(): GraphemeSplitter {
  if (platformSegmenter === undefined) {
    platformSegmenter = typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
  }
  const segmenter = platformSegmenter;
  if (segmenter === null) return codePointSplitter;
  return function* (text: string) {
    for (const piece of segmenter.segment(text)) yield piece.segment;
  };
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

export class ProgressiveText {
  private target = '';
  private visible = 0;
  // Offsets where a grapheme ends, ascending, none past `renderable`.
  private boundaries: number[] = [];
  private renderable = 0;
  private lastChange = 0;
  private lastStep = 0;
  private frame: number | null = null;

  constructor(
    private readonly onReveal: (visible: string) => void,
    private readonly clock: RevealClock = browserRevealClock(),
    private readonly split: GraphemeSplitter = platformGraphemeSplitter(),
  ) {}

  get text(): string {
    return this.target.slice(0, this.visible);
  }

  update(text: string, streaming: boolean): void {
    const before = this.text;
    if (text !== this.target) this.retarget(text);
    if (!streaming) {
      this.cancelFrame();
      this.visible = this.target.length;
    } else if (this.visible < this.renderable) {
      this.requestFrame();
    }
    this.report(before);
  }

  // For changes of the page's visibility or of the reduced-motion preference.
  environmentChanged(): void {
    const before = this.text;
    this.step();
    this.report(before);
  }

  dispose(): void {
    this.cancelFrame();
  }

  private retarget(text: string): void {
    if (!text.startsWith(this.target)) {
      this.target = '';
      this.visible = 0;
      this.boundaries = [];
    }
    // The last grapheme may have grown with the new text, so it is measured
    // again together with what follows it.
    const kept = this.boundaries.length - 2;
    const from = kept >= 0 ? this.boundaries[kept] : 0;
    this.boundaries.length = Math.max(kept + 1, 0);
    this.target = text;
    // A first surrogate half waits for its partner.
    this.renderable = text.length > 0 && isHighSurrogate(text.charCodeAt(text.length - 1)) ? text.length - 1 : text.length;
    let end = from;
    for (const piece of this.split(text.slice(from, this.renderable))) {
      end += piece.length;
      this.boundaries.push(end);
    }
    const now = this.clock.now();
    this.lastChange = now;
    if (this.visible === 0) {
      this.visible = this.boundaryAtOrAfter(kFirstRevealLength);
      this.lastStep = now;
    }
  }

  private boundaryAtOrAfter(length: number): number {
    let low = 0;
    let high = this.boundaries.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.boundaries[middle] < length) low = middle + 1;
      else high = middle;
    }
    return low < this.boundaries.length ? this.boundaries[low] : this.renderable;
  }

  private step(): void {
    if (this.visible >= this.renderable) return;
    const now = this.clock.now();
    if (this.clock.reducedMotion() || this.clock.hidden() || now - this.lastChange >= kCatchUpMs) {
      this.visible = this.renderable;
    } else {
      const elapsed = now - this.lastStep;
      if (elapsed >= kMinStepGapMs) {
        const hidden = this.renderable - this.visible;
        const growth = Math.max(1, hidden * (1 - Math.exp(-elapsed / kSmoothingMs)));
        this.visible = this.boundaryAtOrAfter(this.visible + growth);
        this.lastStep = now;
      }
    }
    if (this.visible < this.renderable) this.requestFrame();
    else this.cancelFrame();
  }

  private requestFrame(): void {
    if (this.frame !== null) return;
    this.frame = this.clock.requestFrame(() => {
      this.frame = null;
      const before = this.text;
      this.step();
      this.report(before);
    });
  }

  private cancelFrame(): void {
    if (this.frame === null) return;
    this.clock.cancelFrame(this.frame);
    this.frame = null;
  }

  private report(before: string): void {
    const now = this.text;
    if (now !== before) this.onReveal(now);
  }
}
