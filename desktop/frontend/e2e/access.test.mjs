// WebKit checks of the access set-up: the Connections tab pausing the
// computer history for an hour, its browser card's final states, and the
// main window's preference push that folds a theme change during a pending
// request into exactly one more.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kRuntime = {
  has_api_key: true,
  base_url: null,
  llm_model: null,
  reasoning_effort: null,
  image_model: null,
  embedding_model: null,
  embedding_dim: null,
  extra_extensions: null,
  spotlight_hotkey: 'CommandOrControl+Shift+Space',
  document_runtime: { available: true, source: 'bundled', soffice: '/usr/bin/soffice', pdftoppm: '/usr/bin/pdftoppm', fontconfig: '/etc/fonts' },
};

const kBrowserStatus = {
  chrome_installed: true,
  edge_installed: false,
  chrome_extension_connected: true,
  any_extension_connected: true,
  native_host_installed: true,
  native_host_auto_setup_available: true,
  automatic_install_available: false,
  extension_id: 'hkmadpjgnpfkcoelbiiomjfnnaclgmdo',
  extension_path: '/opt/tarvo/browser-extension',
  protocol_version: '2.0',
  preferred_browser: 'auto',
  connected_instances: [{ extension_version: '1.4.0', protocol_version: '2.0', browser_instance: 'chrome-default' }],
  browsers: [
    { id: 'chrome', name: 'Google Chrome', installed: true, extension_state: 'connected', extension_version: '1.4.0', connected: true, store_url: '', connection_diagnostic: null },
    { id: 'edge', name: 'Microsoft Edge', installed: false, extension_state: 'not_installed', extension_version: null, connected: false, store_url: '', connection_diagnostic: null },
  ],
};

const kPermissions = {
  screenshot: 'unknown',
  computer_use: { platform: 'linux', screen_recording: 'unknown', accessibility: 'unknown', executor: 'service', ready: true },
  service_error: null,
};

function history(overrides = {}) {
  return { enabled: true, paused: false, paused_until: null, directory: '/home/ada/.local/state/tarvo/history', segment_count: 4, ...overrides };
}

function answers(overrides = {}) {
  return {
    account_status: { configured: true, backend_url: 'https://accounts.test/v1', authenticated: true, user: { id: 'u-1', email: 'ada@example.com', email_verified: true }, balance: null },
    list_workspaces: [],
    get_runtime_status: kRuntime,
    chat_layout_get: 'auto',
    browser_status: kBrowserStatus,
    desktop_permissions_status: kPermissions,
    desktop_capture_check_status: { tested_for_build: true },
    computer_use_is_enabled: true,
    computer_history_status: history(),
    computer_history_pause: history({ paused: true, paused_until: '2026-01-01T01:00:00Z' }),
    browser_set_preferences: true,
    ...overrides,
  };
}

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

test('the Connections tab pauses the computer history for one hour and then offers to resume', async () => {
  await browser.open('?window=main&tab=settings', { answers: answers(), storage: { 'tarvo.locale': 'en', 'tarvo.theme': 'light' } });
  await browser.click('.settings-tab', { text: 'Connections' });
  await browser.waitFor('.connections-browser-card .settings-badge', { text: 'Connected' });
  await browser.click('.connections-history > summary', { text: 'Computer History' });
  await browser.click('.connections-pause');
  const args = await browser.waitForCall('computer_history_pause');
  assert.deepEqual(args, { minutes: 60 });
  await browser.waitFor('.connections-resume');
  await browser.waitFor('.connections-history-state', { text: 'Paused' });
  assert.equal(await browser.script(`return document.querySelector('.connections-pause') === null;`), true);
  await browser.screenshot('settings-connections');
});

// A build without the browser bridge: its card says so in the user's
// language, and the developer's text reaches no view.
test('the browser card says "not available in this version" in Chinese and nothing else shows it', async () => {
  await browser.open('?window=main&tab=settings', {
    answers: answers({ browser_status: { reject: 'browser integration is not available yet' } }),
    storage: { 'tarvo.locale': 'zh', 'tarvo.theme': 'light' },
  });
  await browser.click('.settings-tab', { text: '连接' });
  await browser.waitFor('.connections-browser-card .connections-notice', { text: '此版本暂不可用' });
  await browser.waitFor('.connections-cua-card');
  const page = await browser.text('body');
  assert.doesNotMatch(page, /not available yet/);
  assert.equal((page.match(/此版本暂不可用/g) ?? []).length, 1);
});

function chromiumStatus(entry) {
  return {
    ...kBrowserStatus,
    chrome_extension_connected: false,
    any_extension_connected: false,
    connected_instances: [],
    browsers: [
      { id: 'chrome', name: 'Chromium', program: '/usr/bin/chromium', installed: true, extension_version: null, connected: false, store_url: '', connection_diagnostic: null, ...entry },
      kBrowserStatus.browsers[1],
    ],
  };
}

// Each machine's browser card ends in what the user can do next: load the
// extension into the Chromium found, wait for a browser to connect, or get
// a browser; none stays in a loading state.
test('the browser card reaches its final state with Chromium installed and with no browser', async () => {
  const cases = [
    { status: chromiumStatus({ extension_state: 'not_installed' }), shows: 'Extension not installed — Load it from /opt/tarvo/browser-extension', button: 'Open extensions page and copy folder' },
    { status: chromiumStatus({ extension_state: 'enabled' }), shows: 'Installed, not connected', button: 'Install / connect' },
    {
      status: { ...chromiumStatus({ installed: false, program: null, extension_state: 'not_installed' }), chrome_installed: false },
      shows: 'Browser not installed',
      button: 'Get browser',
    },
  ];
  for (const each of cases) {
    await browser.open('?window=main&tab=settings', { answers: answers({ browser_status: each.status }), storage: { 'tarvo.locale': 'en', 'tarvo.theme': 'light' } });
    await browser.click('.settings-tab', { text: 'Connections' });
    await browser.waitFor('.connections-browser-card .browser-installation[data-browser="chrome"]', { text: each.shows });
    await browser.waitFor('.connections-browser-card .browser-installation[data-browser="chrome"] button', { text: each.button });
    await browser.waitFor('.connections-browser-card .settings-badge', { text: 'Not connected' });
    const card = await browser.text('.connections-browser-card');
    assert.doesNotMatch(card, /Loading…|Checking the browsers on this computer and their extensions…/);
  }
  await browser.screenshot('settings-browser-chromium');
});

test('a browser status that never answers leaves the Computer Use card to reach its own state', async () => {
  await browser.open('?window=main&tab=settings', { answers: answers({ browser_status: { hold: true } }), storage: { 'tarvo.locale': 'en', 'tarvo.theme': 'light' } });
  await browser.click('.settings-tab', { text: 'Connections' });
  await browser.waitFor('.connections-history > summary', { text: 'Computer History' });
  await browser.waitFor('.connections-browser-card', { text: 'Checking the browsers on this computer and their extensions…' });
  await browser.release('browser_status', chromiumStatus({ extension_state: 'not_installed' }));
  await browser.waitFor('.connections-browser-card .browser-installation', { text: 'Extension not installed — Load it from' });
});

test('a theme change during a pending preference push makes exactly one more request', async () => {
  await browser.open('?window=main', {
    answers: answers({ browser_set_preferences: { hold: true } }),
    storage: { 'tarvo.locale': 'en', 'tarvo.theme': 'light' },
  });
  const first = await browser.waitForCall('browser_set_preferences');
  assert.equal(first.theme, 'light');
  assert.equal(first.locale, 'en');
  await browser.script(`
    document.documentElement.setAttribute('data-theme', 'dark');
    document.documentElement.setAttribute('lang', 'zh-Hans');
  `);
  assert.equal((await browser.calls('browser_set_preferences')).length, 1);
  await browser.release('browser_set_preferences', true);
  const second = await browser.waitForCall('browser_set_preferences', { count: 2 });
  assert.equal(second.theme, 'dark');
  assert.equal(second.locale, 'zh');
  await browser.release('browser_set_preferences', true);
  assert.equal((await browser.calls('browser_set_preferences')).length, 2);
});
