// WebKit checks of the memory tab, the feedback dialog and the memory-Q&A
// window: the tab before its first load and after a confirmed "Forget", the
// one-submission guard and client ids of feedback, and a memory-Q&A window
// that leaves the main window's choice of conversation alone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kSettings = '?window=main&tab=settings';
const kLoadCommands = ['memory_stats', 'memory_list_prefs', 'memory_list_episodes', 'memory_learning_stats', 'memory_list_knowledge'];

const kStats = { prefs_count: 1, episodes_count: 2, conversations_count: 3, graph_nodes: 5, graph_edges: 4, graph_files: 1 };
const kKnowledge = [
  {
    topic_key: 'user.editor',
    statement: 'Prefers short answers with code first.',
    proof_count: 2,
    conversation_count: 1,
    evidence: [{ message_id: 41, conversation_id: 7, quote: 'Keep it short, code first please.' }],
  },
  {
    topic_key: 'user.city',
    statement: 'Lives in Tallinn.',
    proof_count: 1,
    conversation_count: 1,
    evidence: [{ message_id: 42, conversation_id: 8, quote: 'I am in Tallinn this week.' }],
  },
];

const kSignedIn = {
  configured: true,
  backend_url: 'https://accounts.test/v1',
  authenticated: true,
  user: { id: 'u-1', email: 'ada@example.com', email_verified: true },
  balance: null,
};

function settingsAnswers(overrides = {}) {
  return {
    account_status: kSignedIn,
    list_workspaces: [],
    get_runtime_status: { has_api_key: true, extra_extensions: null },
    chat_layout_get: 'auto',
    memory_stats: kStats,
    memory_learning_stats: { enabled: true, observations: 2, evidence: 2, pending: 1, failed: 0 },
    memory_list_prefs: [{ key: 'tone', value: 'brief' }],
    memory_list_episodes: [
      { id: 31, kind: 'task', content: 'Drafted the March budget summary.' },
      { id: 30, kind: 'action', content: 'scan: {"fts_total":12,"indexed":3,"source":"desktop","workspace":"Notes"}' },
    ],
    memory_list_knowledge: kKnowledge,
    knowledge_graph: { nodes: [], edges: [], total_nodes: 0, total_edges: 0, truncated: false, focus_found: true },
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

async function openMemoryTab(overrides) {
  await browser.open(kSettings, { answers: settingsAnswers(overrides), storage: { 'tarvo.locale': 'en', 'tarvo.theme': 'light' } });
  await browser.click('.settings-tab', { text: 'Memory' });
}

const clearButtonsDisabled = () =>
  browser.script(
    `return Array.from(document.querySelectorAll('.memory-clear-row button')).map((button) => button.disabled);`,
  );

test('the memory tab shows dashes and disabled "Clear" until it loads, and a confirmed "Forget" reloads every list', async () => {
  await openMemoryTab({ memory_stats: { hold: true } });
  await browser.waitForCall('memory_stats');
  const badges = await browser.text('.memory-badges');
  assert.match(badges, /Learned knowledge: —/);
  assert.match(badges, /Pending: —/);
  await browser.click('.memory-section-toggle', { text: 'Data removal options' });
  await browser.waitFor('.memory-clear-row');
  assert.deepEqual(await clearButtonsDisabled(), [true, true, true, true]);

  await browser.answer('memory_stats', kStats);
  await browser.release('memory_stats', kStats);
  await browser.waitFor('.memory-badges', { text: 'Learned knowledge: 2' });
  assert.deepEqual(await clearButtonsDisabled(), [false, false, false, false]);

  await browser.click('.memory-section-toggle', { text: 'Learned knowledge' });
  await browser.click('.memory-evidence-toggle', { text: 'Sources: 2 · Chats: 1' });
  await browser.waitFor('.memory-quote', { text: 'Chat #7' });
  await browser.click('.memory-section-toggle', { text: 'Saved preferences' });
  await browser.waitFor('.memory-item-key', { text: 'tone' });
  // An episode of the audit log reads as text, not as its JSON record.
  await browser.click('.memory-section-toggle', { text: 'Recent episodes' });
  await browser.waitFor('.memory-item-text', { text: 'Scanned the files · searchable files: 12 · indexed: 3 · workspace: Notes' });
  await browser.waitFor('.memory-item-text', { text: 'Drafted the March budget summary.' });
  assert.doesNotMatch(await browser.text('.memory-tab'), /\{"|fts_total/);
  await browser.screenshot('settings-memory');

  for (const command of kLoadCommands) assert.equal((await browser.calls(command)).length, 1, command);
  await browser.answer('memory_forget_knowledge', 1);
  await browser.answer('memory_list_knowledge', kKnowledge.slice(1));
  const forget = await browser.waitFor('button[aria-label="Forget Prefers short answers with code first."]');
  await forget.click();
  await browser.waitFor('[role="alertdialog"]', { text: 'Forget this memory: “Prefers short answers with code first.”' });
  await browser.click('[role="alertdialog"] button', { text: 'Confirm' });
  assert.deepEqual(await browser.waitForCall('memory_forget_knowledge'), { topicKey: 'user.editor' });
  for (const command of kLoadCommands) await browser.waitForCall(command, { count: 2 });
  await browser.waitForGone('[role="alertdialog"]');
  await browser.waitForGone('.memory-item-text', { text: 'Prefers short answers' });
  await browser.waitFor('.memory-item-text', { text: 'Lives in Tallinn.' });
  assert.deepEqual(await browser.pageErrors(), []);
});

async function typeInto(selector, text) {
  const field = await browser.waitFor(selector);
  await field.sendKeys(text);
}

// Two clicks in one page task: the second lands before any answer can.
const pressSendTwice = () =>
  browser.script(`
    const button = Array.from(document.querySelectorAll('.feedback-dialog button[type="submit"]'))[0];
    button.click();
    button.click();
    return true;
  `);

const clientIds = async () => (await browser.calls('feedback_submit')).map(({ args }) => args.body.client_id);

test('feedback: two quick presses send once, an unchanged retry keeps its client id and an edit renews it', async () => {
  await browser.open(kSettings, {
    answers: settingsAnswers({ feedback_submit: { reject: 'Sign in to send feedback' } }),
    storage: { 'tarvo.locale': 'en' },
  });
  await browser.click('.settings-panel button', { text: 'Send feedback' });
  await browser.waitFor('.feedback-dialog', { text: 'Feedback and suggestions' });
  await typeInto('.feedback-dialog input[type="text"]', 'Index stalls');
  await typeInto('.feedback-dialog textarea', 'Indexing stopped after the network came back.');

  await pressSendTwice();
  await browser.waitFor('.feedback-error', { text: 'Submission could not be confirmed.' });
  assert.equal((await browser.calls('feedback_submit')).length, 1);
  const [first] = await browser.calls('feedback_submit');
  assert.deepEqual(
    { ...first.args.body, client_id: 'x' },
    { client_id: 'x', category: 'bug', title: 'Index stalls', body: 'Indexing stopped after the network came back.', locale: 'en' },
  );

  await browser.click('.feedback-dialog button[type="submit"]', { text: 'Send feedback' });
  await browser.waitForCall('feedback_submit', { count: 2 });
  await typeInto('.feedback-dialog input[type="text"]', '!');
  await browser.answer('feedback_submit', { id: 'FB-9' });
  await browser.click('.feedback-dialog button[type="submit"]', { text: 'Send feedback' });
  await browser.waitForCall('feedback_submit', { count: 3 });
  await browser.waitFor('.feedback-reference', { text: 'Reference: FB-9' });

  const [one, two, three] = await clientIds();
  assert.equal(two, one);
  assert.notEqual(three, two);
  assert.match(three, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

test('a memory-Q&A window shows its heading, no update notice, and stores no active conversation', async () => {
  await browser.open('?window=memory-qa&conversation=x1', {
    windowLabel: 'memory-qa-1',
    answers: {
      account_status: kSignedIn,
      list_workspaces: [],
      get_runtime_status: { has_api_key: true },
      update_status: { phase: 'available', version: '9.9.9' },
      chat_list_conversations_page: {
        items: [{ id: 5, title: 'Budget questions', updated_at: Math.floor(Date.now() / 1000) }],
        next_cursor: null,
      },
      chat_get_messages_page: { items: [], next_before: null },
      chat_get_workspace: { workspace_id: null, workspace_name: null },
      ask_recommendations: [],
    },
    storage: { 'tarvo.locale': 'en' },
  });
  const heading = await browser.waitFor('main.app > h1');
  assert.equal(await heading.getText(), 'Tarvo Memory QA · Chat x1');
  await browser.click('.chat-conv-row', { text: 'Budget questions' });
  await browser.waitForCall('chat_get_messages_page');
  assert.equal(await browser.script(`return localStorage.getItem('tarvo:composer:v1:active-chat');`), null);
  assert.equal(await browser.script(`return document.querySelector('.tarvo-update-toast') === null;`), true);
  assert.deepEqual(await browser.calls('update_status'), []);
});
