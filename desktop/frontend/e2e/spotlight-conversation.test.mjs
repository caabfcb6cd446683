// WebKit checks of the spotlight's conversation: a streamed answer, a
// completed and a stopped turn with the welcome key, the reset on summons,
// a send that needs a verified account, and the past-chats list with its
// search, keyboard and a conversation whose workspace is gone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kStream = 'tarvo://chat-stream';
const kReset = 'tarvo://spotlight-reset';
const kWelcomeKey = 'tarvo.welcome.v1';

function account(verified) {
  return {
    configured: true,
    backend_url: 'https://accounts.test',
    authenticated: true,
    user: { email: 'ada@example.com', email_verified: verified },
    balance: null,
  };
}

const kPastChats = [
  { id: 21, title: 'Budget 2024', model: null, created_at: 0, updated_at: 1_700_000_000, preview: 'Which   costs grew?' },
  { id: 22, title: 'Travel plans', model: null, created_at: 0, updated_at: 1_699_000_000, preview: '' },
];

const kStoredChat = {
  items: [
    { id: 51, conversation_id: 21, role: 'user', content: 'Which costs grew?', attachments: null, tool_calls: null, created_at: 1_700_000_000 },
    { id: 52, conversation_id: 21, role: 'assistant', content: 'Rent grew most.', attachments: null, tool_calls: null, created_at: 1_700_000_004 },
  ],
  next_before: null,
};

function answers(extra = {}) {
  return {
    account_status: account(true),
    list_workspaces: [],
    dismiss_spotlight: null,
    set_spotlight_glass: { applied: false, reducedTransparency: false },
    chat_send: { hold: true },
    chat_stop: null,
    spotlight_history_page: { items: kPastChats, next_cursor: null },
    chat_get_messages_page: kStoredChat,
    chat_get_workspace: { workspace_id: null, workspace_name: null },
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

async function openSpotlight(extra, storage = {}) {
  await browser.open('?window=spotlight', {
    answers: answers(extra),
    storage: { 'tarvo.locale': 'en', ...storage },
    windowLabel: 'spotlight',
  });
  await browser.waitForCall('account_status');
  return browser.waitFor('input[name="spotlight-query"]', { timeout: 15_000 });
}

const inputValue = () => browser.script("return document.querySelector('input[name=\"spotlight-query\"]').value;");
const inputFocused = () => browser.script("return document.activeElement?.name === 'spotlight-query';");
const welcomeKey = () => browser.script(`return localStorage.getItem(${JSON.stringify(kWelcomeKey)});`);
const turnCount = () => browser.script("return document.querySelectorAll('.spot-turn').length;");
const typeKeys = (...keys) => browser.driver.actions().sendKeys(...keys).perform();

// The account answer is in once the page's welcome decision is stored.
async function accountSettled() {
  await browser.waitUntil(`return localStorage.getItem(${JSON.stringify(kWelcomeKey)}) !== null;`, {
    message: 'the spotlight did not take in the account status',
  });
}

async function ask(question) {
  const input = await browser.waitFor('input[name="spotlight-query"]');
  await input.sendKeys(question, Key.ENTER);
  return browser.waitForCall('chat_send');
}

test('a streamed answer fills the panel and a turn done without status completes the welcome', async () => {
  await openSpotlight();
  await accountSettled();
  const args = await ask('  Summarise my week  ');
  assert.equal(typeof args.streamId, 'string');
  assert.deepEqual(args, {
    userText: 'Summarise my week',
    conversationId: null,
    model: null,
    enableWebSearch: true,
    attachmentIds: [],
    resume: false,
    streamId: args.streamId,
    workspace: null,
  });
  assert.equal(await inputValue(), '');
  await browser.waitFor('.spot-stop');

  const tagged = (event) => ({ ...event, stream_id: args.streamId });
  await browser.emitMany(kStream, [
    tagged({ kind: 'user_message', conversation_id: 9, message_id: 90 }),
    tagged({ kind: 'tool_call_pending', name: 'read_file' }),
    tagged({ kind: 'tool_call_start', name: 'read_file', arguments: { path: '/home/ada/notes/week.md' } }),
    tagged({ kind: 'tool_call_result', name: 'read_file', summary: { ok: true } }),
    tagged({ kind: 'text_delta', delta: 'You met **three** clients ' }),
    tagged({ kind: 'text_delta', delta: 'and closed the Q2 report.' }),
  ]);
  await browser.waitFor('.spot-turn .chat-answer', { text: 'and closed the Q2 report.' });
  await browser.waitFor('.spot-turn .tool-activity', { text: 'Read file' });
  const before = await welcomeKey();
  assert.notEqual(before, 'complete');

  const answer = 'You met **three** clients and closed the Q2 report.';
  await browser.emit(kStream, tagged({ kind: 'done', full_text: answer, message_id: 91, conversation_id: 9 }));
  await browser.waitFor('.spot-history-toggle:not(:disabled)');
  await browser.waitUntil(`return localStorage.getItem(${JSON.stringify(kWelcomeKey)}) === 'complete';`, {
    message: 'a completed turn did not mark the welcome complete',
  });
  await browser.waitFor('.spot-turn .reasoning-label', { text: 'Completed' });
  await browser.waitFor('.spot-foot', { text: 'ask' });
  assert.equal(await browser.script("return document.querySelector('.spot-stop') === null;"), true);
  assert.equal(
    await browser.script("return document.querySelector('input[name=\"spotlight-query\"]').placeholder;"),
    'Ask a follow-up…',
  );
  await browser.screenshot('spotlight-answer');

  // The follow-up goes into the conversation the turn created.
  const followUp = await (async () => {
    const input = await browser.waitFor('input[name="spotlight-query"]');
    await input.sendKeys('And next week?', Key.ENTER);
    return browser.waitForCall('chat_send', { count: 2 });
  })();
  assert.equal(followUp.conversationId, 9);
});

// A tool row's hints in a window of the spotlight's size and in a narrow
// one: the row's own at its left end, the running time's at the row's right
// end. Each hint lies wholly inside the window.
test('a tool row\'s hints stay inside the window at either end of the row', async (t) => {
  t.after(() => browser.driver.manage().window().setRect({ width: 1280, height: 900 }));
  for (const [width, height] of [
    [720, 760],
    [460, 760],
  ]) {
    await browser.driver.manage().window().setRect({ width, height });
    await openSpotlight();
    await accountSettled();
    const args = await ask('Find the report');
    await browser.emitMany(kStream, [
      { kind: 'user_message', conversation_id: 4, message_id: 40, stream_id: args.streamId },
      { kind: 'tool_call_pending', name: 'search_files_and_read_the_matching_documents', stream_id: args.streamId },
    ]);
    const row = await browser.waitFor('.spot-turn .tool-activity-toggle');
    const elapsed = await browser.waitFor('.spot-turn .tool-activity-elapsed');
    for (const [target, hint] of [
      [row, 'Expand tool call details'],
      [elapsed, 'Current call elapsed time, including argument preparation'],
    ]) {
      // A point just inside the part's left end, by window coordinates.
      const [x, y] = await browser.script(
        'const box = arguments[0].getBoundingClientRect(); return [Math.ceil(box.left) + 3, Math.round(box.top + box.height / 2)];',
        target,
      );
      await browser.driver.actions().move({ x, y }).perform();
      await browser.waitFor('.hover-tip', { text: hint });
      const seen = await browser.script(`
        const tip = document.querySelector('.hover-tip:not([hidden])').getBoundingClientRect();
        return { left: tip.left, right: tip.right, top: tip.top, bottom: tip.bottom, width: innerWidth, height: innerHeight };`);
      const where = `${hint} at ${x},${y}: ${JSON.stringify(seen)}`;
      assert.ok(seen.left >= 0 && seen.top >= 0, `the hint starts outside the window: ${where}`);
      assert.ok(seen.right <= seen.width && seen.bottom <= seen.height, `the hint ends outside the window: ${where}`);
      assert.ok(seen.top > y, `the hint covers the pointer: ${where}`);
      // Away from the row, the hint goes.
      await browser.driver.actions().move({ x: 1, y: 1 }).perform();
      await browser.waitForGone('.hover-tip');
    }
  }
});

test('a stopped turn keeps its answer, shows Stopped and leaves the welcome key alone', async () => {
  await openSpotlight();
  await accountSettled();
  const before = await welcomeKey();
  const args = await ask('Write a long essay');
  await browser.emit(kStream, { kind: 'text_delta', delta: 'The first part of an essay', stream_id: args.streamId });
  await browser.waitFor('.spot-turn .chat-answer', { text: 'The first part of an essay' });
  await browser.click('.spot-stop');
  assert.deepEqual(await browser.waitForCall('chat_stop'), { streamId: null });

  await browser.emit(kStream, {
    kind: 'done',
    full_text: 'The first part of an essay',
    message_id: 8,
    conversation_id: 3,
    status: 'stopped',
    elapsed_ms: 4_200,
    stream_id: args.streamId,
  });
  await browser.waitFor('.spot-turn .reasoning-label', { text: 'Stopped' });
  await browser.waitFor('.spot-turn .reasoning-time', { text: '4s' });
  assert.match(await browser.text('.spot-turn .chat-answer'), /The first part of an essay/);
  assert.equal(await browser.script("return document.querySelector('.spot-stop') === null;"), true);
  assert.equal(await welcomeKey(), before);
});

test('a reset keeps a conversation with a half-typed message and focuses the input; with nothing typed it clears', async () => {
  const input = await openSpotlight();
  await accountSettled();
  const args = await ask('First question');
  await browser.emit(kStream, { kind: 'done', full_text: 'First answer', message_id: 2, conversation_id: 1, stream_id: args.streamId });
  await browser.waitFor('.spot-turn .chat-answer', { text: 'First answer' });

  await input.sendKeys('half a quest');
  await browser.script('document.activeElement.blur();');
  assert.equal(await inputFocused(), false);
  await browser.emit(kReset, null);
  await browser.waitUntil("return document.activeElement?.name === 'spotlight-query';", {
    message: 'the reset did not focus the input',
  });
  assert.equal(await inputValue(), 'half a quest');
  assert.equal(await turnCount(), 1);

  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await browser.waitUntil('return document.querySelector(\'input[name="spotlight-query"]\').value === "";');
  await browser.emit(kReset, null);
  await browser.waitForGone('.spot-turn');
  assert.equal(await inputFocused(), true);
});

test('after a failed request the next summons selects the question left in the input, so typing replaces it', async () => {
  const input = await openSpotlight({ chat_send: { reject: 'request failed, try again...' } });
  await accountSettled();
  await ask('Which files changed');
  await browser.waitUntil("return document.querySelector('input[name=\"spotlight-query\"]').value === 'Which files changed';", {
    message: 'the failed question did not come back to the input',
  });
  await browser.script('document.activeElement.blur();');
  await browser.emit(kReset, null);
  await browser.waitUntil(
    `const field = document.querySelector('input[name="spotlight-query"]');
     return document.activeElement === field && field.selectionStart === 0 && field.selectionEnd === field.value.length;`,
    { message: 'the summons did not focus the input with its text selected' },
  );
  await input.sendKeys('New question');
  assert.equal(await inputValue(), 'New question');
  assert.deepEqual(await browser.pageErrors(), []);
});

test('sending while the e-mail address is unverified opens the account dialog and keeps the text', async () => {
  // A user who dismissed the welcome before: it does not open over the panel.
  const input = await openSpotlight({ account_status: account(false) }, { [kWelcomeKey]: 'dismissed' });
  await browser.waitForCall('account_status');
  await browser.waitUntil("return document.querySelector('input[name=\"spotlight-query\"]') !== null;");
  await input.sendKeys('What is due?', Key.ENTER);
  await browser.waitFor('.account-dialog');
  assert.equal(await inputValue(), 'What is due?');
  assert.deepEqual(await browser.calls('chat_send'), []);
});

test('the past-chats search waits for the settled query, and Arrow Down then Enter opens the first chat', async () => {
  const input = await openSpotlight();
  await browser.click('.spot-history-toggle');
  assert.deepEqual(await browser.waitForCall('spotlight_history_page'), { query: '', cursor: null });
  await browser.waitFor('.spot-history-row', { text: 'Budget 2024' });
  assert.equal(await inputFocused(), true);
  assert.equal(
    await browser.script("return document.querySelector('input[name=\"spotlight-query\"]').placeholder;"),
    'Search past chats…',
  );

  await input.sendKeys('budg');
  assert.deepEqual(await browser.waitForCall('spotlight_history_page', { count: 2 }), { query: 'budg', cursor: null });
  await browser.waitFor('.spot-history-row', { text: 'Budget 2024' });
  const queries = (await browser.calls('spotlight_history_page')).map((call) => call.args.query);
  assert.deepEqual(queries, ['', 'budg']);

  await typeKeys(Key.ARROW_DOWN);
  await browser.waitUntil("return document.activeElement?.classList.contains('spot-history-row') && document.activeElement.title === 'Budget 2024';", {
    message: 'Arrow Down did not move to the first row',
  });
  await typeKeys(Key.ENTER);
  assert.deepEqual(await browser.waitForCall('chat_get_messages_page'), { conversationId: 21, before: null, limit: 40 });
  assert.deepEqual(await browser.waitForCall('chat_get_workspace'), { conversationId: 21 });
  await browser.waitFor('.spot-turn .chat-answer', { text: 'Rent grew most.' });
  await browser.waitForGone('.spot-history');
  await browser.waitUntil("return document.activeElement?.name === 'spotlight-query';", {
    message: 'the input did not take the focus after the chat opened',
  });
});

test('a chat whose workspace is gone shows the note and blocks Send until a new chat', async () => {
  const input = await openSpotlight({ chat_get_workspace: { workspace_id: 4, workspace_name: null } });
  await accountSettled();
  await browser.click('.spot-history-toggle');
  await browser.click('.spot-history-row', { text: 'Budget 2024' });
  await browser.waitFor('.spot-missing-workspace', {
    text: 'The original workspace is unavailable. Start a new chat.',
  });
  await input.sendKeys('One more question', Key.ENTER);
  assert.equal(await browser.script("return document.querySelector('.spot-send').disabled;"), true);
  assert.deepEqual(await browser.calls('chat_send'), []);

  await browser.click('.spot-history-toggle');
  await browser.click('.spot-history-new', { text: 'New chat' });
  await browser.waitForGone('.spot-missing-workspace');
  await browser.waitForGone('.spot-turn');
  assert.equal(await inputValue(), 'One more question');
  assert.equal(await browser.script("return document.querySelector('.spot-send').disabled;"), false);
  await browser.click('.spot-send');
  const args = await browser.waitForCall('chat_send');
  assert.equal(args.conversationId, null);
});

// A shell call whose sandbox set-up fails, asked from the spotlight: the
// spotlight shows the set-up's reason, worded with its cause and what to do,
// in the window's language, as the main window does.
test('a failed shell set-up asked from the spotlight shows its worded reason there, in either language', async () => {
  const kCause = 'query local user TarvoShellOffline: the account model /home/ada/.local/state/tarvo-shell/accounts/accounts.json is damaged';
  const cases = [
    {
      locale: 'en',
      running: 'Setting up the shell sandbox…',
      reason: `Tarvo could not read the sandbox accounts to check that they are its own (${kCause})`,
      next: 'Tarvo tries the set-up again',
    },
    {
      locale: 'zh',
      running: '正在设置 Shell 沙盒…',
      reason: `Tarvo 无法读取沙盒账户，因而无法确认它们属于自己（${kCause}）`,
      next: '下一次运行 Shell 命令时',
    },
  ];
  for (const { locale, running, reason, next } of cases) {
    await openSpotlight({}, { 'tarvo.locale': locale });
    await accountSettled();
    const args = await ask('List the files in my notes folder');
    const tagged = (event) => ({ ...event, stream_id: args.streamId });
    await browser.emitMany(kStream, [
      tagged({ kind: 'user_message', conversation_id: 12, message_id: 120 }),
      tagged({ kind: 'tool_call_start', name: 'shell', arguments: { command: 'ls' } }),
      tagged({ kind: 'sandbox_setup', phase: 'started' }),
    ]);
    await browser.waitFor('.spot-turn .sandbox-setup[role="status"]', { text: running });
    await browser.emitMany(kStream, [
      tagged({ kind: 'sandbox_setup', phase: 'failed', message: `Cannot establish sandbox account ownership: ${kCause}` }),
      tagged({ kind: 'tool_call_result', name: 'shell', summary: { ok: false } }),
      tagged({ kind: 'done', full_text: '', message_id: 121, conversation_id: 12 }),
    ]);
    const alert = await browser.waitFor('.spot-turn .sandbox-setup-failed[role="alert"]', { text: reason });
    const said = await browser.text(alert);
    assert.ok(said.includes(next), said);
    assert.doesNotMatch(said, /Cannot establish sandbox account ownership/);
    await browser.screenshot(`spotlight-sandbox-setup-failed-${locale}`);
  }
});

// A table streamed into the spotlight is drawn as a table as it arrives; a
// wide one scrolls inside the answer, which keeps the panel's width.
for (const locale of ['en', 'zh']) {
  test(`a streamed answer's tables, strikethrough and task list are drawn in the spotlight (${locale})`, async () => {
    await openSpotlight({}, { 'tarvo.locale': locale });
    await accountSettled();
    const args = await ask('Compare the quarters');
    const tagged = (event) => ({ ...event, stream_id: args.streamId });
    const columns = Array.from({ length: 12 }, (_, i) => `Revenue_Q${i + 1}_2026`);
    const answer = [
      '| Item | Note |',
      '|:--|--:|',
      '| `rent` | **grew** ~~a lot~~ |',
      '',
      `| ${columns.join(' | ')} |`,
      `|${columns.map(() => '---').join('|')}|`,
      `| ${columns.map((_, i) => i * 100).join(' | ')} |`,
      '',
      '- [x] compared 😀',
      '- [ ] planned',
    ].join('\n');
    const half = Math.floor(answer.length / 2);
    await browser.emitMany(kStream, [
      tagged({ kind: 'user_message', conversation_id: 9, message_id: 90 }),
      tagged({ kind: 'text_delta', delta: answer.slice(0, half) }),
    ]);
    await browser.waitFor('.spot-turn .chat-answer table');
    await browser.emit(kStream, tagged({ kind: 'text_delta', delta: answer.slice(half) }));
    await browser.emit(kStream, tagged({ kind: 'done', full_text: answer, message_id: 91, conversation_id: 9 }));
    await browser.waitFor('.spot-turn .chat-answer li input[type="checkbox"]');
    const drawn = await browser.script(`
      const block = document.querySelector('.spot-turn .chat-answer .chat-rich-text');
      const scrollers = [...block.querySelectorAll('.chat-table-scroll')];
      return {
        tables: scrollers.length,
        wideScrolls: scrollers[1].scrollWidth > scrollers[1].clientWidth,
        answerFits: block.scrollWidth <= block.clientWidth + 1,
        struck: block.querySelector('del')?.textContent ?? null,
        boxes: [...block.querySelectorAll('li input[type="checkbox"]')].map((box) => box.checked),
      };
    `);
    assert.deepEqual(drawn, { tables: 2, wideScrolls: true, answerFits: true, struck: 'a lot', boxes: [true, false] });
    await browser.screenshot(`spotlight-answer-gfm-${locale}`);
  });
}
