// WebKit checks of the spotlight window's frame: Escape and presses outside
// the panel hide it, dragging the panel lifts it before the window moves,
// presses on inputs and text start no drag, and the glass record upkeep.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, Origin } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kReady = {
  configured: true,
  backend_url: 'https://accounts.test/v1',
  authenticated: true,
  user: { id: 'u-1', email: 'ada@example.com', email_verified: true },
  balance: null,
};

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

async function openSpotlight(answers = {}) {
  await browser.open('?window=spotlight', {
    answers: {
      account_status: kReady,
      dismiss_spotlight: null,
      drag_spotlight_window: null,
      set_spotlight_glass: { applied: false, reducedTransparency: false },
      list_workspaces: [],
      spotlight_history_page: { items: [], next_cursor: null },
      ...answers,
    },
    storage: { 'tarvo.locale': 'en', 'tarvo.welcome.v1': 'complete' },
    windowLabel: 'spotlight',
  });
  await browser.waitFor('.spot-root .spot-surface');
  await browser.waitForCall('set_spotlight_glass');
}

// Two frames: whatever the page scheduled for the next frame has run.
async function frames() {
  await browser.script('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));');
}

async function pressEscape() {
  await browser.driver.actions().sendKeys(Key.ESCAPE).perform();
}

async function dismissals() {
  return (await browser.calls('dismiss_spotlight')).length;
}

test('Escape hides the window unless a dialog or select list has it', async () => {
  await openSpotlight();
  const overlays = [
    ['a modal dialog', "const d = document.createElement('dialog'); d.className = 'e2e-overlay'; d.textContent = 'Confirm'; document.body.append(d); d.showModal();"],
    ['dialog content', "const d = document.createElement('div'); d.className = 'e2e-overlay'; d.setAttribute('role', 'dialog'); d.setAttribute('data-state', 'open'); document.body.append(d);"],
    ['an open select list', "const d = document.createElement('div'); d.className = 'e2e-overlay'; d.setAttribute('role', 'listbox'); d.setAttribute('data-state', 'open'); document.body.append(d);"],
  ];
  for (const [name, open] of overlays) {
    await browser.script(open);
    await pressEscape();
    assert.equal(await dismissals(), 0, `Escape over ${name} hid the window`);
    await browser.script("document.querySelectorAll('.e2e-overlay').forEach((e) => e.remove());");
  }
  await pressEscape();
  await browser.waitForCall('dismiss_spotlight');
  assert.equal(await dismissals(), 1);
  assert.deepEqual(await browser.pageErrors(), []);
});

test('Escape closes an open past-chats list before it hides the window', async () => {
  await openSpotlight();
  const input = await browser.waitFor('input[name="spotlight-query"]');
  await browser.click('.spot-history-toggle');
  await browser.waitFor('input[name="spotlight-query"][placeholder="Search past chats…"]');
  await input.sendKeys('taxes');
  await pressEscape();
  await browser.waitFor('input[name="spotlight-query"][placeholder="Ask anything…"]');
  assert.equal(await dismissals(), 0);
  assert.equal(await browser.script('return document.activeElement?.name'), 'spotlight-query');
  await pressEscape();
  await browser.waitForCall('dismiss_spotlight');
});

test('a press outside the panel hides the window, one inside does not', async () => {
  await openSpotlight();
  const pill = await browser.waitFor('.spot-pill');
  await browser.driver.actions().move({ origin: pill, x: 0, y: 0 }).press().release().perform();
  assert.equal(await dismissals(), 0);
  await browser.driver.actions().move({ x: 5, y: 5 }).press().release().perform();
  await browser.waitForCall('dismiss_spotlight');
});

async function dragFrom(element, offset, dy) {
  await browser.driver
    .actions()
    .move({ origin: element, ...offset })
    .press()
    .move({ origin: Origin.POINTER, x: 0, y: Math.round(dy / 2), duration: 100 })
    .move({ origin: Origin.POINTER, x: 0, y: dy - Math.round(dy / 2), duration: 100 })
    .release()
    .perform();
}

async function panelTop() {
  return browser.script("return parseFloat(getComputedStyle(document.getElementById('root')).paddingTop)");
}

async function windowMovement() {
  const calls = await browser.calls('drag_spotlight_window');
  return calls.reduce((sum, { args }) => ({ x: sum.x + args.deltaX, y: sum.y + args.deltaY }), { x: 0, y: 0 });
}

test('dragging the pill up lifts the panel to 8 px before the window moves', async () => {
  await openSpotlight();
  const restingTop = await panelTop();
  assert.ok(restingTop >= 220, `resting top ${restingTop}`);
  const strip = await browser.waitFor('.spot-drag-strip', { visible: false });
  const { y, height } = await strip.getRect();
  // Up to 5 px below the page's top: more than the panel can rise.
  const up = Math.round(y + height / 2) - 5;
  assert.ok(up > restingTop - 8);
  await dragFrom(strip, { x: 0, y: 0 }, -up);

  await browser.waitUntil("return document.getElementById('root').style.getPropertyValue('--spot-top') === '8px'");
  assert.equal(await panelTop(), 8);
  assert.equal(await browser.script("return document.getElementById('root').hasAttribute('data-spot-menu-below')"), true);
  await browser.waitForCall('drag_spotlight_window');
  const lifted = restingTop - 8;
  assert.deepEqual(await windowMovement(), { x: 0, y: -(up - lifted) });

  // Down again: the panel returns to rest first and the window takes the rest.
  await dragFrom(strip, { x: 0, y: 0 }, lifted + 40);
  await browser.waitUntil("return !document.getElementById('root').style.getPropertyValue('--spot-top')");
  assert.equal(await panelTop(), restingTop);
  assert.equal(await browser.script("return document.getElementById('root').hasAttribute('data-spot-menu-below')"), false);
  assert.deepEqual(await windowMovement(), { x: 0, y: -(up - lifted) + 40 });
  assert.equal(await dismissals(), 0);
});

test('a press on the input or on answer text starts no drag; beside the text it does', async () => {
  await openSpotlight();
  // Answer text as an answer shows it, without running a turn.
  await browser.script(`
    const area = document.createElement('div');
    area.className = 'chat-rich-text e2e-answer';
    area.innerHTML = '<p style="margin:0;padding:8px 18px;font-size:16px">Paris is the capital.</p>';
    document.querySelector('.spot-surface').append(area);
  `);
  const field = await browser.waitFor('input[name="spotlight-query"]');
  const paragraph = await browser.driver.findElement(By.css('.e2e-answer p'));
  const { width } = await paragraph.getRect();
  const textStart = -Math.floor(width / 2) + 24;

  await dragFrom(field, { x: 0, y: 0 }, -150);
  await dragFrom(paragraph, { x: textStart, y: 0 }, -150);
  await frames();
  assert.equal(await browser.script("return document.getElementById('root').style.getPropertyValue('--spot-top')"), '');
  assert.deepEqual(await browser.calls('drag_spotlight_window'), []);

  const restingTop = await panelTop();
  await dragFrom(paragraph, { x: Math.floor(width / 2) - 20, y: 0 }, -50);
  await browser.waitUntil(`return parseFloat(getComputedStyle(document.getElementById('root')).paddingTop) === ${restingTop - 50}`);
  assert.deepEqual(await browser.calls('drag_spotlight_window'), []);
});

test('the glass record carries the first 32 of 40 surfaces and is not resent unchanged', async () => {
  await openSpotlight();
  await browser.script(`
    for (let i = 0; i < 40; i += 1) {
      const s = document.createElement('div');
      s.className = 'spot-popover e2e-surface';
      s.style.cssText = 'position:fixed;width:20px;height:20px;border-radius:6px;left:' + (i * 25) + 'px;top:10px';
      document.body.append(s);
    }
  `);
  const rect = await browser.waitUntil(`
    const sent = window.__tarvoE2E.calls.filter((c) => c.command === 'set_spotlight_glass');
    const last = sent[sent.length - 1].args.rect;
    return last.surfaces.length === 32 ? last : null;
  `);
  const popovers = rect.surfaces.filter((s) => s.width === 20 && s.height === 20);
  assert.ok(popovers.length >= 30, `${popovers.length} of the added surfaces sent`);
  assert.ok(rect.surfaces.every((s) => s.x + s.width <= rect.viewportWidth && s.radius <= s.width / 2));
  assert.equal(rect.dark, false);

  const sent = (await browser.calls('set_spotlight_glass')).length;
  await browser.script("window.dispatchEvent(new Event('resize')); window.dispatchEvent(new Event('tarvo:spotlight-layout'));");
  await frames();
  await frames();
  assert.equal((await browser.calls('set_spotlight_glass')).length, sent);
});

for (const [applied, glass, background] of [
  [false, false, 'rgb(245, 245, 245)'],
  [true, true, 'rgba(255, 255, 255, 0.04)'],
]) {
  test(`a glass reply with applied ${applied} ${glass ? 'turns the panel translucent' : 'keeps the opaque look'}`, async () => {
    await openSpotlight({ set_spotlight_glass: { applied, reducedTransparency: false } });
    await frames();
    await browser.waitUntil(
      `return document.documentElement.classList.contains('spot-native-glass') === ${glass}`,
    );
    const shown = await browser.script("return getComputedStyle(document.querySelector('.spot-surface')).backgroundColor");
    assert.equal(shown, background);
    if (!glass) await browser.screenshot('spotlight-frame');
  });
}
