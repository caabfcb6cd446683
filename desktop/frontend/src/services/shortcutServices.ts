// The global-shortcut command wrappers and events of the services object:
// reading and saving the two shortcuts, and the native recording of a new
// combination. A dev preview registers nothing and cannot record.
import { invoke, shellBridge } from './bridge';
import { followShellEvent, type Ending } from './subscription';

export const kShortcutCaptureReadyEvent = 'tarvo://shortcut-capture-ready';
export const kShortcutsChangedEvent = 'tarvo://shortcuts-changed';

export const kRegistrationNeedsAppText = 'Shortcut registration requires the desktop app.';
export const kRecordingNeedsAppText = 'Native recording requires the desktop app.';

export type ShortcutTarget = 'spotlight' | 'screenshot';

export interface ShortcutSettingsRecord {
  spotlight_hotkey: string;
  screenshot_hotkey: string;
  default_spotlight_hotkey: string;
  default_screenshot_hotkey: string;
  spotlight_active?: boolean;
  screenshot_active?: boolean;
}

export type CaptureReason = 'captured' | 'cancelled' | 'focus_lost' | 'timeout' | 'unsupported_key' | 'unavailable';

export interface CaptureResult {
  hotkey: string | null;
  reason: CaptureReason | string;
  message?: string;
}

export interface ShortcutServices {
  getShortcutSettings(): Promise<ShortcutSettingsRecord>;
  // Answers the combination now in force for the target.
  setShortcut(target: ShortcutTarget, hotkey: string, overrideConfirmed?: boolean): Promise<string>;
  // Answers only once the recording has ended.
  captureShortcut(captureId: string): Promise<CaptureResult>;
  cancelShortcutCapture(captureId: string): Promise<void>;
  onShortcutCaptureReady(handler: (payload: unknown) => void): Ending;
  onShortcutSettingsChanged(handler: () => void): Ending;
}

function previewSettings(): ShortcutSettingsRecord {
  return {
    spotlight_hotkey: 'Control+Shift+Space',
    default_spotlight_hotkey: 'Control+Shift+Space',
    screenshot_hotkey: 'Control+Shift+S',
    default_screenshot_hotkey: 'Control+Shift+S',
    screenshot_active: false,
  };
}

export function shortcutServices(desktopShell: boolean): ShortcutServices {
  return {
    getShortcutSettings: () =>
      desktopShell ? invoke<ShortcutSettingsRecord>('get_shortcut_settings') : Promise.resolve(previewSettings()),
    setShortcut: (target, hotkey, overrideConfirmed = false) =>
      desktopShell
        ? invoke<string>('set_shortcut', { target, hotkey, overrideConfirmed })
        : Promise.reject(new Error(kRegistrationNeedsAppText)),
    captureShortcut: (captureId) =>
      desktopShell
        ? invoke<CaptureResult>('capture_shortcut', { captureId })
        : Promise.reject(new Error(kRecordingNeedsAppText)),
    cancelShortcutCapture: (captureId) =>
      desktopShell ? invoke<void>('cancel_shortcut_capture', { captureId }) : Promise.resolve(),
    onShortcutCaptureReady: (handler) => {
      if (!desktopShell) throw new Error(kRecordingNeedsAppText);
      return followShellEvent<unknown>(kShortcutCaptureReadyEvent, ({ payload }) => handler(payload), {
        target: shellBridge()?.windowLabel,
      });
    },
    onShortcutSettingsChanged: (handler) => followShellEvent(kShortcutsChangedEvent, () => handler()),
  };
}
