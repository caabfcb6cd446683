// WebKit checks of the chat composer: files dropped on the window through the
// shell's drag events, the combined size limit, a draft that outlives a
// reload, and a staging that settles after another conversation was chosen.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kSignedIn = {
  configured: true,
  backend_url: 'https://accounts.test',
  authenticated: true,
  user: { email: 'ada@example.com' },
  balance: null,
};

// A 1×1 PNG for the image chip's thumbnail.
const kPixel =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

const kConversations = [
  { id: 7, title: 'Budget review', updated_at: 1_700_000_014 },
  { id: 8, title: 'Travel plans', updated_at: 1_700_000_000 },
];

function staged(name, size, mime = 'application/pdf') {
  return { id: `att-${name}`, name, path: `/staged/${name}`, mime, size };
}

function chatAnswers(extra = {}) {
  return {
    account_status: kSignedIn,
    list_workspaces: [],
    ask_recommendations: [],
    get_runtime_status: { has_api_key: true },
    chat_list_conversations_page: { items: kConversations, next_cursor: null },
    chat_get_workspace: { workspace_id: null, workspace_name: null },
    chat_get_messages_page: { items: [], next_before: null },
    chat_attachment_preview: kPixel,
    ...extra,
  };
}

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

const chipNames = () =>
  browser.script("return [...document.querySelectorAll('.chat-composer .attachment-item')].map((n) => n.getAttribute('aria-label'));");

async function openChat(answers) {
  await browser.open('?window=main', { answers, storage: { 'tarvo.locale': 'en' } });
  return browser.waitFor('.chat-composer textarea[name="message"]', { timeout: 15_000 });
}

async function chooseConversation(title) {
  const row = await browser.waitFor('.conv-select', { text: title, timeout: 10_000 });
  await row.click();
  await browser.waitFor('.conv-select[aria-current="true"]', { text: title, timeout: 10_000 });
}

test('three dropped 20 MB files: two are attached and the third is refused by the combined limit', async () => {
  const input = await openChat(chatAnswers({ chat_stage_attachment: { hold: true } }));
  await input.sendKeys('Compare these three reports');

  await browser.emit('shell://drag-enter', null);
  await browser.waitFor('.chat-composer .attachment-drop-hint', { text: 'Drop photos or files' });
  await browser.emit('shell://drag-over', null);
  const paths = ['/home/ada/chart.png', '/home/ada/q2.pdf', '/home/ada/q3.pdf'];
  await browser.emit('shell://drag-drop', { paths });
  await browser.waitForGone('.chat-composer .attachment-drop-hint');

  const files = [staged('chart.png', 20_000_000, 'image/png'), staged('q2.pdf', 20_000_000), staged('q3.pdf', 20_000_000)];
  for (const [index, file] of files.entries()) {
    assert.deepEqual(await browser.waitForCall('chat_stage_attachment', { count: index + 1 }), { path: paths[index] });
    await browser.waitFor('.chat-composer .attachment-status[role="status"]', { text: 'Preparing attachments…' });
    assert.equal(await browser.script("return document.querySelector('.chat-send').disabled;"), true);
    await browser.release('chat_stage_attachment', file);
  }

  const alert = await browser.waitFor('.chat-composer .attachment-status[role="alert"]');
  const lines = (await alert.getText()).split('\n');
  assert.equal(lines.length, 1, JSON.stringify(lines));
  assert.ok(lines[0].startsWith('q3.pdf: '), lines[0]);
  assert.ok(lines[0].endsWith('Error: Combined attachments cannot exceed 50 MB'), lines[0]);
  assert.deepEqual(await chipNames(), ['chart.png', 'q2.pdf']);
  await browser.waitUntil("return document.querySelector('.attachment-preview img')?.naturalWidth === 1", {
    message: 'the image chip did not show its thumbnail',
  });
  assert.deepEqual(await browser.waitForCall('chat_attachment_preview'), { id: 'att-chart.png' });
  assert.equal(await browser.script("return document.querySelector('.chat-send').disabled;"), false);
  assert.deepEqual(await browser.pageErrors(), []);
  await browser.screenshot('composer');
});

test('an unsent draft is back after the page reloads', async () => {
  const input = await openChat(chatAnswers());
  await input.sendKeys('Remember to ask about the invoice');
  await browser.driver.navigate().refresh();
  await browser.waitUntil(
    "return document.querySelector('.chat-composer textarea')?.value === 'Remember to ask about the invoice';",
    { timeout: 15_000, message: 'the draft did not come back after the reload' },
  );
});

test('a staging that settles after another conversation was chosen stays out of both', async () => {
  await openChat(chatAnswers({ chat_stage_attachment: { hold: true } }));
  await chooseConversation('Budget review');
  await browser.emit('shell://drag-drop', { paths: ['/home/ada/late.pdf'] });
  assert.deepEqual(await browser.waitForCall('chat_stage_attachment'), { path: '/home/ada/late.pdf' });
  await browser.waitFor('.chat-composer .attachment-status[role="status"]', { text: 'Preparing attachments…' });

  await chooseConversation('Travel plans');
  await browser.waitForGone('.chat-composer .attachment-status[role="status"]');
  await browser.release('chat_stage_attachment', staged('late.pdf', 1_000));

  // A later drop lands; the earlier staging's answer was settled before it.
  await browser.answer('chat_stage_attachment', staged('itinerary.pdf', 1_000));
  await browser.emit('shell://drag-drop', { paths: ['/home/ada/itinerary.pdf'] });
  await browser.waitFor('.chat-composer .attachment-item[aria-label="itinerary.pdf"]');
  assert.deepEqual(await chipNames(), ['itinerary.pdf']);

  await chooseConversation('Budget review');
  await browser.waitForGone('.chat-composer .attachment-item[aria-label="itinerary.pdf"]');
  assert.deepEqual(await chipNames(), []);
  assert.equal(
    await browser.script("return document.querySelector('.chat-composer .attachment-status') === null;"),
    true,
  );
});
