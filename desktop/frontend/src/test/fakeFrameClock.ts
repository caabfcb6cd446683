// A page clock for tests: time moves and animation frames run only when the
// test says so, and the page's hidden and reduced-motion states are the
// test's to set.

import type { RevealClock } from '../chat/answer/progressiveText';

export class FakeFrameClock implements RevealClock {
  time = 0;
  isHidden = false;
  isReduced = false;
  private nextHandle = 1;
  private readonly frames = new Map<number, (time: number) => void>();

  now(): number {
    return this.time;
  }

  requestFrame(callback: (time: number) => void): number {
    const handle = this.nextHandle++;
    this.frames.set(handle, callback);
    return handle;
  }

  cancelFrame(handle: number): void {
    this.frames.delete(handle);
  }

  hidden(): boolean {
    return this.isHidden;
  }

  reducedMotion(): boolean {
    return this.isReduced;
  }

  get pendingFrames(): number {
    return this.frames.size;
  }

  // Moves the time on and runs the frames requested until now.
  runFrame(afterMs = 16): void {
    this.time += afterMs;
    const due = [...this.frames.values()];
    this.frames.clear();
    for (const callback of due) callback(this.time);
  }
}
