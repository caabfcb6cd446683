// WebKit checks of the page's shell and of the stand-in bridge that every
// other WebKit check relies on: the main window's rail and tabs, the
// spotlight page, and theme changes crossing the shell.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kSignedIn = {
  configured: true,
  backend_url: 'https://accounts.test',
  authenticated: true,
  user: { email: 'ada@example.com' },
  balance: null,
};
const kWorkspaces = [
  { id: 1, name: 'Thesis', created_at: '2024-01-02T03:04:05Z' },
  { id: 2, name: 'Taxes', created_at: '2024-02-03T04:05:06Z' },
];

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

async function openMain(extra = {}) {
  await browser.open('?window=main', {
    answers: { account_status: kSignedIn, list_workspaces: kWorkspaces, ...extra },
    storage: { 'tarvo.locale': 'en' },
  });
  await browser.waitFor('aside.app-rail[aria-label="Main navigation"]');
}

async function heading() {
  return browser.script("return document.querySelector('.app-content-heading h1')?.textContent ?? null");
}

async function waitForHeading(text) {
  await browser.waitFor('.app-content-heading h1', { text });
  assert.equal(await heading(), text);
}

test('the main window shows its rail from the shell answers and switches tabs', async () => {
  await openMain();
  await browser.waitFor('.rail-account', { text: 'ada@example.com' });
  await browser.waitFor('.rail-workspaces .rail-link', { text: 'Taxes' });
  await waitForHeading('Tarvo');
  assert.ok(await browser.waitForCall('account_status') !== undefined);

  const rail = await browser.driver.findElement(By.css('.app-rail'));
  const settings = await rail.findElement(By.xpath(".//button[contains(., 'Settings')]"));
  await settings.click();
  await waitForHeading('Settings');
  await browser.waitFor('.app-management-view .settings-panel');
  await browser.waitForGone('.app-chat-view');
  assert.equal(await settings.getAttribute('aria-current'), 'page');

  await (await browser.waitFor('.rail-manage')).click();
  await waitForHeading('Workspaces');
  await browser.waitFor('.workspace-panel[data-active="true"]');
  // The settings panel is mounted only while its tab shows.
  await browser.waitForGone('.settings-panel', { visible: false });

  // A workspace button makes that workspace current and returns to the chat,
  // keeping the workspaces panel mounted behind it.
  await (await browser.waitFor('.rail-workspaces .rail-link', { text: 'Thesis' })).click();
  await waitForHeading('Thesis');
  await browser.waitFor('.rail-workspaces .rail-link[aria-pressed="true"]', { text: 'Thesis' });
  await browser.waitFor('.workspace-panel[data-active="false"]', { visible: false });
  assert.equal(await browser.script("return localStorage.getItem('tarvo.workspace.v1')"), 'Thesis');

  await browser.screenshot('shell-main-window');
});

test('the shell picks the main tab by event, ignoring other payloads', async () => {
  await openMain();
  await waitForHeading('Tarvo');
  assert.equal(await browser.emit('tarvo://main-tab', 'memory'), 1);
  assert.equal(await browser.emit('tarvo://main-tab', 'settings'), 1);
  // The events arrive in order, so once the second shows, the first did
  // nothing visible.
  await waitForHeading('Settings');
  await browser.emit('tarvo://main-tab', 'chat');
  await waitForHeading('Tarvo');
});

test('the spotlight window page loads with its own look and dismisses through the shell', async () => {
  await browser.open('?window=spotlight&tab=settings', {
    answers: { account_status: kSignedIn, dismiss_spotlight: null },
    // A first launch opens the welcome over the panel; this one is a later launch.
    storage: { 'tarvo.locale': 'en', 'tarvo.welcome.v1': 'complete' },
    windowLabel: 'spotlight',
  });
  const input = await browser.waitFor('input.spot-input[placeholder="Ask anything…"]');
  assert.equal(await browser.script('return document.documentElement.dataset.window'), 'spotlight');
  assert.equal(await browser.script('return document.activeElement?.className'), 'spot-input');
  assert.equal(await browser.script("return document.querySelector('.app-rail')"), null);
  assert.equal(await browser.script('return window.__TARVO__.windowLabel'), 'spotlight');

  await input.sendKeys('weather');
  assert.equal(await input.getAttribute('value'), 'weather');
  await browser.driver.actions().move({ x: 5, y: 5 }).press().release().perform();
  await browser.waitForCall('dismiss_spotlight');
});

test('a theme change crosses the shell and lands in the document and storage', async () => {
  await openMain();
  await browser.waitUntil("return document.documentElement.dataset.theme === 'light'");

  // Another window's choice, as the shell delivers it.
  await browser.emit('tarvo://theme-changed', 'dark');
  await browser.waitUntil("return document.documentElement.dataset.theme === 'dark'");
  assert.equal(await browser.script("return localStorage.getItem('tarvo.theme')"), 'dark');

  // A payload that is no theme choice changes nothing.
  await browser.emit('tarvo://theme-changed', 'sepia');
  await browser.emit('tarvo://theme-changed', 'light');
  await browser.waitUntil("return document.documentElement.dataset.theme === 'light'");
  assert.equal(await browser.script("return localStorage.getItem('tarvo.theme')"), 'light');

  // What the page emits is recorded, and the shell hands it back to the
  // page's own listeners as it does for every window.
  await browser.script("return window.__TARVO__.emit('tarvo://theme-changed', 'dark')");
  assert.deepEqual(await browser.waitForEmit('tarvo://theme-changed'), 'dark');
  await browser.waitUntil("return document.documentElement.dataset.theme === 'dark'");
  assert.deepEqual(await browser.emitted(), [{ event: 'tarvo://theme-changed', payload: 'dark' }]);
});

test('a stored theme and language are in place before the app starts', async () => {
  await browser.open('?window=main', {
    answers: { account_status: kSignedIn, list_workspaces: kWorkspaces },
    storage: { 'tarvo.locale': 'zh', 'tarvo.theme': 'dark' },
  });
  await browser.waitFor('aside.app-rail[aria-label="主导航"]');
  assert.equal(await browser.script('return document.documentElement.dataset.theme'), 'dark');
  assert.equal(await browser.script('return document.documentElement.lang'), 'zh-Hans');
  // A later open starts from its own storage alone.
  await openMain();
  assert.equal(await browser.script("return localStorage.getItem('tarvo.theme')"), null);
});

test('the stand-in bridge answers, holds, refuses and targets as the shell does', async () => {
  await openMain({ answered: { value: [1, 2] }, refused: { reject: 'Folder unavailable: /x' }, slow: { hold: true } });
  const settle = (command) =>
    browser.script(
      `return window.__TARVO__.invoke(arguments[0], { n: 1 }).then(
         (value) => ({ value }), (error) => ({ error: typeof error === 'string' ? error : 'not text: ' + error }))`,
      command,
    );
  const cases = [
    { command: 'answered', outcome: { value: { value: [1, 2] } } },
    { command: 'refused', outcome: { error: 'Folder unavailable: /x' } },
    { command: 'unknown_one', outcome: { error: 'Command unknown_one not found' } },
  ];
  for (const { command, outcome } of cases) {
    assert.deepEqual(await settle(command), outcome, command);
  }
  await browser.fail('answered', 'account_sign_in_required');
  assert.deepEqual(await settle('answered'), { error: 'account_sign_in_required' });
  assert.deepEqual(await browser.waitForCall('answered', { count: 2 }), { n: 1 });

  // Held calls settle oldest first, whichever way the check decides.
  await browser.script(
    `window.slowResults = [];
     for (const n of [1, 2]) window.__TARVO__.invoke('slow', { n }).then(
       (value) => window.slowResults.push(['value', n, value]), (error) => window.slowResults.push(['error', n, error]));`,
  );
  await browser.release('slow', { ok: true });
  await browser.release('slow', 'quota exceeded', { reject: true });
  assert.deepEqual(await browser.waitUntil('return window.slowResults.length === 2 && window.slowResults'), [
    ['value', 1, { ok: true }],
    ['error', 2, 'quota exceeded'],
  ]);

  // A listener aimed at another window hears nothing; one for this window
  // hears every payload of a batch, in order.
  // Registration completes in a later turn, as the shell's does.
  const registeredAtOnce = await browser.script(
    `window.heard = [];
     window.__TARVO__.listen('probe', (e) => window.heard.push(['other', e.payload]), { target: 'spotlight' });
     let registered = false;
     window.__TARVO__.listen('probe', (e) => window.heard.push(['own', e.payload, e.windowLabel]), { target: 'main' })
       .then(() => { registered = true; });
     await Promise.resolve();
     return registered;`,
  );
  assert.equal(registeredAtOnce, false);
  assert.deepEqual(await browser.emitMany('probe', [1, 2, 3]), [1, 1, 1]);
  assert.deepEqual(await browser.script('return window.heard'), [
    ['own', 1, 'main'],
    ['own', 2, 'main'],
    ['own', 3, 'main'],
  ]);
  assert.deepEqual(await browser.pageErrors(), []);
});

test('waits end with an error that says what was missing', async () => {
  await openMain();
  const cases = [
    { wait: () => browser.waitFor('.no-such-thing', { timeout: 200 }), message: /nothing shown matches \.no-such-thing/ },
    { wait: () => browser.waitForCall('never_called', { timeout: 200 }), message: /never_called was called 0 time/ },
    { wait: () => browser.emit('tarvo://nobody-listens', 1, { timeout: 200 }), message: /no listener for tarvo:\/\/nobody-listens/ },
    { wait: () => browser.release('account_status', null, { timeout: 200 }), message: /no held call of account_status/ },
  ];
  for (const { wait, message } of cases) await assert.rejects(wait(), message);
});

// On a short screen (800 x 480, the window's frame taken off) every control
// of the rail comes into sight when the Tab key gives it the focus: the
// recent chats' New chat button among them, which the chats' own scroll
// area once shrank out of sight.
test('on a short window each rail control the Tab key reaches is in sight', async (t) => {
  await browser.driver.manage().window().setRect({ width: 800, height: 440 });
  t.after(() => browser.driver.manage().window().setRect({ width: 1280, height: 900 }).catch(() => {}));
  await openMain({
    chat_list_conversations_page: { items: [], next_cursor: null },
    chat_get_messages_page: { items: [], next_before: null },
    ask_recommendations: [],
    chat_layout_get: 'simple',
  });
  await browser.waitFor('.app-rail button', { text: 'New chat' });
  await browser.script("document.querySelector('.app-rail button').focus();");
  const seen = [];
  for (let press = 0; press < 16; press += 1) {
    const stop = await browser.script(`
      const element = document.activeElement;
      if (!element?.closest('.app-rail')) return null;
      const box = element.getBoundingClientRect();
      const rail = element.closest('.app-rail').getBoundingClientRect();
      // In sight: inside the rail and the window, and not clipped away by
      // a scroll area around it (a press at its middle reaches it).
      const inside = box.height > 0 && box.top >= rail.top - 1 && box.bottom <= Math.min(rail.bottom, innerHeight) + 1;
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const shown = inside && hit !== null && element.contains(hit);
      return { text: element.textContent.trim(), shown };`);
    if (stop === null) break;
    seen.push(stop);
    await browser.driver.switchTo().activeElement().sendKeys(Key.TAB);
  }
  assert.ok(seen.some((stop) => stop.text === 'New chat'), JSON.stringify(seen));
  assert.deepEqual(seen.filter((stop) => !stop.shown), [], 'rail stops out of sight');
});
