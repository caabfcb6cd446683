// WebKit checks of the update notice and dialog: a pushed status beats the
// older answer of `update_status`, "Later" hides the notice for the page's
// life, and installing first saves pending widget edits and explains a busy
// refusal.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kConversation = 7;
const kIdle = { phase: 'idle', current_version: '1.0.0', version: null, notes: null, notes_i18n: {}, downloaded: 0, total: null, error: null, enabled: true };
const kAvailable = { ...kIdle, phase: 'available', version: '1.2.0', notes_i18n: { en: 'Faster answers.' } };
const kReady = { ...kAvailable, phase: 'ready' };

const kCalculator = {
  title: 'Loan cost',
  summary: 'What a loan costs.',
  blocks: [
    {
      type: 'calculator',
      title: 'Inputs',
      parameters: [{ id: 'principal', label: 'Principal', min: 0, max: 1000, step: 10, value: 500, unit: 'USD' }],
      outputs: [{ label: 'Total', expression: 'principal * 2', unit: 'USD' }],
    },
  ],
};

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

const kBaseAnswers = {
  list_workspaces: [],
  account_status: { configured: true, authenticated: false, user: null, balance: null },
  get_runtime_status: { has_api_key: false },
  chat_list_conversations_page: { items: [], next_cursor: null },
  ask_recommendations: [],
};

async function openMain(answers, query = '?window=main') {
  await browser.open(query, { answers: { ...kBaseAnswers, ...answers }, storage: { 'tarvo.locale': 'en' } });
}

// Lets the page finish the turns of its loop that are already due, so that
// an answer released just before has been handled.
function drainPage() {
  return browser.script('return new Promise((done) => setTimeout(() => setTimeout(() => done(true), 0), 0));');
}

test('a status event that arrives before the update_status answer wins', async () => {
  await openMain({ update_status: { hold: true } });
  await browser.emit('tarvo://update-status', kAvailable);
  await browser.waitFor('.tarvo-update-toast', { text: 'Tarvo 1.2.0' });
  await browser.release('update_status', kIdle);
  await drainPage();
  await browser.waitFor('.tarvo-update-toast', { text: 'An update is available' });

  await browser.click('.tarvo-update-toast .tarvo-update-view');
  await browser.waitFor('.tarvo-update-dialog .tarvo-update-description', { text: 'Tarvo 1.2.0 · Current version 1.0.0' });
  await browser.waitFor('.tarvo-update-notes', { text: 'Faster answers.' });
  await browser.waitFor('.tarvo-update-main', { text: 'Download update' });
  await browser.screenshot('update-dialog');
});

test('"Later" hides the notice until the page loads again, and the dialog still opens', async () => {
  await openMain({ update_status: kAvailable, update_check: kAvailable });
  await browser.click('.tarvo-update-toast button[aria-label="Later"]');
  await browser.waitForGone('.tarvo-update-toast');
  await browser.emit('tarvo://update-status', { ...kAvailable, version: '1.3.0' });
  await drainPage();
  assert.equal(await browser.script("return document.querySelector('.tarvo-update-toast') === null;"), true);

  await browser.script("window.dispatchEvent(new CustomEvent('tarvo-open-updates')); return true;");
  await browser.waitForCall('update_check');
  await browser.waitFor('.tarvo-update-dialog', { text: 'Tarvo 1.2.0' });

  await openMain({ update_status: kAvailable });
  await browser.waitFor('.tarvo-update-toast', { text: 'Tarvo 1.2.0' });
});

test('"Install and restart" saves pending widget edits first, and a busy refusal says to wait', async () => {
  const widgetCall = {
    name: 'render_ui',
    pending: false,
    result_summary: { ok: true, ui: { version: 1, id: 'ui-1', conversation_id: kConversation, spec: kCalculator } },
  };
  await browser.open('?window=main', {
    answers: {
      ...kBaseAnswers,
      get_runtime_status: { has_api_key: true },
      chat_list_conversations_page: {
        items: [{ id: kConversation, title: 'Loan', updated_at: Math.floor(Date.now() / 1000) }],
        next_cursor: null,
      },
      chat_get_messages_page: {
        items: [
          { id: 11, conversation_id: kConversation, role: 'user', content: 'Cost?', attachments: null, tool_calls: null, created_at: 100 },
          { id: 12, conversation_id: kConversation, role: 'assistant', content: 'Here.', attachments: null, tool_calls: JSON.stringify([widgetCall]), created_at: 104 },
        ],
        next_before: null,
      },
      chat_get_workspace: { workspace_id: null, workspace_name: null },
      ask_recommendations: [],
      chat_ui_get: {},
      chat_ui_patch: { hold: true },
      update_status: kReady,
      update_install: { reject: 'update_busy' },
    },
    storage: { 'tarvo.locale': 'en', 'tarvo:composer:v1:active-chat': String(kConversation) },
  });
  await browser.waitFor('.tv-widget-status', { text: 'Interactive', timeout: 15_000 });
  await browser.script(`
    const slider = document.querySelector('input[type="range"][data-parameter="principal"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, '600');
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`);

  await browser.click('.tarvo-update-toast .tarvo-update-view');
  await browser.click('.tarvo-update-main', { text: 'Install and restart' });
  assert.deepEqual((await browser.waitForCall('chat_ui_patch')).patch, { principal: 600 });
  await drainPage();
  assert.deepEqual(await browser.calls('update_install'), []);

  await browser.release('chat_ui_patch', {});
  await browser.waitForCall('update_install');
  await browser.waitFor('.tarvo-update-error[role="alert"]', {
    text: 'Wait for the current conversation or indexing task to finish, then install.',
  });
});
