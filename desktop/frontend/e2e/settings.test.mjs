// WebKit checks of the settings page: a response layout the program refuses,
// saving empty indexing formats, and a confirmation whose action fails while
// Escape is pressed during it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kPage = '?window=main&tab=settings';

const kRuntime = {
  has_api_key: true,
  base_url: null,
  llm_model: null,
  reasoning_effort: null,
  image_model: null,
  embedding_model: null,
  embedding_dim: null,
  extra_extensions: 'md',
  spotlight_hotkey: 'CommandOrControl+Shift+Space',
  document_runtime: { available: true, source: 'bundled', soffice: '/usr/bin/soffice', pdftoppm: '/usr/bin/pdftoppm', fontconfig: '/etc/fonts' },
};

const kShortcuts = {
  spotlight_hotkey: 'CommandOrControl+Shift+Space',
  default_spotlight_hotkey: 'CommandOrControl+Shift+Space',
  screenshot_hotkey: 'CommandOrControl+Shift+S',
  default_screenshot_hotkey: 'CommandOrControl+Shift+S',
  spotlight_active: true,
  screenshot_active: true,
};

const kMemory = {
  memory_stats: { prefs_count: 0, episodes_count: 0, conversations_count: 3, graph_nodes: 0, graph_edges: 0, graph_files: 0 },
  memory_learning_stats: { enabled: true, observations: 0, evidence: 0, pending: 0, failed: 0 },
  memory_list_prefs: [],
  memory_list_episodes: [],
  memory_list_knowledge: [],
  knowledge_graph: { nodes: [], edges: [], total_nodes: 0, total_edges: 0, truncated: false, focus_found: true },
};

function answers(overrides = {}) {
  return {
    account_status: {
      configured: true,
      backend_url: 'https://accounts.test/v1',
      authenticated: true,
      user: { id: 'u-1', email: 'ada@example.com', email_verified: true },
      balance: null,
    },
    list_workspaces: [],
    get_runtime_status: kRuntime,
    chat_layout_get: 'simple',
    chat_layout_set: null,
    apply_runtime_config: null,
    get_shortcut_settings: kShortcuts,
    ...kMemory,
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

async function openSettings(overrides) {
  await browser.open(kPage, { answers: answers(overrides), storage: { 'tarvo.locale': 'en', 'tarvo.theme': 'light' } });
  await browser.waitFor('.settings-panel .settings-card-title', { text: 'Tarvo account' });
}

async function checkedLayout() {
  return browser.script(
    `const checked = document.querySelector('input[name="settings-layout"]:checked'); return checked ? checked.value : null;`,
  );
}

async function pressEscape() {
  await browser.driver.actions().sendKeys(Key.ESCAPE).perform();
}

test('a refused response layout keeps the previous choice and shows the failure', async () => {
  await openSettings({ chat_layout_set: { reject: 'Unknown response layout' } });
  await browser.waitUntil(`return document.querySelector('input[name="settings-layout"][value="simple"]')?.checked;`, {
    message: 'the stored layout "simple" was never shown',
  });

  await browser.click('.settings-choice', { text: 'Automatic' });
  assert.deepEqual(await browser.waitForCall('chat_layout_set'), { layout: 'auto' });
  const alert = await browser.waitFor('.settings-error[role="alert"]', { text: 'Unknown response layout' });
  assert.equal(await browser.text(alert), 'Unknown response layout');
  assert.equal(await checkedLayout(), 'simple');

  await browser.answer('chat_layout_set', null);
  await browser.click('.settings-choice', { text: 'Automatic' });
  await browser.waitForCall('chat_layout_set', { count: 2 });
  await browser.waitUntil(`return document.querySelector('input[name="settings-layout"][value="auto"]')?.checked;`, {
    message: 'the accepted layout was never selected',
  });
  await browser.waitForGone('.settings-error[role="alert"]');
  assert.deepEqual(await browser.pageErrors(), []);
});

test('saving an empty formats field sends the empty text and confirms it', async () => {
  await openSettings();
  const disclosure = await browser.waitFor('.settings-advanced > summary', { text: 'Advanced indexing' });
  assert.deepEqual([await disclosure.getAttribute('role'), await disclosure.getAttribute('aria-expanded')], ['button', 'false']);
  await disclosure.click();
  const field = await browser.waitFor('#settings-extra-ext');
  await browser.waitUntil(`return document.querySelector('.settings-advanced > summary').getAttribute('aria-expanded') === 'true';`, {
    message: 'the opened disclosure does not say so',
  });
  await browser.waitUntil(`return document.querySelector('#settings-extra-ext').value === 'md';`, {
    message: 'the stored formats never reached the field',
  });
  await field.click();
  await field.sendKeys(Key.END, Key.BACK_SPACE, Key.BACK_SPACE);
  assert.equal(await browser.script(`return document.querySelector('#settings-extra-ext').value;`), '');

  await browser.click('.settings-advanced button', { text: 'Save' });
  assert.deepEqual(await browser.waitForCall('apply_runtime_config'), { cfg: { extra_extensions: '' } });
  await browser.waitFor('.settings-notice', { text: 'Indexing settings saved. Changes apply on the next scan.' });
  assert.deepEqual(await browser.pageErrors(), []);
  await browser.script(`document.querySelector('.settings-notice').scrollIntoView({ block: 'end' });`);
  await browser.screenshot('settings-general');
});

test('a confirmation whose action fails stays open with the error, and Escape waits for the action', async () => {
  await openSettings({ memory_clear_scope: { hold: true } });
  await browser.click('.settings-tab', { text: 'Memory' });
  await browser.click('.settings-tab-panel button[aria-expanded="false"]', { text: 'Data removal options' });
  const row = await browser.waitFor('.settings-field-row', { text: 'Clear chat history' });
  const clear = await row.findElement(By.css('button'));
  await browser.waitUntil(`return [...document.querySelectorAll('.settings-field-row')]
      .some((r) => r.textContent.includes('Clear chat history') && !r.querySelector('button').disabled);`, {
    message: 'the clear button of the chats never became enabled',
  });
  await clear.click();
  const dialog = await browser.waitFor('.settings-surface[role="alertdialog"]');

  await browser.click('.settings-dialog-actions button', { text: 'Confirm' });
  assert.deepEqual(await browser.waitForCall('memory_clear_scope'), { scope: 'conversations' });
  await browser.waitFor('.settings-dialog-actions button', { text: 'Working…' });
  await pressEscape();
  await browser.release('memory_clear_scope', 'memory store is locked', { reject: true });

  await browser.waitFor('.settings-dialog-error', { text: 'memory store is locked' });
  assert.equal(await dialog.isDisplayed(), true);
  await browser.waitFor('.settings-dialog-actions button', { text: 'Confirm' });

  await pressEscape();
  await browser.waitForGone('.settings-surface[role="alertdialog"]');
  await browser.waitUntil(
    `return document.activeElement && document.activeElement.closest('.settings-field-row')?.textContent.includes('Clear chat history');`,
    { message: 'focus did not return to the button that asked' },
  );
  assert.equal((await browser.calls('memory_clear_scope')).length, 1);
});
