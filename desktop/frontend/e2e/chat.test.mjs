// WebKit checks of the chat screen: a turn sent from the composer and
// streamed into the live answer, Stop, a stream that breaks its own rules,
// and a send that needs a signed-in account.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kSignedIn = {
  configured: true,
  backend_url: 'https://accounts.test',
  authenticated: true,
  user: { email: 'ada@example.com', email_verified: true },
  balance: null,
};
const kStream = 'tarvo://chat-stream';
const kConversation = 7;
const kWords = Array.from({ length: 300 }, (_, index) => `w${index} `);
const kAnswer = kWords.join('').trim();

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

function chatAnswers(extra = {}) {
  return {
    account_status: kSignedIn,
    list_workspaces: [],
    get_runtime_status: { has_api_key: true },
    chat_list_conversations_page: { items: [], next_cursor: null },
    chat_get_messages_page: { items: [], next_before: null },
    chat_get_workspace: { workspace_id: null, workspace_name: null },
    ask_recommendations: [],
    chat_send: { hold: true },
    chat_stop: null,
    ...extra,
  };
}

async function openChat(extra) {
  await browser.open('?window=main', { answers: chatAnswers(extra), storage: { 'tarvo.locale': 'en' } });
  await browser.waitFor('.chat-root');
  // Sending waits for the access answer; without it the account dialog opens.
  await browser.waitForCall('get_runtime_status');
  await browser.waitUntil("return document.querySelector('.chat-main .banner') === null ? true : undefined", {
    message: 'the chat screen still shows a banner',
  });
}

async function send(text) {
  const input = await browser.waitFor('textarea[name="message"]');
  await input.sendKeys(text);
  await browser.click('button.chat-send', { text: 'Send' });
}

function storedTurn(question, answer) {
  return {
    items: [
      { id: 11, conversation_id: kConversation, role: 'user', content: question, attachments: null, tool_calls: null, created_at: 100 },
      { id: 12, conversation_id: kConversation, role: 'assistant', content: answer, attachments: null, tool_calls: null, created_at: 104 },
    ],
    next_before: null,
  };
}

test('a sent turn streams its whole answer, and the next one starts before the first send settles', async () => {
  await openChat();
  await send('hi');
  const args = await browser.waitForCall('chat_send');
  assert.equal(typeof args.streamId, 'string');
  assert.deepEqual(args, {
    userText: 'hi',
    conversationId: null,
    model: null,
    enableWebSearch: true,
    attachmentIds: [],
    resume: false,
    streamId: args.streamId,
    workspace: null,
  });
  await browser.waitFor('.chat-msg-user', { text: 'hi' });

  const stream_id = args.streamId;
  await browser.emit(kStream, { kind: 'user_message', conversation_id: kConversation, message_id: 11, stream_id });
  await browser.emitMany(kStream, kWords.map((delta) => ({ kind: 'text_delta', delta, stream_id })));
  await browser.waitFor('.chat-msg-assistant', { text: kAnswer, timeout: 15_000 });

  await browser.answer('chat_get_messages_page', storedTurn('hi', kAnswer));
  await browser.answer('chat_list_conversations_page', {
    items: [{ id: kConversation, title: 'Greeting', updated_at: Math.floor(Date.now() / 1000) }],
    next_cursor: null,
  });
  await browser.emit(kStream, {
    kind: 'done',
    full_text: kAnswer,
    message_id: 12,
    conversation_id: kConversation,
    elapsed_ms: 4000,
    status: 'completed',
    stream_id,
  });
  await browser.waitForCall('chat_list_conversations_page', { count: 2 });
  await browser.waitFor('.chat-conv-row .conv-title', { text: 'Greeting' });
  await browser.waitFor('.chat-msg-assistant[data-message-id="12"]', { text: kAnswer });
  // The stored answer takes the live one's place.
  await browser.waitForGone('.chat-msg-assistant[data-message-id^="-"]');
  await browser.screenshot('chat-view');

  // The first chat_send is still held: the turn ended with its done event.
  await send('and more');
  const second = await browser.waitForCall('chat_send', { count: 2 });
  assert.equal(second.userText, 'and more');
  assert.equal(second.conversationId, kConversation);
  assert.notEqual(second.streamId, stream_id);

  await browser.click('button.chat-send', { text: 'Stop' });
  assert.deepEqual(await browser.waitForCall('chat_stop'), { streamId: null });
  assert.deepEqual(await browser.pageErrors(), []);
});

test('an invalid stream event ends the turn with the request-failed notice and stops its stream', async () => {
  await openChat();
  await send('hi');
  const { streamId } = await browser.waitForCall('chat_send');
  await browser.emit(kStream, { kind: 'connection', reconnecting: true, attempt: 4, max_attempts: 3, stream_id: streamId });
  await browser.waitFor('.chat-main [role="alert"]', { text: 'request failed, try again...' });
  assert.deepEqual(await browser.waitForCall('chat_stop'), { streamId });
  // The turn is over on screen although chat_send has not settled.
  await browser.waitFor('button.chat-send', { text: 'Send' });
});

test('a send refused for want of an account opens the account dialog and gives the text back', async () => {
  await openChat({ chat_send: { reject: 'account_sign_in_required' } });
  await send('hello there');
  await browser.waitForCall('chat_send');
  await browser.waitFor('.account-dialog');
  await browser.waitFor('.chat-main [role="alert"]', { text: 'Sign in to Tarvo to continue.' });
  await browser.waitUntil(
    "return document.querySelector('textarea[name=\"message\"]')?.value === 'hello there' ? true : undefined",
    { message: 'the refused text did not come back into the composer' },
  );
});
