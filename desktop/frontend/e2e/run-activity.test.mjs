// WebKit checks of what a stored answer shows beside its text: the tool row
// and its call records, the reasoning summary, the task plan and a created
// file, all read from the message's stored records on the chat screen.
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

// A 16×10 green PNG standing in for the created chart.
const kChart =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAKCAIAAAAy3EnLAAAAE0lEQVR4nGMQa0omCTGMahiaGgD85Zzh04zfagAAAABJRU5ErkJggg==';

const kRecords = [
  {
    type: 'reasoning_summary',
    version: 1,
    items: [{ id: 'r1', text: 'Compared the two budget files line by line.', phase: 'completed', elapsed_ms: 2300 }],
  },
  { type: 'turn_timing', version: 1, elapsed_ms: 14_000, status: 'completed' },
  { name: 'shell', arguments: { command: 'ls /w' }, result_summary: { exit_code: 0 } },
  { name: 'shell', arguments: { command: 'make totals' }, result_summary: { exit_code: 2 } },
  { name: 'shell', arguments: { command: 'sync' }, result_summary: { outcome: 'unconfirmed' } },
  {
    name: 'update_plan',
    arguments: {},
    result_summary: {
      steps: [
        { step: 'Read both budgets', status: 'completed' },
        { step: 'Chart the difference', status: 'completed' },
      ],
    },
  },
  { name: 'generate_image', arguments: { prompt: 'chart' }, result_summary: { artifacts: ['/w/out/difference.png'] } },
];

const kMessages = [
  {
    id: 11,
    conversation_id: 7,
    role: 'user',
    content: 'Compare the budgets and chart the difference.',
    attachments: null,
    tool_calls: null,
    created_at: 1_700_000_000,
  },
  {
    id: 12,
    conversation_id: 7,
    role: 'assistant',
    content: 'The second budget is 4% higher; the chart shows where.',
    attachments: null,
    tool_calls: JSON.stringify(kRecords),
    created_at: 1_700_000_014,
  },
];

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

async function openStoredAnswer(storage = {}) {
  await browser.open('?window=main', {
    answers: {
      account_status: kSignedIn,
      list_workspaces: [],
      ask_recommendations: [],
      chat_list_conversations_page: { items: [{ id: 7, title: 'Budget review', updated_at: 1_700_000_014 }], next_cursor: null },
      chat_get_workspace: { workspace_id: null, workspace_name: null },
      chat_get_messages_page: { items: kMessages, next_before: null },
      artifact_image_preview: kChart,
      open_path: null,
    },
    storage: { 'tarvo.locale': 'en', ...storage },
  });
  const conversation = await browser.waitFor('.conv-select', { text: 'Budget review', timeout: 15_000 });
  await conversation.click();
  // The shell tool's row, in the window's language.
  const shellRow = storage['tarvo.locale'] === 'zh' ? '运行命令' : 'Run command';
  await browser.waitFor('.tool-activity-toggle', { text: shellRow, timeout: 10_000 });
}

const textOf = (selector) =>
  browser.script('return [...document.querySelectorAll(arguments[0])].map((node) => node.textContent);', selector);

test('a stored answer shows its tool row, reasoning, plan and created file', async () => {
  await openStoredAnswer();

  const row = await browser.waitFor('.tool-activity-toggle', { text: 'Run command' });
  assert.deepEqual(await textOf('.tool-activity-toggle .tool-activity-count'), ['× 3']);
  assert.deepEqual(await textOf('.tool-activity-toggle .tool-activity-note'), ['1 failed · 1 unconfirmed']);
  await row.click();
  await browser.waitFor('.tool-activity-records[aria-label="Call records"] li');
  assert.deepEqual(await textOf('.tool-activity-records .tool-activity-record-heading'), [
    'Run command · ls /w · 1',
    'Run command · make totals · 2',
    'Run command · sync · 3',
  ]);
  assert.ok(!(await textOf('.tool-activity'))[0].includes('shell'), 'a tool is shown by its internal name');
  const records = await textOf('.tool-activity-records pre');
  assert.ok(records.includes('{\n  "command": "make totals"\n}'), JSON.stringify(records));

  assert.deepEqual(await textOf('.reasoning-trigger .reasoning-label'), ['Completed']);
  assert.deepEqual(await textOf('.reasoning-trigger .reasoning-time'), ['14s']);
  const trigger = await browser.waitFor('.reasoning-trigger');
  await trigger.click();
  await browser.waitFor('.reasoning-content[aria-label="Reasoning summary"] .reasoning-section', {
    text: 'Compared the two budget files line by line.',
  });

  assert.deepEqual(await textOf('.task-plan .task-plan-label'), ['Task completed']);
  assert.deepEqual(await textOf('.task-plan .task-plan-count'), ['2 / 2']);

  // Previews load only once a card comes near the visible part of the list.
  await browser.script("document.querySelector('.chat-artifact-item').scrollIntoView({ block: 'center' });");
  await browser.waitFor('.chat-artifact-preview img[alt="difference.png"]');
  await browser.waitUntil("return document.querySelector('.chat-artifact-preview img')?.naturalWidth === 16", {
    message: 'the preview image did not load',
  });
  assert.deepEqual(await browser.waitForCall('artifact_image_preview'), { path: '/w/out/difference.png' });
  const open = await browser.waitFor('.chat-artifact-open', { text: 'difference.png' });
  await open.click();
  assert.deepEqual(await browser.waitForCall('open_path'), { path: '/w/out/difference.png' });

  await row.click();
  await browser.waitForGone('.tool-activity-records');
  await browser.script("document.querySelector('.reasoning-view').scrollIntoView({ block: 'start', behavior: 'instant' });");
  await browser.screenshot('run-activity');
});

test('a failed reveal is shown on the card and cleared by the next action', async () => {
  await openStoredAnswer();
  await browser.fail('reveal_in_file_manager', 'No file manager is available');
  const reveal = await browser.waitFor('.chat-artifact-reveal');
  await reveal.click();
  await browser.waitFor('.chat-artifact-item.has-error [role="alert"]', {
    text: 'The folder could not be shown: No file manager is available',
  });
  const open = await browser.waitFor('.chat-artifact-open');
  await open.click();
  await browser.waitForGone('.chat-artifact-error');
  assert.deepEqual(await browser.waitForCall('open_path'), { path: '/w/out/difference.png' });
});

test('a card on a desktop without a file manager says so in the window\'s language', async () => {
  for (const [locale, said] of [
    ['en', 'No file manager is installed, so the folder cannot be shown.'],
    ['zh', '未安装文件管理器，无法显示该文件夹。'],
  ]) {
    await openStoredAnswer({ 'tarvo.locale': locale });
    await browser.fail('reveal_in_file_manager', 'reveal failed: no file manager is installed');
    await (await browser.waitFor('.chat-artifact-reveal')).click();
    const notice = await browser.waitFor('.chat-artifact-item.has-error [role="alert"]', { text: said });
    assert.doesNotMatch(await browser.text(notice), /reveal failed/);
    await browser.screenshot(`card-no-file-manager-${locale}`);
  }
});

test('a card whose file no application opens says so, and its one folder button shows the file', async () => {
  await openStoredAnswer();
  await browser.fail('open_path', 'open failed: no default application is associated with this item');
  await browser.answer('reveal_in_file_manager', null);
  const open = await browser.waitFor('.chat-artifact-open', { text: 'difference.png' });
  await open.click();
  const notice = await browser.waitFor('.chat-artifact-item.has-error [role="alert"]', {
    text: 'No application opens .png files',
  });
  assert.doesNotMatch(await browser.text(notice), /Something went wrong|open failed/);
  // One button per action: the notice adds no second way to the folder.
  assert.deepEqual(
    await browser.script(
      `return [...document.querySelectorAll('.chat-artifact-item button')].map((b) => b.textContent).filter((t) => t.includes('Show in'));`,
    ),
    ['Show in file manager'],
  );
  await browser.click('.chat-artifact-reveal', { text: 'Show in file manager' });
  assert.deepEqual(await browser.waitForCall('reveal_in_file_manager'), { path: '/w/out/difference.png' });
  await browser.waitForGone('.chat-artifact-error');
  assert.deepEqual(await browser.pageErrors(), []);
});
