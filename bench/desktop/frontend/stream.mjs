// In WebKit, a 50 KB answer with 100 formulas streamed into the chat screen as 5,000 text_delta events: from `done` to
// the final paint, beside one static render of the same answer opened from the list (target: at most 2x). With the pages
// built (TARVO_FRONTEND_DIST): desktop/frontend/../../scripts/frontend-node bench/desktop/frontend/stream.mjs [--runs N] [--profile]
// BENCH_DISPLAY=N puts its private X server on display :N, one the caller knows to be free; without it the first free
// display is taken.
import { startBrowser } from '../../../desktop/frontend/e2e/harness.mjs';

const kDefaultRuns = 5;
const kTargetRatio = 2;
const kExitWithin = 0;
const kExitOver = 1;
const kExitHarness = 2;

const kAnswerLength = 50_000;
const kDeltaCount = 5_000;
const kDeltaLength = kAnswerLength / kDeltaCount;
const kFormulaCount = 100;
// Every fifth block closes with a display formula, the others hold an inline one.
const kDisplayEvery = 5;
const kBlockProse = 430;
const kSectionEvery = 10;
// The nominal span over which the deltas arrive; a busy page receives the
// overdue ones together, as it would from the desktop program.
const kStreamSpanMs = 2_000;
const kWaitMs = 25_000;

const kStream = 'tarvo://chat-stream';
const kConversation = 7;
const kWarmConversation = 8;
const kQuestionId = 11;
const kAnswerId = 12;
const kTitle = 'Series and bounds';
const kWarmTitle = 'Warm-up';
const kQuestion = 'Explain the series and their bounds.';
const kStructured = JSON.stringify([{ type: 'response_format', version: 2 }]);

const kWords = [
  'model', 'field', 'vector', 'series', 'bound', 'limit', 'proof', 'kernel', 'weight', 'sample',
  'signal', 'graph', 'order', 'range', 'measure', 'energy', 'matrix', 'norm', 'error', 'factor',
  'the', 'of', 'and', 'each', 'term', 'grows', 'slowly', 'while', 'its', 'partial',
];

function inlineFormula(k) {
  switch (k % 4) {
    case 0:
      return `x_{${k}}^2 + y_{${k}}^2 = r^2`;
    case 1:
      return `\\frac{a_{${k}}}{b_{${k}} + 1}`;
    case 2:
      return `\\sum_{i=1}^{${k + 2}} i^2 \\le n^3`;
    default:
      return `\\sqrt{${k} + \\alpha} < \\beta_{${k}}`;
  }
}

function displayFormula(k) {
  return k % 2 === 0
    ? `\\int_0^{${k}} e^{-t^2}\\,dt \\approx \\frac{\\sqrt{\\pi}}{2}`
    : `\\begin{pmatrix} a_{${k}} & b \\\\ c & d_{${k}} \\end{pmatrix} \\begin{pmatrix} u \\\\ v \\end{pmatrix} = \\lambda`;
}

// Prose of at least `length` characters, in sentences of 8 to 14 words,
// continuing the word sequence from `from`.
function proseRun(from, length) {
  let text = '';
  let at = from;
  let left = 0;
  while (text.length < length) {
    let word = kWords[(at * 7 + ((at * at) % 11)) % kWords.length];
    if (left === 0) {
      left = 8 + (at % 7);
      word = word[0].toUpperCase() + word.slice(1);
      if (text) text += '.';
    }
    text += (text ? ' ' : '') + word;
    left -= 1;
    at += 1;
  }
  return { text: `${text}.`, next: at };
}

// The answer as Markdown, with the prose (no formulas, no heading marks) and
// the formulas' sources kept aside to check what the page shows.
function makeAnswer() {
  const blocks = [];
  const prose = [];
  const formulas = [];
  let displayCount = 0;
  let next = 0;
  const sentences = (length) => {
    const made = proseRun(next, length);
    next = made.next;
    return made.text;
  };
  for (let k = 0; k < kFormulaCount; k += 1) {
    if (k % kSectionEvery === 0) {
      const heading = `Section ${k / kSectionEvery + 1}`;
      blocks.push(`## ${heading}`);
      prose.push(heading);
    }
    const lead = `(${k + 1}) ${sentences(kBlockProse / 2)}`;
    const rest = sentences(kBlockProse / 2);
    if ((k + 1) % kDisplayEvery === 0) {
      const formula = displayFormula(k);
      blocks.push(`${lead} ${rest}`, `\\[${formula}\\]`);
      prose.push(lead, rest);
      formulas.push(formula);
      displayCount += 1;
    } else {
      const formula = inlineFormula(k);
      blocks.push(`${lead} Here $${formula}$ holds. ${rest}`);
      prose.push(lead, 'Here', 'holds.', rest);
      formulas.push(formula);
    }
  }
  const body = blocks.join('\n\n');
  const room = kAnswerLength - body.length - 2;
  if (room < 40) throw new Error(`the generated answer is ${body.length} characters, over its ${kAnswerLength}`);
  let closing = 'In closing';
  for (let j = 0; closing.length < room - 1; j += 1) closing += ` ${kWords[(j * 11) % kWords.length]}`;
  closing = `${closing.slice(0, room - 1).trimEnd().padEnd(room - 1, 's')}.`;
  prose.push(closing);
  const text = `${body}\n\n${closing}`;
  if (text.length !== kAnswerLength) throw new Error(`the generated answer is ${text.length} characters`);
  return {
    text,
    prose: prose.join('').replace(/\s+/g, ''),
    formulas: formulas.map((formula) => formula.replace(/\s+/g, '')),
    displayCount,
    tail: closing.slice(-24),
  };
}

// A few blocks of the same kind, shown first so that the renderer and the
// math fonts are loaded before a static render is timed.
function warmText() {
  return [
    'A short answer: $x_{1}^2 + y_{1}^2 = r^2$ and $\\frac{a}{b}$.',
    '\\[\\int_0^{1} e^{-t^2}\\,dt \\approx \\frac{\\sqrt{\\pi}}{2}\\]',
    '\\[\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix} = \\lambda\\]',
  ].join('\n\n');
}

function storedTurn(conversation, questionId, answerId, answer) {
  return {
    items: [
      { id: questionId, conversation_id: conversation, role: 'user', content: kQuestion, attachments: null, tool_calls: null, created_at: 100 },
      { id: answerId, conversation_id: conversation, role: 'assistant', content: answer, attachments: null, tool_calls: kStructured, created_at: 104 },
    ],
    next_before: null,
  };
}

function conversations(...list) {
  const now = Math.floor(Date.now() / 1000);
  return { items: list.map(([id, title]) => ({ id, title, updated_at: now })), next_cursor: null };
}

function screenAnswers(extra) {
  return {
    account_status: {
      configured: true,
      authenticated: true,
      user: { email: 'ada@example.com', email_verified: true },
      balance: null,
    },
    list_workspaces: [],
    get_runtime_status: { has_api_key: true },
    chat_get_workspace: { workspace_id: null, workspace_name: null },
    ask_recommendations: [],
    chat_send: { hold: true },
    chat_stop: null,
    ...extra,
  };
}

// Runs `action` in the page and waits, in the page, for the answer bubble to
// show the whole text with every formula typeset, then for two animation
// frames, so that the frame holding it has been painted; the outcome is left
// in the page for polling, as WebKitWebDriver at times cannot read the
// result of a script that waited long. No action: waits from now.
const kUntilPainted = `
  const [action, want, limitMs] = arguments;
  window.__tarvoBenchResult = null;
  // With --profile: the commands asked and answered, the answers' states,
  // and every stretch of over 30 ms in which the page ran no timer.
  function watchPage(start, over) {
    const timeline = [];
    const note = (what, at = performance.now()) => timeline.push([Math.round(at - start), what]);
    const bridge = window.__TARVO__;
    const invoke = bridge.invoke;
    bridge.invoke = (command, args) => {
      note('asks ' + command);
      const answer = invoke(command, args);
      answer.then(() => note('answered ' + command), () => note('refused ' + command));
      return answer;
    };
    let beat = performance.now();
    const heartbeat = () => {
      const now = performance.now();
      if (now - beat > 30) note('busy for ' + Math.round(now - beat) + ' ms', beat);
      beat = now;
      if (!over()) setTimeout(heartbeat, 0);
    };
    setTimeout(heartbeat, 0);
    const seen = {};
    const states = new MutationObserver(() => {
      const live = document.querySelector('.chat-msg-assistant[data-message-id^="-"] .chat-rich-text');
      const stored = document.querySelector(want.bubble + ' .chat-rich-text');
      const now = {
        'live answer': live ? (live.hasAttribute('data-streaming') ? 'streaming' : 'static') : 'gone',
        'stored answer': stored ? stored.querySelectorAll('.katex').length + ' formulas' : 'absent',
      };
      for (const [name, state] of Object.entries(now)) {
        if (seen[name] !== state) note(name + ': ' + state);
        seen[name] = state;
      }
    });
    states.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-streaming'] });
    return {
      stop() {
        states.disconnect();
        bridge.invoke = invoke;
        return timeline.sort((a, b) => a[0] - b[0]);
      },
    };
  }
  new Promise((resolve) => {
    const shown = () => {
      const bubble = document.querySelector(want.bubble);
      if (!bubble) return false;
      if (want.liveGone && document.querySelector('.chat-msg-assistant[data-message-id^="-"]')) return false;
      const block = bubble.querySelector('.chat-rich-text');
      if (!block || block.hasAttribute('data-streaming') !== want.streaming) return false;
      if (block.querySelectorAll('.katex').length !== want.formulas) return false;
      const paragraphs = block.querySelectorAll('.chat-p');
      return paragraphs.length > 0 && paragraphs[paragraphs.length - 1].textContent.endsWith(want.tail);
    };
    let observer = null;
    let timer = null;
    let settled = false;
    const finish = (result) => {
      if (settled) return;
      settled = true;
      observer?.disconnect();
      clearTimeout(timer);
      resolve(result);
    };
    const start = performance.now();
    const profile = want.profile ? watchPage(start, () => settled) : null;
    const reached = () => {
      const dom = performance.now();
      observer?.disconnect();
      requestAnimationFrame(() =>
        requestAnimationFrame(() => finish({ ms: performance.now() - start, domMs: dom - start, timeline: profile?.stop() })),
      );
    };
    timer = setTimeout(() => finish({ error: 'the answer was not fully shown within ' + limitMs + ' ms' }), limitMs);
    if (action?.kind === 'emit') {
      window.__tarvoE2E.deliver(action.event, action.payload);
    } else if (action?.kind === 'click') {
      const row = [...document.querySelectorAll('.conv-select')].find(
        (button) => button.querySelector('.conv-title')?.textContent === action.title,
      );
      if (!row) return finish({ error: 'no conversation row titled ' + action.title });
      row.click();
    }
    if (shown()) return reached();
    observer = new MutationObserver(() => {
      if (shown()) reached();
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['data-streaming'] });
  }).then((result) => {
    window.__tarvoBenchResult = result;
  });
`;

// Delivers the deltas as they fall due over the span; a page busy rendering
// takes the overdue ones together on its next turn.
const kStreamDeltas = `
  const [event, deltas, streamId, spanMs] = arguments;
  window.__tarvoBenchResult = null;
  const start = performance.now();
  let next = 0;
  const tick = () => {
    const due = Math.min(deltas.length, Math.floor(((performance.now() - start) / spanMs) * deltas.length) + 1);
    for (; next < due; next += 1) {
      window.__tarvoE2E.deliver(event, { kind: 'text_delta', delta: deltas[next], stream_id: streamId });
    }
    if (next < deltas.length) setTimeout(tick, 4);
    else window.__tarvoBenchResult = { ms: performance.now() - start };
  };
  tick();
`;

function pageResult(browser, what) {
  return browser.waitUntil('return window.__tarvoBenchResult ?? undefined', {
    timeout: kWaitMs + 5_000,
    message: `${what}: the page gave no outcome`,
  });
}

// What the answer bubble shows, apart from timing: the prose without
// formulas, and each formula's source as the typesetter kept it.
const kShownAnswer = `
  const block = document.querySelector(arguments[0] + ' .chat-rich-text');
  if (!block) return null;
  const clone = block.cloneNode(true);
  const formulas = [...clone.querySelectorAll('.katex')].map(
    (math) => (math.querySelector('annotation')?.textContent ?? '').replace(/\\s+/g, ''),
  );
  const display = clone.querySelectorAll('.katex-display').length;
  const errors = clone.querySelectorAll('.katex-error').length;
  clone.querySelectorAll('.katex').forEach((math) => math.remove());
  return { prose: clone.textContent.replace(/\\s+/g, ''), formulas, display, errors };
`;

async function untilPainted(browser, action, want) {
  await browser.script(kUntilPainted, action, want, kWaitMs);
  const result = await pageResult(browser, 'the final paint');
  if (result.error) throw new Error(result.error);
  return result;
}

async function checkShown(browser, bubble, answer, what) {
  const shown = await browser.script(kShownAnswer, bubble);
  const faults = [];
  if (!shown) faults.push('no rich text');
  else {
    if (shown.errors > 0) faults.push(`${shown.errors} formulas failed to typeset`);
    if (shown.display !== answer.displayCount) faults.push(`${shown.display} display formulas, not ${answer.displayCount}`);
    if (JSON.stringify(shown.formulas) !== JSON.stringify(answer.formulas)) faults.push('the formulas differ from the answer');
    if (shown.prose !== answer.prose) {
      let at = 0;
      while (at < shown.prose.length && shown.prose[at] === answer.prose[at]) at += 1;
      faults.push(`the text differs from the answer at ${at}: ${JSON.stringify(shown.prose.slice(at, at + 40))}`);
    }
  }
  const errors = await browser.pageErrors();
  if (errors.length > 0) faults.push(`page errors: ${errors.join('; ')}`);
  if (faults.length > 0) throw new Error(`${what}: ${faults.join('; ')}`);
}

const kStoredBubble = `.chat-msg-assistant[data-message-id="${kAnswerId}"]`;
const kLiveBubble = '.chat-msg-assistant[data-message-id^="-"]';

async function streamRun(browser, answer, deltas, profile) {
  await browser.open('?window=main', {
    answers: screenAnswers({
      chat_list_conversations_page: { items: [], next_cursor: null },
      chat_get_messages_page: { items: [], next_before: null },
    }),
    storage: { 'tarvo.locale': 'en' },
  });
  await browser.waitFor('.chat-root');
  // A send before the access answer opens the account dialog instead.
  await browser.waitForCall('get_runtime_status');
  await browser.waitUntil("return document.querySelector('.chat-main .banner') === null ? true : undefined", {
    message: 'the chat screen still shows a banner',
  });
  const input = await browser.waitFor('textarea[name="message"]');
  await input.sendKeys(kQuestion);
  await browser.click('button.chat-send', { text: 'Send' });
  const { streamId } = await browser.waitForCall('chat_send');
  await browser.emitMany(kStream, [
    { kind: 'response_format', version: 2, stream_id: streamId },
    { kind: 'user_message', conversation_id: kConversation, message_id: kQuestionId, stream_id: streamId },
  ]);
  await browser.script(kStreamDeltas, kStream, deltas, streamId, kStreamSpanMs);
  await pageResult(browser, 'the stream');
  const caughtUp = await untilPainted(browser, null, {
    bubble: kLiveBubble,
    liveGone: false,
    streaming: true,
    formulas: kFormulaCount,
    tail: answer.tail,
  });

  await browser.answer('chat_get_messages_page', storedTurn(kConversation, kQuestionId, kAnswerId, answer.text));
  await browser.answer('chat_list_conversations_page', conversations([kConversation, kTitle]));
  const done = {
    kind: 'done',
    full_text: answer.text,
    message_id: kAnswerId,
    conversation_id: kConversation,
    elapsed_ms: 4_000,
    status: 'completed',
    stream_id: streamId,
  };
  const painted = await untilPainted(browser, { kind: 'emit', event: kStream, payload: done }, {
    bubble: kStoredBubble,
    liveGone: true,
    streaming: false,
    formulas: kFormulaCount,
    tail: answer.tail,
    profile,
  });
  await checkShown(browser, kStoredBubble, answer, 'after done');
  return { ...painted, caughtUpMs: caughtUp.ms };
}

async function staticRun(browser, answer, profile) {
  const warmAnswer = 22;
  await browser.open('?window=main', {
    answers: screenAnswers({
      chat_list_conversations_page: conversations([kConversation, kTitle], [kWarmConversation, kWarmTitle]),
      chat_get_messages_page: storedTurn(kWarmConversation, 21, warmAnswer, warmText()),
    }),
    storage: { 'tarvo.locale': 'en', 'tarvo:composer:v1:active-chat': String(kWarmConversation) },
  });
  await browser.waitFor(`.chat-msg-assistant[data-message-id="${warmAnswer}"] .katex-display`, { timeout: kWaitMs });
  await browser.waitUntil(
    "return document.fonts.ready.then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))))",
  );
  await browser.answer('chat_get_messages_page', storedTurn(kConversation, kQuestionId, kAnswerId, answer.text));
  const painted = await untilPainted(browser, { kind: 'click', title: kTitle }, {
    bubble: kStoredBubble,
    liveGone: true,
    streaming: false,
    formulas: kFormulaCount,
    tail: answer.tail,
    profile,
  });
  await checkShown(browser, kStoredBubble, answer, 'the opened conversation');
  return painted;
}

function parseOptions(argv) {
  const options = { runs: kDefaultRuns, profile: false };
  for (let at = 0; at < argv.length; at += 1) {
    const arg = argv[at];
    if (arg === '--profile') {
      options.profile = true;
      continue;
    }
    const value = arg === '--runs' ? argv[++at] : arg.startsWith('--runs=') ? arg.slice('--runs='.length) : undefined;
    if (value === undefined || !/^[1-9]\d*$/.test(value)) {
      throw new Error(`usage: stream.mjs [--runs N] [--profile] (N a positive whole number; got ${JSON.stringify(arg)})`);
    }
    options.runs = Number(value);
  }
  return options;
}

function printTimelines(name, runs) {
  runs.forEach((run, index) => {
    console.log(`  ${name}, run ${index + 1} (${ms(run.ms)}; the answer complete in the page at ${ms(run.domMs)}):`);
    for (const [at, what] of run.timeline ?? []) console.log(`    ${String(at).padStart(6)} ms  ${what}`);
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const ms = (value) => `${value.toFixed(1)} ms`;

function report(answer, { runs, profile }, streamed, opened) {
  const doneMs = streamed.map((run) => run.ms);
  const staticMs = opened.map((run) => run.ms);
  const ratio = median(doneMs) / median(staticMs);
  const within = ratio <= kTargetRatio;
  const row = (name, values) => `  ${name.padEnd(22)} ${ms(Math.min(...values)).padStart(10)} ${ms(median(values)).padStart(10)}`;
  console.log('Front-end streaming benchmark (WebKitGTK, main window chat screen, stand-in shell bridge)');
  console.log(
    `  answer: ${answer.text.length} characters in ${kDeltaCount} text_delta events over a nominal ${kStreamSpanMs} ms, ` +
      `${kFormulaCount} formulas (${kFormulaCount - answer.displayCount} inline, ${answer.displayCount} display)`,
  );
  console.log('  done to final paint: from `done` (delivered once the live turn had caught up) until the stored answer,');
  console.log('    reloaded after done, has replaced the live one with the whole text and every formula typeset, plus two frames');
  console.log('  static render: from the click on the conversation until the same condition for its stored answer');
  console.log(`  runs: ${runs} of each, alternating`);
  console.log(`  ${''.padEnd(22)} ${'min'.padStart(10)} ${'median'.padStart(10)}`);
  console.log(row('done to final paint', doneMs));
  console.log(row('static render', staticMs));
  console.log(`  each run, done to final paint: ${doneMs.map((value) => value.toFixed(1)).join(', ')} ms`);
  console.log(`  each run, static render:       ${staticMs.map((value) => value.toFixed(1)).join(', ')} ms`);
  console.log(`  the live turn caught up a median ${ms(median(streamed.map((run) => run.caughtUpMs)))} after the last delta`);
  if (profile) {
    printTimelines('done to final paint', streamed);
    printTimelines('static render', opened);
  }
  console.log(`  ratio of medians: ${ratio.toFixed(2)}`);
  console.log(`  target: done to final paint at most ${kTargetRatio}x one static render: ${within ? 'MET' : 'MISSED'}`);
  return within ? kExitWithin : kExitOver;
}

async function main() {
  let options;
  try {
    options = parseOptions(process.argv.slice(2));
  } catch (error) {
    console.error(error.message);
    return kExitHarness;
  }
  const answer = makeAnswer();
  const deltas = Array.from({ length: kDeltaCount }, (_, at) => answer.text.slice(at * kDeltaLength, (at + 1) * kDeltaLength));
  let browser = null;
  try {
    const display = process.env.BENCH_DISPLAY || undefined;
    if (display !== undefined && !/^\d+$/.test(display)) {
      console.error('BENCH_DISPLAY must be a display number');
      return kExitHarness;
    }
    browser = await startBrowser({ display });
    const streamed = [];
    const opened = [];
    for (let run = 0; run < options.runs; run += 1) {
      streamed.push(await streamRun(browser, answer, deltas, options.profile));
      opened.push(await staticRun(browser, answer, options.profile));
    }
    return report(answer, options, streamed, opened);
  } catch (error) {
    console.error(`stream benchmark: ${error?.stack ?? error}`);
    return kExitHarness;
  } finally {
    await browser?.close().catch(() => {});
  }
}

process.exitCode = await main();
