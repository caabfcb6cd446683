// Paces a chat stream into the view: streamed text, reasoning and tool
// argument deltas arrive in thousands of tiny events, so they are merged and
// handed on at most once per animation frame; every other event goes at once.

import type { ChatStreamEvent } from './chatStreamEvents';

export const kMinDeliveryGapMs = 32;

export interface FrameClock {
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(handle: number): void;
  hidden(): boolean;
}

export function browserFrameClock(): FrameClock {
  return {
    requestFrame: (callback) => window.requestAnimationFrame(callback),
    cancelFrame: (handle) => window.cancelAnimationFrame(handle),
    hidden: () => document.visibilityState === 'hidden',
  };
}

type Coalescable = Extract<ChatStreamEvent, { kind: 'text_delta' | 'reasoning' | 'tool_call_args_delta' }>;

function isCoalescable(event: ChatStreamEvent): event is Coalescable {
  return event.kind === 'text_delta' || event.kind === 'reasoning' || event.kind === 'tool_call_args_delta';
}

// The merge of `next` into its queued predecessor, or null when they stay
// apart. Events of different streams are never merged, so that the tracker
// still judges each stream's events on their own.
function merged(previous: Coalescable, next: Coalescable): Coalescable | null {
  if (previous.stream_id !== next.stream_id) return null;
  if (previous.kind === 'text_delta' && next.kind === 'text_delta') {
    return { ...previous, delta: previous.delta + next.delta };
  }
  if (previous.kind === 'reasoning' && next.kind === 'reasoning' && previous.summary.id === next.summary.id) {
    return { ...next };
  }
  if (previous.kind === 'tool_call_args_delta' && next.kind === 'tool_call_args_delta' && previous.name === next.name) {
    return { ...previous, delta: previous.delta + next.delta, total_bytes: next.total_bytes };
  }
  return null;
}

export class StreamEventBatcher {
  private queue: Coalescable[] = [];
  private frame: number | null = null;
  private lastDelivery = Number.NEGATIVE_INFINITY;
  private disposed = false;

  constructor(
    private readonly deliver: (event: ChatStreamEvent) => void,
    private readonly clock: FrameClock = browserFrameClock(),
  ) {}

  push(event: ChatStreamEvent): void {
    if (this.disposed) return;
    if (!isCoalescable(event)) {
      this.flush();
      this.deliver(event);
      return;
    }
    const last = this.queue.length - 1;
    const joined = last >= 0 ? merged(this.queue[last], event) : null;
    if (joined) this.queue[last] = joined;
    else this.queue.push({ ...event });
    // Frames do not run on a hidden page, so waiting for one would hold the
    // text back until the user looks again.
    if (this.clock.hidden()) this.flush();
    else this.requestFrame();
  }

  flush(): void {
    if (this.frame !== null) {
      this.clock.cancelFrame(this.frame);
      this.frame = null;
    }
    const events = this.queue;
    this.queue = [];
    for (const event of events) this.deliver(event);
  }

  // For the view's visibilitychange listener.
  visibilityChanged(): void {
    if (this.clock.hidden()) this.flush();
  }

  dispose(): void {
    this.disposed = true;
    if (this.frame !== null) this.clock.cancelFrame(this.frame);
    this.frame = null;
    this.queue = [];
  }

  private requestFrame(): void {
    if (this.frame !== null) return;
    this.frame = this.clock.requestFrame((time) => this.onFrame(time));
  }

  private onFrame(time: number): void {
    this.frame = null;
    if (time - this.lastDelivery < kMinDeliveryGapMs) {
      this.requestFrame();
      return;
    }
    this.lastDelivery = time;
    this.flush();
  }
}
