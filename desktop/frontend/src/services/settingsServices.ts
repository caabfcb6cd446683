// The settings page's command wrappers: the response layout and the indexing
// configuration. A dev preview keeps nothing: it reads the automatic layout
// and accepts every change.

import { invoke } from './bridge';

export type ChatLayout = 'auto' | 'simple';

// Only the indexing formats may be changed from the page; the model fields
// of the same command belong to the administrator.
export interface RuntimeConfigChange {
  extra_extensions: string;
}

export interface SettingsServices {
  chatLayoutGet(): Promise<ChatLayout>;
  chatLayoutSet(layout: ChatLayout): Promise<void>;
  applyRuntimeConfig(cfg: RuntimeConfigChange): Promise<void>;
}

export function settingsServices(desktopShell: boolean): SettingsServices {
  return {
    chatLayoutGet: () => (desktopShell ? invoke<ChatLayout>('chat_layout_get') : Promise.resolve('auto')),
    chatLayoutSet: (layout) => (desktopShell ? invoke<void>('chat_layout_set', { layout }) : Promise.resolve()),
    applyRuntimeConfig: (cfg) =>
      desktopShell ? invoke<void>('apply_runtime_config', { cfg: { ...cfg } }) : Promise.resolve(),
  };
}
