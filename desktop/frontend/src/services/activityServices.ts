// The activity window's command wrappers and its two event subscriptions,
// with their dev preview answers: confirming and stopping succeed there, and
// the window commands fail through the invoke wrapper.
import { invoke } from './bridge';
import { followShellEvent, type Ending } from './subscription';

export const kCuaEvent = 'tarvo://cua';
export const kBrowserPipEvent = 'tarvo://browser-pip';

export type ConfirmPersistence = 'session' | 'always';

export interface ActivityServices {
  computerUseConfirm(approve: boolean, persist: ConfirmPersistence, requestId: number): Promise<void>;
  computerUseAbort(): Promise<void>;
  dismissActivityPanel(): Promise<void>;
  dragActivityPanel(): Promise<void>;
  onCuaEvent(handler: (payload: unknown) => void): Ending;
  onBrowserPipEvent(handler: (payload: unknown) => void): Ending;
}

export function activityServices(desktopShell: boolean): ActivityServices {
  return {
    computerUseConfirm: (approve, persist, requestId) =>
      desktopShell ? invoke<void>('computer_use_confirm', { approve, persist, requestId }) : Promise.resolve(),
    computerUseAbort: () => (desktopShell ? invoke<void>('computer_use_abort') : Promise.resolve()),
    dismissActivityPanel: () => invoke<void>('dismiss_activity_panel', {}),
    dragActivityPanel: () => invoke<void>('drag_activity_panel', {}),
    onCuaEvent: (handler) => followShellEvent<unknown>(kCuaEvent, ({ payload }) => handler(payload)),
    onBrowserPipEvent: (handler) => followShellEvent<unknown>(kBrowserPipEvent, ({ payload }) => handler(payload)),
  };
}
