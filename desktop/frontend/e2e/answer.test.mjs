// WebKit checks of answer rendering: a stored answer with formulas, prices,
// a bare address, a citation and file links, shown on the chat screen; one
// with tables, strikethrough, a task list and emoji.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kConversation = 7;
const kRefusal = 'Refusing to open a script: /tmp/w/run.sh';
const kAnswer = [
  'Inline $x^2$ and a display:',
  '',
  '\\[a\\]',
  '',
  'Prices $5 and $6 stay text. See www.example.com.',
  '',
  'Budget: <cite file_id="3" path="/tmp/w/budget.txt"/> as cited.',
  '',
  'Open [the notes](/tmp/a%20b.txt?q=1) or [the script](/tmp/w/run.sh).',
].join('\n');

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

const kWide = Array.from({ length: 12 }, (_, i) => `Quarterly column ${i + 1}`);
const kGfmAnswer = [
  'Three tables 😀 👨‍👩‍👧 🇫🇮:',
  '',
  '| Left | Right | Centre |',
  '|:--|--:|:-:|',
  '| `code` | **bold** | [Docs](https://docs.example/) |',
  '',
  `| ${kWide.join(' | ')} |`,
  `|${kWide.map(() => '---').join('|')}|`,
  `| ${kWide.map((_, i) => i * 1000).join(' | ')} |`,
  '',
  '| Step | Done |',
  '|---|---|',
  '| ~~draft~~ | yes |',
  '',
  '- [ ] review',
  '- [x] write',
].join('\n');

function storedAnswer(content = kAnswer) {
  return {
    items: [
      { id: 11, conversation_id: kConversation, role: 'user', content: 'Show me', attachments: null, tool_calls: null, created_at: 100 },
      { id: 12, conversation_id: kConversation, role: 'assistant', content, attachments: null, tool_calls: null, created_at: 104 },
    ],
    next_before: null,
  };
}

async function openStoredAnswer(content = kAnswer, { locale = 'en', ready = '.chat-rich-text .katex-display' } = {}) {
  await browser.open('?window=main', {
    answers: {
      account_status: { configured: true, authenticated: true, user: { email: 'ada@example.com', email_verified: true }, balance: null },
      list_workspaces: [{ id: 1, name: 'Docs', created_at: '2026-01-01T00:00:00Z' }],
      get_runtime_status: { has_api_key: true },
      chat_list_conversations_page: {
        items: [{ id: kConversation, title: 'Answers', updated_at: Math.floor(Date.now() / 1000) }],
        next_cursor: null,
      },
      chat_get_messages_page: storedAnswer(content),
      chat_get_workspace: { workspace_id: 1, workspace_name: 'Docs' },
      ask_recommendations: [],
      get_file_path: '/tmp/w/budget.txt',
      open_path: null,
    },
    storage: { 'tarvo.locale': locale, 'tarvo.workspace.v1': 'Docs', 'tarvo:composer:v1:active-chat': String(kConversation) },
  });
  await browser.waitFor(ready, { timeout: 10_000 });
}

test('a stored answer shows its formulas, prices, address and citation', async () => {
  await openStoredAnswer();
  const answer = await browser.script(`
    const block = [...document.querySelectorAll('.chat-rich-text')].find((b) => b.querySelector('.katex'));
    const link = [...block.querySelectorAll('a.chat-link')].find((a) => a.textContent === 'www.example.com');
    return {
      display: block.querySelectorAll('.katex-display').length,
      formulas: block.querySelectorAll('.katex').length,
      text: block.innerText,
      linkHref: link?.getAttribute('href') ?? null,
      afterLink: link?.nextSibling?.textContent ?? null,
      mathFont: getComputedStyle(block.querySelector('.katex')).fontFamily,
    };
  `);
  assert.equal(answer.display, 1);
  assert.equal(answer.formulas, 2);
  assert.match(answer.text, /Prices \$5 and \$6 stay text\./);
  assert.equal(answer.linkHref, 'http://www.example.com');
  assert.match(answer.afterLink, /^\./);
  assert.match(answer.mathFont, /KaTeX_Main/);

  assert.deepEqual(await browser.waitForCall('get_file_path'), { fileId: 3, workspace: 'Docs' });
  const chip = await browser.waitFor('.cite-chip code', { text: 'budget.txt' });
  assert.ok(chip);
  // The typesetter's fonts come from the renderer's own style sheet.
  const fontLoaded = await browser.waitUntil(`
    return [...document.fonts].some((face) => face.family.includes('KaTeX') && face.status === 'loaded') || undefined;
  `, { message: 'no math font was loaded' });
  assert.equal(fontLoaded, true);
  await browser.screenshot('answer-rendering');
});

test('a file link opens its decoded path, and a refusal shows beside the link', async () => {
  await openStoredAnswer();
  const notes = await browser.waitFor('a.chat-link', { text: 'the notes' });
  assert.equal(await notes.getAttribute('title'), '/tmp/a b.txt');
  await notes.click();
  assert.deepEqual(await browser.waitForCall('open_path'), { path: '/tmp/a b.txt' });

  await browser.fail('open_path', kRefusal);
  await browser.click('a.chat-link', { text: 'the script' });
  assert.deepEqual(await browser.waitForCall('open_path', { count: 2 }), { path: '/tmp/w/run.sh' });
  const refusal = await browser.waitFor('.cite-chip-err[role="alert"]', { text: kRefusal });
  assert.equal(await refusal.getAttribute('title'), kRefusal);
  const besideLink = await browser.script(
    `return document.querySelector('.cite-chip-err').previousElementSibling?.textContent ?? null;`,
  );
  assert.equal(besideLink, 'the script');
  // The page itself stayed where it was.
  assert.match(await browser.script('return location.search'), /window=main/);
});

test('a cited file no application opens says so on the chip, with a way to its folder', async () => {
  await openStoredAnswer();
  await browser.fail('open_path', 'open failed: no default application is associated with this item');
  await browser.answer('reveal_in_file_manager', null);
  await browser.click('.cite-chip button', { text: 'Open' });
  assert.deepEqual(await browser.waitForCall('open_path'), { path: '/tmp/w/budget.txt' });
  const notice = await browser.waitFor('.cite-chip .cite-chip-err[role="alert"]', { text: 'No application opens .txt files' });
  assert.ok(await notice.isDisplayed());
  assert.equal(await browser.script(`return document.querySelector('.cite-chip.has-error').querySelectorAll('button').length;`), 2);
  await browser.click('.cite-chip button', { text: 'Show in file manager' });
  assert.deepEqual(await browser.waitForCall('reveal_in_file_manager'), { path: '/tmp/w/budget.txt' });
  await browser.waitForGone('.cite-chip .cite-chip-err');
  await browser.screenshot('cite-chip-failure');
});

// A cited file with a long name, in Chinese, in a narrow window: the name
// gives way, the chip's buttons keep their words on one line.
test('a long cited name leaves the chip buttons whole', async (t) => {
  const name = `${'季度预算与支出明细'.repeat(8)}.xlsx`;
  const path = `/tmp/w/${name}`;
  await browser.open('?window=main', {
    answers: {
      account_status: { configured: true, authenticated: true, user: { email: 'ada@example.com', email_verified: true }, balance: null },
      list_workspaces: [{ id: 1, name: 'Docs', created_at: '2026-01-01T00:00:00Z' }],
      get_runtime_status: { has_api_key: true },
      chat_list_conversations_page: {
        items: [{ id: kConversation, title: 'Answers', updated_at: Math.floor(Date.now() / 1000) }],
        next_cursor: null,
      },
      chat_get_messages_page: {
        items: [
          { id: 11, conversation_id: kConversation, role: 'user', content: 'Show me', attachments: null, tool_calls: null, created_at: 100 },
          { id: 12, conversation_id: kConversation, role: 'assistant', content: `见 <cite file_id="3" path="${path}"/>。`, attachments: null, tool_calls: null, created_at: 104 },
        ],
        next_before: null,
      },
      chat_get_workspace: { workspace_id: 1, workspace_name: 'Docs' },
      chat_revision_list: { active: 1, versions: [{ id: 1, created_at: 100 }] },
      ask_recommendations: [],
      get_file_path: path,
    },
    storage: { 'tarvo.locale': 'zh', 'tarvo.workspace.v1': 'Docs', 'tarvo:composer:v1:active-chat': String(kConversation) },
  });
  await browser.driver.manage().window().setRect({ width: 900, height: 700 });
  t.after(() => browser.driver.manage().window().setRect({ width: 1280, height: 900 }).catch(() => {}));
  await browser.waitFor('.cite-chip code');
  const buttons = await browser.script(`
    return [...document.querySelectorAll('.cite-chip button')].map((button) => {
      const style = getComputedStyle(button);
      const lines = Math.round(button.getBoundingClientRect().height / parseFloat(style.lineHeight));
      return { text: button.textContent.trim() || button.getAttribute('aria-label'), lines };
    });`);
  assert.ok(buttons.length >= 2, JSON.stringify(buttons));
  for (const button of buttons) assert.equal(button.lines, 1, JSON.stringify(button));
  const chip = await browser.script(`
    const element = document.querySelector('.cite-chip');
    const chip = element.getBoundingClientRect();
    const answer = element.closest('p').getBoundingClientRect();
    return { chip: chip.right, answer: answer.right, chipLeft: chip.left, answerLeft: answer.left };`);
  await browser.screenshot('cite-chip-long-name-zh');
  assert.ok(chip.chip <= chip.answer + 0.5, JSON.stringify(chip));
});

// Models answer with tables: each is drawn as a table, a wide one scrolls
// inside the answer, which keeps its width; emoji are drawn in colour.
for (const locale of ['en', 'zh']) {
  test(`an answer's tables, strikethrough, task list and emoji are drawn (${locale})`, async () => {
    await openStoredAnswer(kGfmAnswer, { locale, ready: '.chat-rich-text table' });
    const drawn = await browser.script(`
      const block = document.querySelector('.chat-rich-text table').closest('.chat-rich-text');
      const scrollers = [...block.querySelectorAll('.chat-table-scroll')];
      const cells = [...scrollers[0].querySelectorAll('tbody td')];
      return {
        tables: scrollers.length,
        align: cells.map((cell) => getComputedStyle(cell).textAlign),
        inCells: [!!cells[0].querySelector('code'), !!cells[1].querySelector('strong'), !!cells[2].querySelector('a.chat-link')],
        wide: { scroll: scrollers[1].scrollWidth, client: scrollers[1].clientWidth, overflow: getComputedStyle(scrollers[1]).overflowX },
        answerFits: block.scrollWidth <= block.clientWidth + 1,
        struck: block.querySelector('del')?.textContent ?? null,
        boxes: [...block.querySelectorAll('li input[type="checkbox"]')].map((box) => box.checked),
        bullets: getComputedStyle(block.querySelector('ul')).listStyleType,
      };
    `);
    assert.deepEqual(
      { ...drawn, wide: drawn.wide.scroll > drawn.wide.client },
      {
        tables: 3,
        align: ['left', 'right', 'center'],
        inCells: [true, true, true],
        wide: true,
        answerFits: true,
        struck: 'draft',
        boxes: [false, true],
        bullets: 'none',
      },
      JSON.stringify(drawn.wide),
    );
    assert.equal(drawn.wide.overflow, 'auto');
    // A colour face draws the emoji: a face and a flag hold pixels that are
    // neither black nor grey, and a family is one glyph, not three people
    // side by side.
    const emoji = await browser.script(`
      const face = getComputedStyle(document.querySelector('.chat-rich-text table').closest('.chat-rich-text').querySelector('p')).fontFamily;
      const canvas = document.createElement('canvas');
      canvas.width = 256;
      canvas.height = 64;
      const context = canvas.getContext('2d');
      context.font = '48px ' + face;
      context.textBaseline = 'top';
      const coloured = (text) => {
        context.clearRect(0, 0, 256, 64);
        context.fillStyle = '#000';
        context.fillText(text, 4, 4);
        const pixels = context.getImageData(0, 0, 256, 64).data;
        let count = 0;
        for (let i = 0; i < pixels.length; i += 4) {
          const [r, g, b, a] = [pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]];
          if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) count += 1;
        }
        return count > 50;
      };
      return {
        face: coloured('😀'),
        flag: coloured('🇫🇮'),
        family: context.measureText('👨‍👩‍👧').width / context.measureText('😀').width,
      };
    `);
    assert.deepEqual({ ...emoji, family: emoji.family < 1.5 }, { face: true, flag: true, family: true }, JSON.stringify(emoji));
    await browser.screenshot(`answer-gfm-${locale}`);
  });
}
