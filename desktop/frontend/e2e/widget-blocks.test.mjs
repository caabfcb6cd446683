// WebKit checks of visual blocks in legacy answers: a broken block leaves its
// prose and a notice, a valid fenced block becomes a widget, and a block that
// repeats the turn's render_ui widget is not shown twice.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kConversation = 7;
const kNotice = 'This diagram could not be displayed. The explanation remains available.';
const kSpec = {
  title: 'Papers to bring',
  summary: 'Tick what you have.',
  blocks: [{ type: 'checklist', title: 'Documents', items: [{ id: 'passport', label: 'Passport' }] }],
};
const kFenced = '```json\n' + JSON.stringify(kSpec) + '\n```';

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

async function openAnswer(content, toolCalls = null) {
  await browser.open('?window=main', {
    answers: {
      account_status: { configured: true, authenticated: true, user: { email: 'ada@example.com', email_verified: true }, balance: null },
      list_workspaces: [],
      get_runtime_status: { has_api_key: true },
      chat_list_conversations_page: {
        items: [{ id: kConversation, title: 'Visuals', updated_at: Math.floor(Date.now() / 1000) }],
        next_cursor: null,
      },
      chat_get_messages_page: {
        items: [
          { id: 11, conversation_id: kConversation, role: 'user', content: 'What do I need?', attachments: null, tool_calls: null, created_at: 100 },
          { id: 12, conversation_id: kConversation, role: 'assistant', content, attachments: null, tool_calls: toolCalls, created_at: 104 },
        ],
        next_before: null,
      },
      chat_get_workspace: { workspace_id: null, workspace_name: null },
      ask_recommendations: [],
      chat_ui_get: {},
    },
    storage: { 'tarvo.locale': 'en', 'tarvo:composer:v1:active-chat': String(kConversation) },
  });
  await browser.waitFor('.chat-msg-assistant[data-message-id="12"]');
}

const countCards = () =>
  browser.script(`return document.querySelectorAll('.chat-msg-assistant [aria-label="${kSpec.title}"]').length;`);

test('a broken block keeps the prose around it, and a valid fenced block becomes a widget', async () => {
  const content = `Before the block.\n\n:::visual-ui {"title": ""} :::\n\nBetween the blocks.\n\n${kFenced}\n\nAfter the blocks.`;
  await openAnswer(content);
  await browser.waitFor('.chat-msg-assistant [role="status"]', { text: kNotice });
  await browser.waitFor(`.chat-msg-assistant [aria-label="${kSpec.title}"]`, { timeout: 10_000 });
  // The prose's renderer comes in a chunk of its own, which may arrive after
  // the notice and the widget's.
  await browser.waitFor('.chat-msg-assistant[data-message-id="12"] p.chat-p', { text: 'After the blocks.' });
  const shown = await browser.script(`
    const answer = document.querySelector('.chat-msg-assistant[data-message-id="12"] .chat-answer');
    return {
      prose: [...answer.querySelectorAll('p.chat-p')].map((p) => p.textContent),
      raw: answer.innerText.includes(':::visual-ui') || answer.innerText.includes('"blocks"'),
    };
  `);
  assert.deepEqual(shown.prose, ['Before the block.', 'Between the blocks.', 'After the blocks.']);
  assert.equal(shown.raw, false);
  assert.equal(await countCards(), 1);
  assert.deepEqual(await browser.pageErrors(), []);
});

test('a fenced block repeating the render_ui widget of the turn shows once', async () => {
  const toolCalls = JSON.stringify([
    {
      name: 'render_ui',
      arguments: '{}',
      result_summary: { ui: { version: 1, id: 'ui-1-2-3', conversation_id: kConversation, spec: kSpec } },
    },
  ]);
  await openAnswer(`Here you go.\n\n${kFenced}\n`, toolCalls);
  await browser.waitForCall('chat_ui_get');
  await browser.waitFor(`.chat-msg-assistant [aria-label="${kSpec.title}"]`, { timeout: 10_000 });
  assert.equal(await countCards(), 1);
  assert.deepEqual(await browser.waitForCall('chat_ui_get'), { conversationId: kConversation, widgetId: 'ui-1-2-3' });
});
