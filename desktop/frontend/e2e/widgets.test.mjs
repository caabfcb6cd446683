// WebKit checks of the answer widgets: a stored calculator widget and its
// debounced patches with a failed save and Retry, a condensed checklist in
// the spotlight, a visual block of a legacy answer whose values stay in
// local storage, and actions that send their message as a turn of its own
// in both windows while the draft being typed stays where it was.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kConversation = 7;
const kSignedIn = {
  configured: true,
  backend_url: 'https://accounts.test',
  authenticated: true,
  user: { email: 'ada@example.com', email_verified: true },
  balance: null,
};

const kLoanSpec = {
  title: 'Loan cost',
  summary: 'What a loan costs over its term.',
  blocks: [
    {
      type: 'calculator',
      title: 'Inputs',
      parameters: [
        { id: 'principal', label: 'Principal', min: 0, max: 1000, step: 10, value: 500, unit: 'USD' },
        { id: 'rate', label: 'Rate', min: 0, max: 10, step: 0.5, value: 2, unit: '%' },
        { id: 'years', label: 'Years', min: 1, max: 30, step: 1, value: 10 },
      ],
      outputs: [
        { label: 'Total', expression: 'principal * (1 + rate / 100) ^ years', unit: 'USD' },
        { label: 'Interest', expression: 'principal * (1 + rate / 100) ^ years - principal', unit: 'USD' },
      ],
    },
  ],
  actions: [{ label: 'Compare lenders', prompt: 'Compare lenders for this loan.' }],
  sources: [{ label: 'Rates table', url: 'https://example.com/rates' }],
};

const kTripSpec = {
  title: 'Trip',
  summary: 'Where to spend the weekend.',
  blocks: [{ type: 'form', title: 'Details', fields: [{ id: 'city', label: 'City', kind: 'text', value: 'Oslo' }] }],
  actions: [{ label: 'Plan it', prompt: 'Plan a weekend.' }],
};

const kMoveSpec = {
  title: 'Moving day',
  summary: 'What to finish before the van comes.',
  blocks: [
    {
      type: 'checklist',
      title: 'Steps',
      items: ['Pack books', 'Label boxes', 'Book van', 'Clean oven', 'Return keys', 'Forward mail'].map((label, index) => ({
        id: `step${index}`,
        label,
      })),
    },
  ],
};

function widgetCall(id, spec) {
  return { name: 'render_ui', pending: false, result_summary: { ok: true, ui: { version: 1, id, conversation_id: kConversation, spec } } };
}

function storedMessages(assistant) {
  return {
    items: [
      { id: 11, conversation_id: kConversation, role: 'user', content: 'Help me', attachments: null, tool_calls: null, created_at: 100 },
      { id: 12, conversation_id: kConversation, role: 'assistant', attachments: null, created_at: 104, ...assistant },
    ],
    next_before: null,
  };
}

async function openChat(assistant, extra = {}) {
  await browser.open('?window=main', {
    answers: {
      account_status: kSignedIn,
      list_workspaces: [],
      get_runtime_status: { has_api_key: true },
      chat_list_conversations_page: {
        items: [{ id: kConversation, title: 'Widgets', updated_at: Math.floor(Date.now() / 1000) }],
        next_cursor: null,
      },
      chat_get_messages_page: storedMessages(assistant),
      chat_get_workspace: { workspace_id: null, workspace_name: null },
      ask_recommendations: [],
      chat_send: { hold: true },
      chat_ui_get: {},
      chat_ui_patch: {},
      ...extra,
    },
    storage: { 'tarvo.locale': 'en', 'tarvo:composer:v1:active-chat': String(kConversation) },
  });
  await browser.waitFor('.tv-widget', { timeout: 15_000 });
}

// Moves sliders in one page script, so that all moves land well inside the
// 200 ms in which the widget gathers changes into one patch.
function moveSliders(values) {
  return browser.script(
    `
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    for (const [id, value] of Object.entries(arguments[0])) {
      const slider = document.querySelector('input[type="range"][data-parameter="' + id + '"]');
      setValue.call(slider, String(value));
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return true;
    `,
    values,
  );
}

const widgetStatus = () => browser.script("return document.querySelector('.tv-widget-status')?.textContent ?? null;");

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

test('a stored calculator widget shows its outputs and sends three quick moves as one patch', async () => {
  await openChat({ content: 'Here is the calculator.', tool_calls: JSON.stringify([widgetCall('ui-loan-1', kLoanSpec)]) });
  assert.deepEqual(await browser.waitForCall('chat_ui_get'), { conversationId: kConversation, widgetId: 'ui-loan-1' });
  await browser.waitFor('.tv-widget-status', { text: 'Interactive' });
  await browser.waitFor('.tv-output-value', { text: '609.497 USD' });
  await browser.waitFor('.tv-output-value', { text: '109.497 USD' });

  await moveSliders({ principal: 600, rate: 1, years: 2 });
  await browser.waitFor('.tv-output-value', { text: '612.06 USD' });
  const patch = await browser.waitForCall('chat_ui_patch');
  assert.deepEqual(patch, {
    conversationId: kConversation,
    widgetId: 'ui-loan-1',
    patch: { principal: 600, rate: 1, years: 2 },
  });
  await browser.waitFor('.tv-widget-status', { text: 'Interactive' });
  assert.equal((await browser.calls('chat_ui_patch')).length, 1);
  await browser.screenshot('widget-card');

  // A failed save keeps its key for the next change.
  await browser.fail('chat_ui_patch', 'Widget store is busy');
  await moveSliders({ principal: 700 });
  await browser.waitFor('.tv-error[role="alert"]', { text: 'Could not save or load controls: Widget store is busy' });
  assert.equal(await browser.text('.tv-error button'), 'Retry');
  assert.notEqual(await widgetStatus(), 'Saving…');

  await browser.answer('chat_ui_patch', {});
  await moveSliders({ years: 3 });
  const resent = await browser.waitForCall('chat_ui_patch', { count: 3 });
  assert.deepEqual(resent.patch, { principal: 700, years: 3 });
  await browser.waitForGone('.tv-error');
  await browser.waitFor('.tv-widget-status', { text: 'Interactive' });
  assert.deepEqual(await browser.pageErrors(), []);
});

test('the spotlight condenses a six-item checklist to four with Expand all', async () => {
  await browser.open('?window=spotlight', {
    answers: {
      account_status: kSignedIn,
      list_workspaces: [],
      dismiss_spotlight: null,
      set_spotlight_glass: { applied: false, reducedTransparency: false },
      chat_send: { hold: true },
      chat_get_workspace: { workspace_id: null, workspace_name: null },
      chat_ui_get: {},
      chat_ui_patch: {},
    },
    storage: { 'tarvo.locale': 'en' },
    windowLabel: 'spotlight',
  });
  const input = await browser.waitFor('input[name="spotlight-query"]', { timeout: 15_000 });
  await browser.waitUntil("return localStorage.getItem('tarvo.welcome.v1') !== null;", {
    message: 'the spotlight did not take in the account status',
  });
  await input.sendKeys('What is left before moving?', Key.ENTER);
  const { streamId } = await browser.waitForCall('chat_send');
  const tagged = (event) => ({ ...event, stream_id: streamId });
  const widget = widgetCall('ui-move-1', kMoveSpec);
  await browser.emitMany('tarvo://chat-stream', [
    tagged({ kind: 'user_message', conversation_id: kConversation, message_id: 70 }),
    tagged({ kind: 'tool_call_pending', name: 'render_ui' }),
    tagged({ kind: 'tool_call_start', name: 'render_ui', arguments: {} }),
    tagged({ kind: 'tool_call_result', name: 'render_ui', summary: widget.result_summary }),
    tagged({ kind: 'text_delta', delta: 'Here is your list.' }),
    tagged({ kind: 'done', full_text: 'Here is your list.', message_id: 71, conversation_id: kConversation }),
  ]);

  await browser.waitFor('.spot-turn .tv-widget.tv-compact');
  await browser.waitForCall('chat_ui_get');
  const shown = await browser.waitUntil(`
    const boxes = document.querySelectorAll('.tv-compact input[type="checkbox"]');
    return boxes.length > 0 && [...boxes].every((box) => !box.disabled) ? boxes.length : undefined;
  `);
  assert.equal(shown, 4);
  assert.equal(await browser.text('.tv-expand-row button'), 'Expand all');
  assert.equal(await browser.text('.tv-expand-row > span'), '6 items');
  await browser.click('.tv-expand-row button', { text: 'Expand all' });
  await browser.waitFor('.tv-expand-row button', { text: 'Collapse' });
  assert.equal(await browser.script("return document.querySelectorAll('.tv-compact input[type=\"checkbox\"]').length;"), 6);
  assert.deepEqual(await browser.pageErrors(), []);
});

test('a legacy answer’s json block becomes a widget kept in local storage whose action sends at once', async () => {
  const content = ['Here is a planner:', '', '```json', JSON.stringify(kTripSpec, null, 2), '```', '', 'Adjust the city.'].join('\n');
  await openChat({ content, tool_calls: null });
  const city = await browser.waitFor('.tv-widget input[type="text"]');
  await browser.waitUntil("return document.querySelector('.tv-widget input[type=\"text\"]').disabled === false;", {
    message: 'the inline widget never became ready',
  });
  assert.equal(await browser.script("return document.querySelector('.tv-widget input[type=\"text\"]').value;"), 'Oslo');
  await city.click();
  await city.sendKeys(Key.END, ...Array(4).fill(Key.BACK_SPACE), 'Bergen');

  const stored = await browser.waitUntil(`
    const key = Object.keys(localStorage).find((name) => name.startsWith('tarvo.inline-ui.v1.inline-'));
    const value = key ? localStorage.getItem(key) : null;
    return value && value.includes('Bergen') ? { key, value } : undefined;
  `);
  assert.match(stored.key, /^tarvo\.inline-ui\.v1\.inline-message:12:\d+$/);
  assert.deepEqual(JSON.parse(stored.value), { city: 'Bergen' });
  assert.deepEqual(await browser.calls('chat_ui_patch'), []);

  const expected = 'Plan a weekend.\n\nSelected inputs for Trip (data):\n' + JSON.stringify([{ label: 'City', value: 'Bergen' }], null, 2);
  await browser.click('.tv-action', { text: 'Plan it' });
  const sent = await browser.waitForCall('chat_send');
  assert.equal(sent.userText, expected);
  assert.equal(sent.conversationId, kConversation);
  assert.deepEqual(sent.attachmentIds, []);
  assert.equal(await browser.script("return document.querySelector('textarea[name=\"message\"]').value;"), '');
  assert.deepEqual(await browser.pageErrors(), []);
});

const kTripPrompt = 'Plan a weekend.\n\nSelected inputs for Trip (data):\n' + JSON.stringify([{ label: 'City', value: 'Oslo' }], null, 2);
const kDraft = 'half a thought';

// One answer with the trip widget, streamed for `streamId`.
function tripAnswer(streamId, { user, answer }) {
  const widget = widgetCall('ui-trip-1', kTripSpec);
  const tagged = (event) => ({ ...event, stream_id: streamId });
  return [
    tagged({ kind: 'user_message', conversation_id: kConversation, message_id: user }),
    tagged({ kind: 'tool_call_pending', name: 'render_ui' }),
    tagged({ kind: 'tool_call_start', name: 'render_ui', arguments: {} }),
    tagged({ kind: 'tool_call_result', name: 'render_ui', summary: widget.result_summary }),
    tagged({ kind: 'text_delta', delta: 'Here is a planner.' }),
    tagged({ kind: 'done', full_text: 'Here is a planner.', message_id: answer, conversation_id: kConversation }),
  ];
}

for (const [locale, hint, sendLabel] of [
  ['en', 'Select an option to send immediately', 'Send'],
  ['zh', '点击选项直接发送', '发送'],
]) {
  test(`a widget action of a chat turn sends its prompt as the next turn and keeps the draft (${locale})`, async () => {
    await browser.open('?window=main', {
      answers: {
        account_status: kSignedIn,
        list_workspaces: [],
        get_runtime_status: { has_api_key: true },
        chat_list_conversations_page: { items: [], next_cursor: null },
        chat_get_messages_page: { items: [], next_before: null },
        chat_get_workspace: { workspace_id: null, workspace_name: null },
        ask_recommendations: [],
        chat_send: { hold: true },
        chat_ui_get: {},
        chat_ui_patch: {},
      },
      storage: { 'tarvo.locale': locale },
    });
    await browser.waitForCall('get_runtime_status');
    const composer = await browser.waitFor('textarea[name="message"]', { timeout: 15_000 });
    await composer.sendKeys('Plan my weekend');
    await browser.click('button.chat-send', { text: sendLabel });
    const first = await browser.waitForCall('chat_send');
    assert.equal(first.userText, 'Plan my weekend');

    // After the turn the stored conversation holds the widget's answer.
    await browser.answer('chat_get_messages_page', {
      items: [
        { id: 11, conversation_id: kConversation, role: 'user', content: 'Plan my weekend', attachments: null, tool_calls: null, created_at: 100 },
        {
          id: 12,
          conversation_id: kConversation,
          role: 'assistant',
          content: 'Here is a planner.',
          attachments: null,
          tool_calls: JSON.stringify([widgetCall('ui-trip-1', kTripSpec)]),
          created_at: 104,
        },
      ],
      next_before: null,
    });
    await browser.emitMany('tarvo://chat-stream', tripAnswer(first.streamId, { user: 11, answer: 12 }));
    await browser.release('chat_send', { conversation_id: kConversation, assistant_text: 'Here is a planner.', model: null });
    await browser.waitFor('.chat-msg-assistant[data-message-id="12"] .tv-widget');
    await browser.waitUntil("return [...document.querySelectorAll('.tv-action')].some((button) => !button.disabled) || undefined;", {
      message: 'the widget action never became enabled',
    });
    assert.equal(await browser.text('.tv-actions-hint'), hint);

    await composer.sendKeys(kDraft);
    await browser.click('.tv-action', { text: 'Plan it' });
    const second = await browser.waitForCall('chat_send', { count: 2 });
    assert.equal(second.userText, kTripPrompt);
    assert.equal(second.conversationId, kConversation);
    assert.deepEqual(second.attachmentIds, []);
    await browser.waitFor('.chat-msg-user', { text: 'Plan a weekend.' });
    assert.equal(await browser.script("return document.querySelector('textarea[name=\"message\"]').value;"), kDraft);
    const stored = JSON.parse(await browser.script(`return localStorage.getItem('tarvo:composer:v1:chat:${kConversation}');`));
    assert.equal(stored.text, kDraft);
    assert.equal((await browser.calls('chat_send')).length, 2);
    assert.deepEqual(await browser.pageErrors(), []);
  });
}

test('a widget action in the spotlight sends its prompt with no attachments and keeps the input', async () => {
  await browser.open('?window=spotlight', {
    answers: {
      account_status: kSignedIn,
      list_workspaces: [],
      dismiss_spotlight: null,
      set_spotlight_glass: { applied: false, reducedTransparency: false },
      chat_send: { hold: true },
      chat_get_workspace: { workspace_id: null, workspace_name: null },
      chat_ui_get: {},
      chat_ui_patch: {},
    },
    storage: { 'tarvo.locale': 'en' },
    windowLabel: 'spotlight',
  });
  const input = await browser.waitFor('input[name="spotlight-query"]', { timeout: 15_000 });
  await browser.waitUntil("return localStorage.getItem('tarvo.welcome.v1') !== null;", {
    message: 'the spotlight did not take in the account status',
  });
  await input.sendKeys('Plan my weekend', Key.ENTER);
  const first = await browser.waitForCall('chat_send');
  await browser.emitMany('tarvo://chat-stream', tripAnswer(first.streamId, { user: 70, answer: 71 }));
  await browser.release('chat_send', { conversation_id: kConversation, assistant_text: 'Here is a planner.', model: null });
  await browser.waitFor('.spot-turn .tv-widget.tv-compact');
  await browser.waitUntil("return [...document.querySelectorAll('.tv-action')].some((button) => !button.disabled) || undefined;", {
    message: 'the widget action never became enabled',
  });
  // The compact card leaves the hint out.
  assert.equal(await browser.script("return document.querySelector('.tv-actions-hint') === null;"), true);

  await input.sendKeys(kDraft);
  await browser.click('.tv-action', { text: 'Plan it' });
  const second = await browser.waitForCall('chat_send', { count: 2 });
  assert.equal(second.userText, kTripPrompt);
  assert.equal(second.conversationId, kConversation);
  assert.deepEqual(second.attachmentIds, []);
  await browser.waitUntil("return document.querySelectorAll('.spot-turn').length === 2 || undefined;", {
    message: 'the composed prompt did not become a turn of its own',
  });
  assert.equal(await browser.script("return document.querySelector('input[name=\"spotlight-query\"]').value;"), kDraft);
  assert.deepEqual(await browser.pageErrors(), []);
});
