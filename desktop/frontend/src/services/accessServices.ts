// The wrappers of the browser-extension, computer-use and computer-history
// commands with the records they answer, each with its dev preview answer.
import { invoke } from './bridge';

export type BrowserId = 'chrome' | 'edge';
export type PreferredBrowser = 'auto' | BrowserId;
export type ExtensionState = 'connected' | 'enabled' | 'disabled' | 'installed' | 'not_installed' | 'unknown';
export type PermissionValue = 'granted' | 'denied' | 'unknown';
export type PermissionKind = 'screenshot' | 'desktop_screen' | 'accessibility';
export type HistoryScope = 'hour' | 'day' | 'all';

export interface BrowserEntry {
  id: BrowserId;
  name: string;
  installed: boolean;
  extension_state: ExtensionState;
  extension_version: string | null;
  connected: boolean;
  store_url?: string;
  connection_diagnostic?: string | null;
  // The browser's program as found on this machine (Chromium stands in
  // for Chrome), when it is installed.
  program?: string | null;
  // How the extension reaches this browser: linked for every user, a
  // record the browser installs from, or a folder the user loads.
  extension_install?: { form: 'linked' | 'record' | 'load_folder'; path: string; folder: string } | null;
}

export interface ConnectedInstance {
  extension_version: string;
  protocol_version: string;
  browser_instance: string;
}

export interface BrowserStatus {
  chrome_installed: boolean;
  edge_installed?: boolean;
  edge_store_available?: boolean;
  chrome_extension_connected: boolean;
  any_extension_connected?: boolean;
  native_host_installed: boolean;
  native_host_auto_setup_available: boolean;
  automatic_install_available: boolean;
  extension_id: string;
  extension_path: string;
  protocol_version: string;
  preferred_browser?: PreferredBrowser;
  connected_instances: ConnectedInstance[];
  browsers?: BrowserEntry[];
}

export interface ComputerUsePermissions {
  platform: string;
  screen_recording: PermissionValue;
  accessibility: PermissionValue;
  executor: string;
  ready: boolean;
}

export interface DesktopPermissionStatus {
  screenshot: PermissionValue;
  computer_use: ComputerUsePermissions | null;
  service_error: string | null;
}

export interface CaptureCheckStatus {
  tested_for_build: boolean;
}

export interface ComputerHistoryStatus {
  enabled: boolean;
  paused: boolean;
  paused_until: string | null;
  directory: string;
  segment_count: number;
}

export interface BrowserPreferences {
  locale: 'en' | 'zh';
  theme: 'light' | 'dark';
  palette: Record<string, string>;
}

export interface AccessServices {
  browserStatus(): Promise<BrowserStatus>;
  browserInstallNativeHost(): Promise<BrowserStatus>;
  browserOpenExtensionSetup(browser?: BrowserId): Promise<BrowserStatus>;
  browserSetDefault(browser: PreferredBrowser): Promise<BrowserStatus>;
  syncBrowserPreferences(preferences: BrowserPreferences): Promise<boolean>;
  computerUseIsEnabled(): Promise<boolean>;
  computerUseSetEnabled(enabled: boolean): Promise<void>;
  computerUseClearAppApprovals(): Promise<number>;
  desktopPermissionsStatus(): Promise<DesktopPermissionStatus>;
  desktopCaptureCheckStatus(): Promise<CaptureCheckStatus>;
  desktopVerifyCapture(): Promise<void>;
  desktopRequestPermission(kind: PermissionKind): Promise<DesktopPermissionStatus>;
  computerHistoryStatus(): Promise<ComputerHistoryStatus>;
  computerHistorySetEnabled(enabled: boolean): Promise<ComputerHistoryStatus>;
  computerHistoryPause(minutes: number): Promise<ComputerHistoryStatus>;
  computerHistoryResume(): Promise<ComputerHistoryStatus>;
  computerHistoryClear(scope: HistoryScope): Promise<ComputerHistoryStatus>;
}

// The published identifier of the Tarvo browser extension.
export const kTarvoExtensionId = 'hkmadpjgnpfkcoelbiiomjfnnaclgmdo';

export function previewBrowserStatus(): BrowserStatus {
  return {
    chrome_installed: false,
    chrome_extension_connected: false,
    native_host_installed: false,
    native_host_auto_setup_available: false,
    automatic_install_available: false,
    extension_id: kTarvoExtensionId,
    extension_path: '',
    protocol_version: '2.0',
    connected_instances: [],
  };
}

export function previewPermissionStatus(): DesktopPermissionStatus {
  return {
    screenshot: 'unknown',
    computer_use: {
      accessibility: 'unknown',
      screen_recording: 'unknown',
      platform: 'none',
      executor: 'current_process',
      ready: false,
    },
    service_error: null,
  };
}

export function previewHistoryStatus(): ComputerHistoryStatus {
  return { enabled: false, paused: false, paused_until: null, directory: '', segment_count: 0 };
}

export function accessServices(desktopShell: boolean): AccessServices {
  function ask<T>(command: string, preview: () => T, args?: Record<string, unknown>): Promise<T> {
    return desktopShell ? invoke<T>(command, args) : Promise.resolve(preview());
  }
  return {
    browserStatus: () => ask('browser_status', previewBrowserStatus),
    browserInstallNativeHost: () =>
      ask('browser_install_native_host', () => ({ ...previewBrowserStatus(), native_host_installed: true })),
    browserOpenExtensionSetup: (browser = 'chrome') =>
      ask('browser_open_extension_setup', previewBrowserStatus, { browser }),
    browserSetDefault: (browser) =>
      ask('browser_set_default', () => ({ ...previewBrowserStatus(), preferred_browser: browser }), { browser }),
    syncBrowserPreferences: (preferences) =>
      ask('browser_set_preferences', () => false, { ...preferences }),
    computerUseIsEnabled: () => ask('computer_use_is_enabled', () => false),
    computerUseSetEnabled: (enabled) => ask<void>('computer_use_set_enabled', () => undefined, { enabled }),
    computerUseClearAppApprovals: () => ask('computer_use_clear_app_approvals', () => 0),
    desktopPermissionsStatus: () => ask('desktop_permissions_status', previewPermissionStatus),
    desktopCaptureCheckStatus: () => ask('desktop_capture_check_status', () => ({ tested_for_build: false })),
    // A preview has no screen to capture: it fails as the bridge does.
    desktopVerifyCapture: () => invoke<void>('desktop_verify_capture'),
    desktopRequestPermission: (kind) => ask('desktop_request_permission', previewPermissionStatus, { kind }),
    computerHistoryStatus: () => ask('computer_history_status', previewHistoryStatus),
    computerHistorySetEnabled: (enabled) =>
      ask('computer_history_set_enabled', () => ({ ...previewHistoryStatus(), enabled }), { enabled }),
    computerHistoryPause: (minutes) => ask('computer_history_pause', previewHistoryStatus, { minutes }),
    computerHistoryResume: () => ask('computer_history_resume', previewHistoryStatus),
    computerHistoryClear: (scope) => ask('computer_history_clear', previewHistoryStatus, { scope }),
  };
}
