// What the access views conclude from the desktop program's browser and
// permission records: which browsers to list, what is ready, and which
// set-up step comes next.
import type {
  BrowserEntry,
  BrowserStatus,
  DesktopPermissionStatus,
  PermissionValue,
} from '../services/accessServices';

export type SetupStep = 'screenshot' | 'desktop_screen' | 'capture_test' | 'accessibility';

// Platforms whose capture and input need no grant, so "unknown" is as good as granted.
const kGrantFreePlatforms: readonly string[] = ['windows', 'linux'];

export function grantFreePlatform(status: DesktopPermissionStatus | null | undefined): boolean {
  return kGrantFreePlatforms.includes(status?.computer_use?.platform ?? '');
}

function accessGranted(value: PermissionValue | undefined, grantFree: boolean): boolean {
  return value === 'granted' || (grantFree && value === 'unknown');
}

export function screenCaptureGranted(status: DesktopPermissionStatus): boolean {
  return accessGranted(status.screenshot, grantFreePlatform(status));
}

export function desktopScreenGranted(status: DesktopPermissionStatus): boolean {
  return accessGranted(status.computer_use?.screen_recording, grantFreePlatform(status));
}

export function inputGranted(status: DesktopPermissionStatus): boolean {
  return accessGranted(status.computer_use?.accessibility, grantFreePlatform(status));
}

export function systemAccessReady(status: DesktopPermissionStatus | null | undefined): boolean {
  if (!status || status.computer_use?.ready !== true) return false;
  return screenCaptureGranted(status);
}

export function nextSetupStep(status: DesktopPermissionStatus, captureChecked: boolean): SetupStep | null {
  if (!screenCaptureGranted(status)) return 'screenshot';
  if (!desktopScreenGranted(status)) return 'desktop_screen';
  if (!captureChecked) return 'capture_test';
  if (!inputGranted(status)) return 'accessibility';
  return null;
}

// The first field decides when the program sends it.
export function extensionConnected(status: BrowserStatus): boolean {
  return status.any_extension_connected ?? status.chrome_extension_connected;
}

export function anyBrowserInstalled(status: BrowserStatus): boolean {
  return status.chrome_installed || status.edge_installed === true;
}

export function browserReady(status: BrowserStatus | null | undefined): boolean {
  if (!status) return false;
  if (!anyBrowserInstalled(status)) return true;
  return extensionConnected(status) && status.native_host_installed;
}

// The names of the browsers found on this machine ("Chromium" where it
// stands in for Chrome), none before the first status.
export function foundBrowserNames(status: BrowserStatus | null | undefined): string[] {
  return status ? browserEntries(status).filter((entry) => entry.installed).map((entry) => entry.name) : [];
}

// Older programs send no per-browser list; it is rebuilt from the flat fields.
export function browserEntries(status: BrowserStatus): BrowserEntry[] {
  if (status.browsers) return status.browsers;
  return [
    {
      id: 'chrome',
      name: 'Google Chrome',
      installed: status.chrome_installed,
      extension_state: status.chrome_extension_connected ? 'connected' : 'unknown',
      extension_version: null,
      connected: status.chrome_extension_connected,
    },
    {
      id: 'edge',
      name: 'Microsoft Edge',
      installed: status.edge_installed === true,
      extension_state: 'unknown',
      extension_version: null,
      connected: false,
    },
  ];
}
