// Starts and stops the desktop program's native recording of a key
// combination for one shortcut editor. Every recorder of the page shares one
// queue, so at most one `capture_shortcut` call is outstanding at a time.
import type { CaptureResult, ShortcutServices } from '../services/shortcutServices';
import type { Ending } from '../services/subscription';
import { failureText } from '../workspace/failureText';

export type RecordingState = 'idle' | 'preparing' | 'recording';

export type RecorderServices = Pick<
  ShortcutServices,
  'captureShortcut' | 'cancelShortcutCapture' | 'onShortcutCaptureReady'
>;

export interface RecorderHandlers {
  onState: (state: RecordingState) => void;
  onResult: (result: CaptureResult) => void;
}

interface Recording {
  id: string;
  end?: Ending;
}

let captureQueue: Promise<void> = Promise.resolve();

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// A random version-4 UUID, also where the page lacks `crypto.randomUUID`.
export function newCaptureId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const text = hex(bytes);
  return `${text.slice(0, 8)}-${text.slice(8, 12)}-${text.slice(12, 16)}-${text.slice(16, 20)}-${text.slice(20)}`;
}

function unavailable(failure: unknown): CaptureResult {
  return { hotkey: null, reason: 'unavailable', message: failureText(failure) };
}

export class ShortcutRecorder {
  private current: Recording | null = null;
  private closed = false;

  constructor(
    private readonly services: RecorderServices,
    private readonly handlers: RecorderHandlers,
    private readonly makeId: () => string = newCaptureId,
  ) {}

  get recordingId(): string | null {
    return this.current?.id ?? null;
  }

  start(): void {
    this.cancel();
    if (this.closed) return;
    const recording: Recording = { id: this.makeId() };
    this.current = recording;
    this.handlers.onState('preparing');
    const isCurrent = () => this.current === recording && !this.closed;
    try {
      recording.end = this.services.onShortcutCaptureReady((payload) => {
        const readyId = (payload as { captureId?: unknown } | null)?.captureId;
        if (isCurrent() && readyId === recording.id) this.handlers.onState('recording');
      });
    } catch (failure) {
      this.current = null;
      this.handlers.onResult(unavailable(failure));
      this.handlers.onState('idle');
      return;
    }
    const turn = captureQueue.then(async () => {
      if (!isCurrent()) return;
      let result: CaptureResult;
      try {
        result = await this.services.captureShortcut(recording.id);
      } catch (failure) {
        result = unavailable(failure);
      }
      if (isCurrent()) this.handlers.onResult(result);
    });
    const finish = () => {
      if (this.current !== recording) return;
      this.current = null;
      recording.end?.();
      if (!this.closed) this.handlers.onState('idle');
    };
    captureQueue = turn.then(finish, finish);
  }

  cancel(): void {
    const recording = this.current;
    if (!recording) return;
    this.current = null;
    recording.end?.();
    this.services.cancelShortcutCapture(recording.id).catch(() => {});
    if (!this.closed) this.handlers.onState('idle');
  }

  close(): void {
    this.cancel();
    this.closed = true;
  }
}
