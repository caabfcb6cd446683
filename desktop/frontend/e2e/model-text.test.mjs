// WebKit checks that model text is text: a web reference whose label closes
// a code span, a refusal and a reasoning summary, each full of markup, show
// as words on the chat screen, with no link, picture or file chip; and a
// citation the workspace's index does not hold shows no chip.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kConversation = 9;
const kHostile =
  '<img src="https://e.test/p.png"> <b>bold</b> <a href="https://e.test/a">here</a> [docs](https://e.test/d) ' +
  '![p](https://e.test/p.png) <cite path="/etc/shadow"/>';

// The program's own writing of model text as text (markdown_text in the
// answer renderer): what the window is handed for a label or a refusal.
const asText = (text) => text.replace(/[\\`*_[\]<>!&~$|]/g, (c) => `&#${c.charCodeAt(0)};`);

// A reference label with a backtick after prose that opened a code span, as
// the answer renderer lays it out; a refusal, as the presenter keeps it.
const kLabel = `x\` ${kHostile}`;
const kLabelAnswer = `Run \`ls [${asText(kLabel)}](https://e.test/)`;
const kRefusal = asText(`I can't help with that. ${kHostile}`);
const kRecords = [
  { type: 'reasoning_summary', version: 1, items: [{ id: 'r1', text: `Thinking ${kHostile}`, phase: 'completed', elapsed_ms: 900 }] },
  { type: 'turn_timing', version: 1, elapsed_ms: 2_000, status: 'completed' },
];
const kUnindexed = 'Also <cite file_id="5" path="/etc/shadow"/> here.';

const message = (id, role, content, toolCalls = null) => ({
  id,
  conversation_id: kConversation,
  role,
  content,
  attachments: null,
  tool_calls: toolCalls === null ? null : JSON.stringify(toolCalls),
  created_at: 1_700_000_000 + id,
});

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

test('markup in a label, a refusal and a reasoning summary shows as text, with no link, picture or chip', async () => {
  await browser.open('?window=main', {
    answers: {
      account_status: { configured: true, authenticated: true, user: { email: 'ada@example.com', email_verified: true }, balance: null },
      list_workspaces: [{ id: 1, name: 'Docs', created_at: '2026-01-01T00:00:00Z' }],
      get_runtime_status: { has_api_key: true },
      chat_list_conversations_page: {
        items: [{ id: kConversation, title: 'Markup', updated_at: Math.floor(Date.now() / 1000) }],
        next_cursor: null,
      },
      chat_get_messages_page: {
        items: [
          message(1, 'user', 'Show me'),
          message(2, 'assistant', kLabelAnswer),
          message(3, 'user', 'And now?'),
          message(4, 'assistant', kRefusal),
          message(5, 'user', 'Think.'),
          message(6, 'assistant', kUnindexed, kRecords),
        ],
        next_before: null,
      },
      chat_get_workspace: { workspace_id: 1, workspace_name: 'Docs' },
      ask_recommendations: [],
      get_file_path: '',
    },
    storage: { 'tarvo.locale': 'en', 'tarvo.workspace.v1': 'Docs', 'tarvo:composer:v1:active-chat': String(kConversation) },
  });
  await browser.waitFor('.chat-rich-text', { text: "I can't help with that.", timeout: 15_000 });
  const trigger = await browser.waitFor('.reasoning-trigger', { timeout: 10_000 });
  await trigger.click();
  await browser.waitFor('.reasoning-content .reasoning-section', { text: 'Thinking' });
  assert.deepEqual(await browser.waitForCall('get_file_path'), { fileId: 5, workspace: 'Docs' });

  const shown = await browser.script(`
    const blocks = [...document.querySelectorAll('.chat-rich-text')];
    const of = (needle) => blocks.find((block) => block.textContent.includes(needle));
    const summary = (block) => block && {
      text: block.textContent,
      markup: [...block.querySelectorAll('a, img, b, cite, .cite-chip, button')].map((node) => node.outerHTML),
      link: block.querySelector('a') && { href: block.querySelector('a').getAttribute('href'), text: block.querySelector('a').textContent },
    };
    return { label: summary(of('Run ')), refusal: summary(of("I can't")), reasoning: summary(of('Thinking')),
             unindexed: summary(of('Also')) };
  `);
  // The reference itself is the answer's one link, its label its words.
  assert.equal(shown.label.markup.length, 1, JSON.stringify(shown.label.markup));
  assert.equal(shown.label.link.href, 'https://e.test/');
  assert.equal(shown.label.link.text, kLabel);
  shown.label.markup = [];
  for (const [name, block] of Object.entries(shown)) {
    assert.ok(block, `${name} is shown`);
    assert.deepEqual(block.markup, [], `${name} holds no link, picture or chip`);
  }
  assert.equal(shown.label.text, `Run \`ls ${kLabel}`);
  assert.ok(shown.refusal.text.includes(kHostile), `the refusal reads as its words: ${shown.refusal.text}`);
  assert.match(shown.reasoning.text, /<b>bold<\/b> <a href="https:\/\/e\.test\/a">here<\/a> docs/);
  assert.match(shown.reasoning.text, /<cite path="\/etc\/shadow"/);
  assert.equal(shown.unindexed.text, 'Also  here.');
  await browser.screenshot('model-text');
});
