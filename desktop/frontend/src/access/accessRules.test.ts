import { describe, expect, it } from 'vitest';
import { browserEntries, browserReady, nextSetupStep, systemAccessReady } from './accessRules';
import { browserStatus, permissionStatus } from './accessTestRecords';

describe('next set-up step', () => {
  it.each([
    ['linux', 'unknown', 'unknown', 'unknown', false, 'capture_test'],
    ['linux', 'unknown', 'unknown', 'unknown', true, null],
    ['linux', 'denied', 'unknown', 'unknown', true, 'screenshot'],
    ['macos', 'unknown', 'granted', 'granted', true, 'screenshot'],
    ['macos', 'granted', 'unknown', 'granted', true, 'desktop_screen'],
    ['macos', 'granted', 'granted', 'granted', false, 'capture_test'],
    ['macos', 'granted', 'granted', 'denied', true, 'accessibility'],
    ['none', 'granted', 'granted', 'unknown', true, 'accessibility'],
  ] as const)('%s screenshot %s, screen %s, input %s, checked %s → %s', (platform, shot, screen, input, checked, step) => {
    expect(nextSetupStep(permissionStatus(platform, shot, screen, input), checked)).toBe(step);
  });

  it.each([
    [permissionStatus('linux', 'unknown', 'unknown', 'unknown', true), true],
    [permissionStatus('linux', 'unknown', 'unknown', 'unknown', false), false],
    [permissionStatus('macos', 'unknown', 'granted', 'granted', true), false],
    [{ screenshot: 'granted', computer_use: null, service_error: 'service down' } as const, false],
  ])('system access ready (%#)', (status, ready) => {
    expect(systemAccessReady(status)).toBe(ready);
  });
});

describe('browser readiness', () => {
  it.each([
    ['no browser installed', browserStatus({ chrome_installed: false, edge_installed: false }), true],
    ['the first connection field decides', browserStatus({ chrome_extension_connected: true }), false],
    ['older status without the first field', browserStatus({ any_extension_connected: undefined, chrome_extension_connected: true }), true],
    ['connected without a native host', browserStatus({ any_extension_connected: true, native_host_installed: false }), false],
    ['connected with the host', browserStatus({ any_extension_connected: true }), true],
  ])('%s', (_name, status, ready) => {
    expect(browserReady(status)).toBe(ready);
  });

  it('is not ready before any status is known', () => {
    expect(browserReady(null)).toBe(false);
  });

  it('rebuilds both browsers from the flat fields when no list is sent', () => {
    const entries = browserEntries(browserStatus({ chrome_extension_connected: true, edge_installed: undefined }));
    expect(entries.map((entry) => [entry.name, entry.installed, entry.extension_state, entry.connected])).toEqual([
      ['Google Chrome', true, 'connected', true],
      ['Microsoft Edge', false, 'unknown', false],
    ]);
  });
});
