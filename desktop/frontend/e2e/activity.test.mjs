// WebKit checks of the activity window: a computer-use task's steps in the
// feed, an app approval and its answers, refused and taken.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kCua = 'tarvo://cua';
const kRefused = 'This Computer Use confirmation is no longer pending';

// A view of the app the agent looks at, small enough to travel in an event.
const kView =
  'data:image/svg+xml;base64,' +
  Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="720">' +
      '<rect width="1280" height="720" fill="#f4f1e8"/><rect width="1280" height="72" fill="#e2b53d"/>' +
      '<rect x="60" y="130" width="760" height="36" rx="6" fill="#c8c2b0"/>' +
      '<rect x="60" y="200" width="1100" height="24" rx="6" fill="#dcd6c4"/>' +
      '<rect x="60" y="250" width="980" height="24" rx="6" fill="#dcd6c4"/></svg>',
  ).toString('base64');

// Thirteen steps start, so the first is dropped from the twelve kept; the
// last one fails.
const kSteps = [
  ...[
    ['resolve_app', 'Notes'],
    ['getAxState', 'getAxState · Notes window'],
    ['click', 'click · New note'],
    ['type_text', 'Shopping list'],
    ['press_key', 'Return'],
    ['screenshot', 'Notes window'],
    ['scroll', 'down 3'],
    ['click', 'click · Format'],
    ['select_text', 'first line'],
    ['set_value', 'Title: Shopping'],
    ['model_response', ''],
    ['getAxState', 'getAxState · Format menu'],
    ['perform_secondary_action', 'Bold'],
  ].map(([action, description]) => ({ kind: 'action', action, description, phase: 'started' })),
  { kind: 'action', action: 'perform_secondary_action', description: 'Bold', phase: 'failed' },
];

let browser;

before(async () => {
  browser = await startBrowser();
  // The window's own size, so the screenshot shows the panel as it is seen.
  await browser.driver
    .manage()
    .window()
    .setRect({ width: 390, height: 480 })
    .catch(() => {});
});

after(async () => {
  await browser?.close();
});

const texts = (selector) =>
  browser.script('return [...document.querySelectorAll(arguments[0])].map((node) => node.innerText.trim());', selector);

test('a computer-use task shows its last steps and takes the answer to an app approval', async () => {
  await browser.open('?window=cua-pip', {
    answers: { computer_use_confirm: { reject: kRefused } },
    storage: { 'tarvo.locale': 'en' },
    windowLabel: 'cua-pip',
  });
  await browser.waitFor('.cua-pip-placeholder', { text: 'Waiting for the first observation…' });
  assert.equal(await browser.script("return document.documentElement.getAttribute('data-window');"), 'cua-pip');
  assert.deepEqual(await texts('.cua-pip-header button'), []);

  await browser.emit(kCua, { kind: 'started', task: 'Write a shopping list in Notes' });
  await browser.emitMany(kCua, kSteps);
  await browser.emit(kCua, {
    kind: 'awaiting_app_approval',
    app_id: 'org.example.Notes',
    display_name: 'Notes',
    risk: 'low',
    allow_persistent: false,
    request_id: 41,
  });

  const box = await browser.waitFor('[role="alertdialog"]', { text: 'Your confirmation is needed' });
  assert.deepEqual(await texts('.cua-pip-step .cua-pip-step-label'), [
    'Setting value',
    'Waiting for model response',
    'Observing app',
    'Action failed',
  ]);
  assert.deepEqual(await texts('.cua-pip-step .cua-pip-step-description'), ['Title: Shopping', 'Format menu', 'Bold']);
  assert.deepEqual(
    await browser.script("return [...document.querySelectorAll('.cua-pip-step')].map((step) => step.className);"),
    ['cua-pip-step is-started', 'cua-pip-step is-started', 'cua-pip-step is-started', 'cua-pip-step is-failed'],
  );
  assert.equal(await browser.text('.cua-pip-placeholder'), 'Waiting for your approval');
  assert.equal(await browser.text('.cua-pip-confirm-description'), 'Allow Computer Use to use “Notes”?');
  assert.equal(await browser.text('.cua-pip-confirm-reason'), 'org.example.Notes');
  assert.deepEqual(await texts('.cua-pip-confirm button'), ['Deny and stop', 'Allow this task']);
  assert.equal(await browser.text('.cua-pip-header .cua-pip-action'), 'Stop');

  await browser.emit(kCua, { kind: 'screenshot', data_url: kView, width: 1280, height: 720 });
  await browser.waitUntil(
    "const shot = document.querySelector('img.cua-pip-shot'); return shot?.complete && shot.naturalWidth > 0;",
    { message: 'the view did not load', timeout: 3000 },
  );
  assert.equal(await browser.text('.cua-pip-badge'), 'Looking');
  await browser.screenshot('activity-window');

  await (await browser.waitFor('.cua-pip-allow', { text: 'Allow this task' })).click();
  await browser.waitFor('.cua-pip-message', { text: kRefused });
  assert.deepEqual(await browser.waitForCall('computer_use_confirm'), { approve: true, persist: 'session', requestId: 41 });
  assert.equal(await browser.script("return document.querySelector('.cua-pip-message').title;"), kRefused);
  assert.ok(await box.isDisplayed(), 'the question stays after a refused answer');

  await browser.answer('computer_use_confirm', null);
  await (await browser.waitFor('.cua-pip-allow:not(:disabled)')).click();
  assert.deepEqual(await browser.waitForCall('computer_use_confirm', { count: 2 }), {
    approve: true,
    persist: 'session',
    requestId: 41,
  });
  await browser.waitForGone('[role="alertdialog"]');
  assert.deepEqual(await browser.pageErrors(), []);
});
