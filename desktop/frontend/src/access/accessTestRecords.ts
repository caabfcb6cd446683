// Small records of the access commands shared by the access tests.
import type { BrowserEntry, BrowserStatus, DesktopPermissionStatus, PermissionValue } from '../services/accessServices';

export function permissionStatus(
  platform: string,
  screenshot: PermissionValue,
  screen: PermissionValue,
  input: PermissionValue,
  ready = true,
): DesktopPermissionStatus {
  return {
    screenshot,
    computer_use: { platform, screen_recording: screen, accessibility: input, executor: 'service', ready },
    service_error: null,
  };
}

export function browserStatus(overrides: Partial<BrowserStatus> = {}): BrowserStatus {
  return {
    chrome_installed: true,
    edge_installed: false,
    chrome_extension_connected: false,
    any_extension_connected: false,
    native_host_installed: true,
    native_host_auto_setup_available: false,
    automatic_install_available: false,
    extension_id: 'hkmadpjgnpfkcoelbiiomjfnnaclgmdo',
    extension_path: '/opt/tarvo/extension',
    protocol_version: '2.0',
    connected_instances: [],
    ...overrides,
  };
}

// The Chrome entry of a machine that has Chromium.
export function chromium(overrides: Partial<BrowserEntry> = {}): BrowserEntry {
  return {
    id: 'chrome',
    name: 'Chromium',
    program: '/usr/bin/chromium',
    installed: true,
    extension_state: 'not_installed',
    extension_version: null,
    connected: false,
    connection_diagnostic: null,
    ...overrides,
  };
}
