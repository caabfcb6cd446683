// WebKit checks of the shortcut rows on the settings page and of the
// "Keyboard shortcuts" dialog: a native recording shown in this platform's
// key names and saved after confirmation, a pointer press that stops a
// recording, and a refused registration.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kSettings = {
  spotlight_hotkey: 'CommandOrControl+Shift+Space',
  screenshot_hotkey: 'CommandOrControl+Shift+S',
  default_spotlight_hotkey: 'CommandOrControl+Shift+Space',
  default_screenshot_hotkey: 'CommandOrControl+Shift+S',
  spotlight_active: true,
  screenshot_active: true,
};
const kSpotlightButton = 'button.shortcut-value[aria-label="Show Spotlight: Change shortcut"]';
const kSaveFailed =
  'This shortcut could not be registered. It may be occupied or reserved by the system. Choose another combination; the current status is shown below.';

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

const kAnswers = {
  list_workspaces: [],
  account_status: { configured: true, authenticated: false, user: null, balance: null },
  get_runtime_status: { has_api_key: false, extra_extensions: null },
  chat_layout_get: 'auto',
  chat_list_conversations_page: { items: [], next_cursor: null },
  ask_recommendations: [],
  get_shortcut_settings: kSettings,
  capture_shortcut: { hold: true },
  cancel_shortcut_capture: null,
};

async function openSettings(answers = {}) {
  await browser.open('?tab=settings', { answers: { ...kAnswers, ...answers }, storage: { 'tarvo.locale': 'en' } });
  await browser.waitFor(kSpotlightButton, { text: 'Ctrl+Shift+Space' });
}

// Starts a recording of the spotlight shortcut and lets the desktop announce
// it is listening; returns the recording's id.
async function startRecording(root = '') {
  await browser.click(`${root} ${kSpotlightButton}`.trim());
  const { captureId } = await browser.waitForCall('capture_shortcut');
  assert.match(captureId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  await browser.emit('tarvo://shortcut-capture-ready', { captureId });
  await browser.waitFor(kSpotlightButton, { text: 'Press your shortcut…' });
  return captureId;
}

async function recordCandidate(hotkey, root = '') {
  await startRecording(root);
  await browser.release('capture_shortcut', { hotkey, reason: 'captured' });
  await browser.waitFor('.shortcut-picker', { text: 'Ctrl+Shift+K' });
}

test('a recorded combination is shown in Linux key names and saved only after confirmation', async () => {
  await openSettings({ set_shortcut: 'CommandOrControl+Shift+K' });
  await recordCandidate('CommandOrControl+Shift+K');
  await browser.click('.shortcut-save');
  await browser.waitFor('.shortcut-note', { text: 'Use Ctrl+Shift+K for Show Spotlight?' });
  assert.deepEqual(await browser.calls('set_shortcut'), []);

  const readsBefore = (await browser.calls('get_shortcut_settings')).length;
  await browser.click('.shortcut-confirm-use', { text: 'Confirm and use' });
  assert.deepEqual(await browser.waitForCall('set_shortcut'), {
    target: 'spotlight',
    hotkey: 'CommandOrControl+Shift+K',
    overrideConfirmed: true,
  });
  await browser.waitForGone('.shortcut-editor');
  // The rows are read again after the save.
  await browser.waitForCall('get_shortcut_settings', { count: readsBefore + 1 });
});

test('a pointer press while the desktop records cancels that recording', async () => {
  await openSettings();
  const captureId = await startRecording();
  await browser.click('.shortcut-hint');
  assert.deepEqual(await browser.waitForCall('cancel_shortcut_capture'), { captureId });
  await browser.waitFor(kSpotlightButton, { text: 'Ctrl+Shift+Space' });
  await browser.waitForGone('.shortcut-stop');
  await browser.waitFor('.shortcut-editor-footer .shortcut-save');
});

test('a refused registration shows the generic message with the status read again', async () => {
  await openSettings({ set_shortcut: { reject: 'Unsupported shortcut key or combination' } });
  await recordCandidate('CommandOrControl+Shift+K');
  await browser.answer('get_shortcut_settings', { ...kSettings, spotlight_active: false });
  await browser.click('.shortcut-save');
  await browser.click('.shortcut-confirm-use');
  await browser.waitFor('.shortcut-alert[role="alert"]', { text: kSaveFailed });
  await browser.waitFor('.shortcut-error', { text: 'Shortcut unavailable. Choose another combination.' });
  await browser.waitFor('.shortcut-picker', { text: 'Ctrl+Shift+K' });
});

test('the spotlight menu opens the "Keyboard shortcuts" dialog, which Escape closes', async () => {
  await browser.open('?window=spotlight', {
    answers: { ...kAnswers, spotlight_history_page: { items: [], next_cursor: null } },
    storage: { 'tarvo.locale': 'en', 'tarvo.welcome.v1': 'complete' },
    windowLabel: 'spotlight',
  });
  await browser.click('button[aria-label="Settings"]');
  await browser.click('.spot-settings-menu .spot-popover-row', { text: 'Keyboard shortcuts' });
  const dialog = '.settings-detail-dialog[role="dialog"]';
  await browser.waitFor(`${dialog} .shortcuts-dialog-title`, { text: 'Keyboard shortcuts' });
  await browser.waitFor(`${dialog} .shortcuts-dialog-description`, { text: 'Quick access to Spotlight and screenshots.' });
  await recordCandidate('CommandOrControl+Shift+K', dialog);
  await browser.screenshot('shortcut-dialog');

  await browser.driver.actions().sendKeys(Key.ESCAPE).perform();
  await browser.waitForGone(dialog);
});
