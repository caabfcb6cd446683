// WebKit checks of Stop in both windows and both languages: the turn ends
// "Stopped" with its time, no failure is worded, the question is not put
// back in the input, and the stored notice reads in the window's language.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kStream = 'tarvo://chat-stream';
const kConversation = 7;
const kPartial = 'The first part of an essay';
const kStoredText = `${kPartial}\n\nStopped. Work may be incomplete.`;
const kStoppedBySend = 'stopped by user';
const kSignedIn = {
  configured: true,
  backend_url: 'https://accounts.test',
  authenticated: true,
  user: { email: 'ada@example.com', email_verified: true },
  balance: null,
};

const kTexts = {
  en: { stopped: 'Stopped', notice: 'Stopped. Work may be incomplete.', failures: ['Task failed', 'request failed'] },
  zh: { stopped: '已停止', notice: '已停止，工作可能未完成。', failures: ['任务失败', 'request failed', '请求失败'] },
};

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

function storedStoppedTurn(question) {
  const timing = JSON.stringify([{ type: 'turn_timing', version: 1, elapsed_ms: 4_200, status: 'stopped' }]);
  return {
    items: [
      { id: 11, conversation_id: kConversation, role: 'user', content: question, attachments: null, tool_calls: null, created_at: 100 },
      { id: 12, conversation_id: kConversation, role: 'assistant', content: kStoredText, attachments: null, tool_calls: timing, created_at: 104 },
    ],
    next_before: null,
  };
}

async function stoppedStream(streamId) {
  await browser.emit(kStream, { kind: 'user_message', conversation_id: kConversation, message_id: 11, stream_id: streamId });
  await browser.emit(kStream, { kind: 'text_delta', delta: kPartial, stream_id: streamId });
}

async function endStopped(streamId) {
  await browser.emit(kStream, {
    kind: 'done',
    full_text: kStoredText,
    message_id: 12,
    conversation_id: kConversation,
    status: 'stopped',
    elapsed_ms: 4_200,
    stream_id: streamId,
  });
  await browser.release('chat_send', kStoppedBySend, { reject: true });
}

async function assertNoFailure(scope, locale) {
  const text = await browser.text(scope);
  for (const failure of kTexts[locale].failures) assert.ok(!text.includes(failure), `"${failure}" shown: ${text}`);
  const alerts = await browser.script(
    `return [...document.querySelectorAll(${JSON.stringify(`${scope} [role="alert"]`)})].map((node) => node.outerHTML);`,
  );
  assert.deepEqual(alerts, []);
}

for (const locale of ['en', 'zh']) {
  test(`a turn stopped in the spotlight shows as stopped, in ${locale}`, async () => {
    await browser.open('?window=spotlight', {
      answers: {
        account_status: kSignedIn,
        list_workspaces: [],
        dismiss_spotlight: null,
        set_spotlight_glass: { applied: false, reducedTransparency: false },
        chat_send: { hold: true },
        chat_stop: null,
        spotlight_history_page: { items: [], next_cursor: null },
        chat_revision_list: { active: 1, versions: [{ id: 1, created_at: 100 }] },
        chat_get_messages_page: storedStoppedTurn('Write a long essay'),
        chat_get_workspace: { workspace_id: null, workspace_name: null },
      },
      storage: { 'tarvo.locale': locale },
      windowLabel: 'spotlight',
    });
    await browser.waitForCall('account_status');
    const input = await browser.waitFor('input[name="spotlight-query"]', { timeout: 15_000 });
    await browser.waitUntil("return localStorage.getItem('tarvo.welcome.v1') !== null;", {
      message: 'the spotlight did not take in the account status',
    });
    await input.sendKeys('Write a long essay', Key.ENTER);
    const { streamId } = await browser.waitForCall('chat_send');
    await stoppedStream(streamId);
    await browser.waitFor('.spot-turn .chat-answer', { text: kPartial });
    await browser.click('.spot-stop');
    await browser.waitForCall('chat_stop');
    // Stopped with the mouse, the typing goes on in the input.
    assert.equal(await browser.script("return document.activeElement?.getAttribute('name') ?? null;"), 'spotlight-query');
    await endStopped(streamId);

    await browser.waitFor('.spot-turn .reasoning-label', { text: kTexts[locale].stopped });
    await browser.waitFor('.spot-turn .reasoning-time');
    await browser.waitFor('.spot-turn .chat-stopped-notice', { text: kTexts[locale].notice });
    await assertNoFailure('.spot-turn', locale);
    assert.equal(await browser.script("return document.querySelector('input[name=\"spotlight-query\"]').value;"), '');
    await browser.screenshot(`spotlight-stopped-${locale}`);
    assert.deepEqual(await browser.pageErrors(), []);
  });

  test(`a turn stopped in the main window shows as stopped, in ${locale}`, async () => {
    await browser.open('?window=main', {
      answers: {
        account_status: kSignedIn,
        list_workspaces: [],
        get_runtime_status: { has_api_key: true },
        chat_list_conversations_page: { items: [], next_cursor: null },
        chat_get_messages_page: { items: [], next_before: null },
        chat_get_workspace: { workspace_id: null, workspace_name: null },
        ask_recommendations: [],
        chat_revision_list: { active: 1, versions: [{ id: 1, created_at: 100 }] },
        chat_send: { hold: true },
        chat_stop: null,
      },
      storage: { 'tarvo.locale': locale },
    });
    await browser.waitFor('.chat-root');
    await browser.waitForCall('get_runtime_status');
    const input = await browser.waitFor('textarea[name="message"]');
    await input.sendKeys('Write a long essay');
    await browser.click('button.chat-send');
    const { streamId } = await browser.waitForCall('chat_send');
    await stoppedStream(streamId);
    await browser.waitFor('.chat-msg-assistant', { text: kPartial });
    await browser.answer('chat_get_messages_page', storedStoppedTurn('Write a long essay'));
    await browser.answer('chat_list_conversations_page', {
      items: [{ id: kConversation, title: 'Essay', updated_at: Math.floor(Date.now() / 1000) }],
      next_cursor: null,
    });
    await browser.click('button.chat-stop');
    await browser.waitForCall('chat_stop');
    await endStopped(streamId);

    await browser.waitFor('.chat-msg-assistant[data-message-id="12"] .chat-stopped-notice', { text: kTexts[locale].notice });
    await browser.waitFor('.chat-msg-assistant[data-message-id="12"] .reasoning-label', { text: kTexts[locale].stopped });
    await assertNoFailure('.chat-main', locale);
    assert.equal(await browser.script("return document.querySelector('textarea[name=\"message\"]').value;"), '');
    await browser.screenshot(`main-stopped-${locale}`);
    assert.deepEqual(await browser.pageErrors(), []);
  });
}
