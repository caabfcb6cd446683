// WebKit checks of message revisions on the chat screen: an edit sent while
// an answer runs stops it, branches and resumes; the version picker pages
// between revisions; a waiting editor keeps Escape; a signed-out edit opens
// the account dialog and keeps the editor.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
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
const kQuestion = 11;

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

function stored(id, role, content, createdAt) {
  return { id, conversation_id: kConversation, role, content, attachments: null, tool_calls: null, created_at: createdAt };
}

function page(...items) {
  return { items, next_before: null };
}

const kFirstPath = page(stored(kQuestion, 'user', 'How tall is the tower?', 100), stored(12, 'assistant', 'About 300 m.', 104));

function answers(extra = {}) {
  return {
    account_status: kSignedIn,
    list_workspaces: [],
    get_runtime_status: { has_api_key: true },
    chat_list_conversations_page: {
      items: [{ id: kConversation, title: 'Tower', updated_at: Math.floor(Date.now() / 1000) }],
      next_cursor: null,
    },
    chat_get_messages_page: kFirstPath,
    chat_get_workspace: { workspace_id: null, workspace_name: null },
    chat_revision_list: { active: 1, versions: [{ id: 1, created_at: 100 }] },
    ask_recommendations: [],
    chat_send: { hold: true },
    chat_stop: null,
    ...extra,
  };
}

async function openConversation(extra) {
  await browser.open('?window=main', {
    answers: answers(extra),
    storage: { 'tarvo.locale': 'en', 'tarvo:composer:v1:active-chat': String(kConversation) },
  });
  await browser.waitFor(`.chat-msg-user[data-message-id="${kQuestion}"]`, { text: 'How tall is the tower?' });
  await browser.waitForCall('get_runtime_status');
  await browser.waitForCall('chat_revision_list');
  await browser.waitUntil("return document.querySelector('.chat-main .banner') === null ? true : undefined", {
    message: 'the chat screen still shows a banner',
  });
}

const kEditor = `.chat-msg-user[data-message-id="${kQuestion}"] .message-editor`;

async function openEditor() {
  await browser.click(`.chat-msg-user[data-message-id="${kQuestion}"] .message-edit-action`);
  return browser.waitFor(`${kEditor} textarea`);
}

async function replaceText(textArea, text) {
  await browser.script('arguments[0].select();', textArea);
  await textArea.sendKeys(text);
}

function editorButton(label) {
  return browser.driver.findElement(
    By.xpath(`//form[contains(@class,'message-editor')]//button[normalize-space(.)=${JSON.stringify(label)}]`),
  );
}

async function editorText() {
  return browser.script(`return document.querySelector(${JSON.stringify(`${kEditor} textarea`)})?.value ?? null;`);
}

test('an edit sent while an answer runs stops it, branches and resumes; the picker pages back', async () => {
  await openConversation();
  // A single revision shows no picker.
  assert.equal(await browser.script("return document.querySelector('.conversation-versions') === null;"), true);

  const composer = await browser.waitFor('textarea[name="message"]');
  await composer.sendKeys('And its weight?');
  await browser.click('button.chat-send', { text: 'Send' });
  const running = await browser.waitForCall('chat_send');
  await browser.waitFor('button.chat-send', { text: 'Stop' });

  const textArea = await openEditor();
  await browser.waitFor(`${kEditor} .message-editor-note`, {
    text: 'Sending your edit stops the current reply and continues from this message.',
  });
  await replaceText(textArea, 'How tall is the tower in feet?');

  await browser.answer('chat_branch', {
    id: 21,
    conversation_id: kConversation,
    role: 'user',
    content: 'How tall is the tower in feet?',
    tool_calls: null,
    citations: null,
    attachments: null,
    created_at: 200,
  });
  await browser.answer('chat_revision_list', {
    active: 2,
    versions: [
      { id: 1, created_at: 100 },
      { id: 2, created_at: 200 },
    ],
  });
  await browser.answer('chat_get_messages_page', page(stored(21, 'user', 'How tall is the tower in feet?', 200)));
  await (await editorButton('Stop & send')).click();

  assert.deepEqual(await browser.waitForCall('chat_stop'), { streamId: running.streamId });
  // The stopped turn's command settles; only then is the branch made.
  assert.deepEqual(await browser.calls('chat_branch'), []);
  await browser.release('chat_send', { conversation_id: kConversation, assistant_text: 'Stopped.', model: null });

  assert.deepEqual(await browser.waitForCall('chat_branch'), {
    conversationId: kConversation,
    messageId: kQuestion,
    editedText: 'How tall is the tower in feet?',
    attachmentIds: [],
  });
  const resumed = await browser.waitForCall('chat_send', { count: 2 });
  assert.deepEqual(resumed, {
    userText: 'How tall is the tower in feet?',
    conversationId: kConversation,
    model: null,
    enableWebSearch: true,
    attachmentIds: [],
    resume: true,
    streamId: resumed.streamId,
    workspace: null,
  });
  assert.notEqual(resumed.streamId, running.streamId);
  const order = (await browser.calls())
    .map((call) => call.command)
    .filter((command) => ['chat_stop', 'chat_branch', 'chat_send'].includes(command));
  assert.deepEqual(order, ['chat_send', 'chat_stop', 'chat_branch', 'chat_send']);

  await browser.waitFor('.chat-msg-user[data-message-id="21"]', { text: 'in feet' });
  await browser.waitForGone(kEditor);
  await browser.waitFor('.conversation-versions', { text: 'Version 2/2' });

  // The resumed turn ends; then the picker may switch.
  await browser.answer('chat_get_messages_page', page(
    stored(21, 'user', 'How tall is the tower in feet?', 200),
    stored(22, 'assistant', 'About 984 ft.', 204),
  ));
  await browser.emit(kStream, {
    kind: 'done',
    full_text: 'About 984 ft.',
    message_id: 22,
    conversation_id: kConversation,
    elapsed_ms: 4000,
    status: 'completed',
    stream_id: resumed.streamId,
  });
  await browser.waitFor('.chat-msg-assistant[data-message-id="22"]', { text: 'About 984 ft.' });
  await browser.waitFor('button.chat-send', { text: 'Send' });

  await browser.answer('chat_revision_select', null);
  await browser.answer('chat_revision_list', {
    active: 1,
    versions: [
      { id: 1, created_at: 100 },
      { id: 2, created_at: 200 },
    ],
  });
  await browser.answer('chat_get_messages_page', kFirstPath);
  await browser.click('.conversation-versions button[aria-label="Previous version"]');
  assert.deepEqual(await browser.waitForCall('chat_revision_select'), { conversationId: kConversation, revisionId: 1 });
  await browser.waitFor('.conversation-versions', { text: 'Version 1/2' });
  await browser.waitFor('.chat-msg-assistant[data-message-id="12"]', { text: 'About 300 m.' });
  await browser.waitForGone('.chat-msg-user[data-message-id="21"]');
  // The pointer over the answer shows its retry control in the picture.
  await browser.driver.actions().move({ origin: await browser.waitFor('.chat-msg-assistant[data-message-id="12"]') }).perform();
  await browser.screenshot('version-picker');
  assert.deepEqual(await browser.pageErrors(), []);
});

test('Escape does not close an editor that waits for its branch', async () => {
  await openConversation({ chat_branch: { hold: true } });
  const textArea = await openEditor();
  await replaceText(textArea, 'Edited while waiting');
  await (await editorButton('Save & send')).click();
  await browser.waitForCall('chat_branch');
  await browser.waitUntil(`return document.querySelector(${JSON.stringify(`${kEditor} textarea`)})?.readOnly ? true : undefined`, {
    message: 'the editor is not waiting',
  });
  await textArea.click();
  await browser.driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.equal(await editorText(), 'Edited while waiting');
  // A failed branch leaves the edit where it was, in the editor that Escape did not close.
  await browser.release('chat_branch', 'storage error: database is locked', { reject: true });
  await browser.waitFor(`.chat-msg-user[data-message-id="${kQuestion}"] .message-revision [role="alert"]`, {
    text: 'request failed, try again...',
  });
  assert.equal(await editorText(), 'Edited while waiting');
  assert.equal((await browser.calls('chat_send')).length, 0);
});

test('signed out in another window, "Save & send" opens the account dialog and keeps the editor', async () => {
  await openConversation();
  const textArea = await openEditor();
  await replaceText(textArea, 'An edit for later');
  await browser.answer('get_runtime_status', { has_api_key: false });
  await browser.emit('tarvo://account-state-changed', null);
  await browser.waitFor('.chat-main .banner', { text: 'Sign in / Register' });

  await (await editorButton('Save & send')).click();
  await browser.waitFor('.account-dialog');
  assert.equal(await editorText(), 'An edit for later');
  assert.deepEqual(await browser.calls('chat_branch'), []);
});

test('in the spotlight, retrying an opened chat’s answer branches from it and resumes', async () => {
  await browser.open('?window=spotlight', {
    windowLabel: 'spotlight',
    answers: {
      ...answers(),
      spotlight_history_page: {
        items: [{ id: kConversation, title: 'Tower', model: null, created_at: 1, updated_at: Math.floor(Date.now() / 1000), preview: '' }],
        next_cursor: null,
      },
      chat_revision_list: { active: 2, versions: [{ id: 1 }, { id: 2 }] },
      chat_branch: {
        id: kQuestion,
        conversation_id: kConversation,
        role: 'user',
        content: 'How tall is the tower?',
        tool_calls: null,
        citations: null,
        attachments: null,
        created_at: 100,
      },
    },
    storage: { 'tarvo.locale': 'en', 'tarvo.welcome.v1': 'complete' },
  });
  await browser.click('.spot-history-toggle');
  await browser.click('[role="option"]', { text: 'Tower' });
  await browser.waitFor('.conversation-versions', { text: 'Version 2/2' });
  await browser.click('.spot-answer-body .message-retry-action[aria-label="Retry answer"]');
  assert.deepEqual(await browser.waitForCall('chat_branch'), {
    conversationId: kConversation,
    messageId: 12,
    editedText: null,
    attachmentIds: null,
  });
  const resumed = await browser.waitForCall('chat_send');
  assert.equal(resumed.resume, true);
  assert.equal(resumed.userText, 'How tall is the tower?');
  assert.equal(resumed.conversationId, kConversation);
  // The picker waits while the resumed turn runs.
  await browser.waitUntil(
    "return document.querySelector('.conversation-versions button[aria-label=\"Previous version\"]')?.disabled ? true : undefined",
    { message: 'the version picker is usable during the resumed turn' },
  );
  assert.deepEqual(await browser.pageErrors(), []);
});
