// The widget-state command wrappers of the services object: reading and
// patching the stored control values of a `render_ui` widget. A dev preview
// stores nothing, so both fail there through the invoke wrapper.
import { invoke } from './bridge';

export type WidgetStateRecord = Record<string, unknown>;

export interface WidgetServices {
  chatUIGet(conversationId: number, widgetId: string): Promise<WidgetStateRecord>;
  // Sends the changed keys only; the answer is the merged stored state.
  chatUIPatch(conversationId: number, widgetId: string, patch: WidgetStateRecord): Promise<WidgetStateRecord>;
}

export function widgetServices(_desktopShell: boolean): WidgetServices {
  return {
    chatUIGet: (conversationId, widgetId) => invoke<WidgetStateRecord>('chat_ui_get', { conversationId, widgetId }),
    chatUIPatch: (conversationId, widgetId, patch) =>
      invoke<WidgetStateRecord>('chat_ui_patch', { conversationId, widgetId, patch }),
  };
}
