// The spotlight's context bar in WebKitGTK: its two triggers, its menus whole
// with the desktop's glass under the page, the Escape order with a select
// list open, the way to the main window, creating a workspace from a folder
// and the refusals of renaming and deleting.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kPage = '?window=spotlight';
const kPersonal = { id: 1, name: 'Personal', created_at: '2026-01-01T00:00:00Z' };
const kNotes = { id: 2, name: 'Notes', created_at: '2026-01-02T00:00:00Z' };
const kAlpha = { id: 3, name: 'Alpha', created_at: '2026-01-03T00:00:00Z' };
const kRoot = {
  id: 1,
  path: '/home/u/docs',
  accessible: true,
  files: 1280,
  text_files: 1200,
  classified_files: 640,
  embedded_files: 300,
  last_indexed_at: 1_700_000_000,
};
const kEmbedding = { stage: 'embeddings', unavailable: 0, processed: 300, total: 1280, errors: 0, scan_active: false, scanned: 0 };

function answers(extra = {}) {
  return {
    account_status: {
      configured: true,
      authenticated: true,
      backend_url: null,
      user: { email: 'ada@example.com', email_verified: true },
      balance: null,
    },
    set_spotlight_glass: { applied: false, reducedTransparency: false },
    spotlight_history_page: { items: [], next_cursor: null },
    list_workspaces: [kPersonal, kNotes],
    workspace_index_status: [kRoot],
    automatic_index_status: kEmbedding,
    ...extra,
  };
}

const kOpen = { windowLabel: 'spotlight', storage: { 'tarvo.locale': 'en', 'tarvo.workspace.v1': 'Personal' } };

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

const kChip = 'button.spot-context-chip';
const kGear = 'button.spot-context-gear';
const kPanel = '#spot-context-panel';

async function panelLabel() {
  return browser.script(`return document.querySelector('${kPanel}')?.getAttribute('aria-label') ?? null;`);
}

async function pressEscape() {
  await browser.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
}

// Workspace actions wait while the spotlight is busy, so a check presses
// them once they are enabled.
async function clickEnabled(selector, text) {
  await browser.waitUntil(
    `return [...document.querySelectorAll(${JSON.stringify(selector)})]
       .some((b) => b.textContent === ${JSON.stringify(text)} && !b.disabled);`,
    { message: `${text} never became enabled` },
  );
  await browser.click(`${selector}:not(:disabled)`, { text });
}

// Opens the settings menu and waits for its first row to take the focus, so
// that the keys pressed next reach the menu.
async function openSettings() {
  await browser.click(kGear);
  await browser.waitUntil(`return document.activeElement?.matches('${kPanel} button.spot-popover-row') === true;`, {
    message: 'the settings menu never took the focus',
  });
}

async function openManage(name) {
  await browser.click(kChip);
  const manage = `${kPanel} button.spot-ws-manage[aria-label="Manage workspace ${name}"]`;
  await browser.waitUntil(`return document.querySelector(${JSON.stringify(manage)})?.disabled === false;`);
  await browser.click(manage);
  // The mode takes the focus in its next frame; typing before then would
  // lose keys to the focus move.
  await browser.waitUntil(`return document.activeElement?.matches('${kPanel} .spot-popover-back') === true;`, {
    message: 'manage mode never took the focus',
  });
}

test('the same trigger twice closes the popover and the other one switches it', async () => {
  await browser.open(kPage, { answers: answers(), ...kOpen });
  await browser.waitFor(kChip, { text: 'Personal' });
  await browser.click(kChip);
  await browser.waitFor(`${kPanel} .spot-index-summary`, { text: 'Building semantic index' });
  assert.equal(await panelLabel(), 'Workspaces');
  await browser.click(kGear);
  await browser.waitFor(`${kPanel}.spot-settings-menu`);
  assert.equal(await panelLabel(), 'Settings');
  await browser.click(kGear);
  await browser.waitForGone(kPanel);
  await browser.click(kChip);
  await browser.waitFor(kPanel);
  await browser.click(kChip);
  await browser.waitForGone(kPanel);
});

// With the glass on, the bar's own paint stops above the surface, which
// covers its lower edge; its menus, drawn inside the bar and placed above
// it, stay whole: every row is where a press lands.
test('with the glass on, both menus are whole and every row takes a press', async () => {
  const glass = { set_spotlight_glass: { applied: true, reducedTransparency: false } };
  await browser.open(kPage, { answers: answers(glass), ...kOpen });
  await browser.waitFor(kChip, { text: 'Personal' });
  await browser.waitUntil(`return document.documentElement.classList.contains('spot-native-glass');`, {
    message: 'the glass never came on',
  });
  for (const trigger of [kChip, kGear]) {
    await browser.click(trigger);
    await browser.waitFor(`${kPanel} .spot-popover-row`);
    // The rows the menu shows without scrolling.
    const rows = await browser.script(`
      const menu = document.querySelector('${kPanel}').getBoundingClientRect();
      const shown = [...document.querySelectorAll('${kPanel} .spot-popover-row')].filter((row) => {
        const box = row.getBoundingClientRect();
        return box.height > 0 && box.top >= Math.max(0, menu.top) && box.bottom <= menu.bottom;
      });
      return shown.map((row) => {
        const box = row.getBoundingClientRect();
        const hit = row.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
        return { text: row.textContent, hit };
      });`);
    assert.ok(rows.length >= 2, `rows shown under ${trigger}: ${JSON.stringify(rows)}`);
    assert.deepEqual(rows.filter((row) => !row.hit).map((row) => row.text), [], `rows a press misses under ${trigger}`);
    await browser.click(trigger);
    await browser.waitForGone(kPanel);
  }
});

test('Escape closes the popover, then the window', async () => {
  await browser.open(kPage, { answers: answers(), ...kOpen });
  await openSettings();
  await pressEscape();
  await browser.waitForGone(kPanel);
  await browser.waitUntil(`return document.activeElement === document.querySelector('${kGear}');`, {
    message: 'the focus did not return to the gear button',
  });
  assert.deepEqual(await browser.calls('dismiss_spotlight'), []);

  await pressEscape();
  await browser.waitForCall('dismiss_spotlight');
});

// Presses the down arrow until the focus is on the menu item `text`, as a
// keyboard user reaches it, and never further than once round the menu.
async function arrowTo(text) {
  for (let step = 0; step < 20; step += 1) {
    const at = await browser.script('return document.activeElement?.textContent ?? null;');
    if (at === text) return;
    await browser.driver.switchTo().activeElement().sendKeys(Key.ARROW_DOWN);
  }
  assert.fail(`the arrow keys never reached ${text}`);
}

const focusedRadio = `return (() => {
  const item = document.activeElement;
  return item?.getAttribute('role') === 'menuitemradio' ? [item.textContent, item.getAttribute('aria-checked')] : null;
})();`;

// Keyboard only: the arrow keys reach the language and appearance choices as
// they reach every item of the menu; Enter and Space choose, the choice
// applies at once and the menu stays open with the focus where it was.
test('a language or appearance chosen with the keyboard applies at once and the menu stays open', async () => {
  await browser.open(kPage, { answers: answers(), ...kOpen });
  await openSettings();
  await arrowTo('简体中文');
  await browser.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  await browser.waitFor(`${kPanel} button.spot-popover-row`, { text: '打开主窗口' });
  assert.equal(await panelLabel(), '设置');
  assert.equal(await browser.script("return localStorage.getItem('tarvo.locale');"), 'zh');
  assert.deepEqual(await browser.script(focusedRadio), ['简体中文', 'true']);

  await arrowTo('深色');
  await browser.driver.switchTo().activeElement().sendKeys(Key.SPACE);
  await browser.waitUntil(`return document.documentElement.getAttribute('data-theme') === 'dark';`, {
    message: 'Space on 深色 did not turn the theme dark',
  });
  assert.deepEqual(await browser.script(focusedRadio), ['深色', 'true']);
  assert.deepEqual(
    await browser.script(`return [...document.querySelectorAll('${kPanel} [role=menuitemradio][aria-checked=true]')].map((item) => item.textContent);`),
    ['简体中文', '深色'],
    'one choice checked in each group',
  );
  await browser.screenshot('spotlight-settings-radio-items-zh');
});

// Without a Chinese font every character of "简体中文" is the same missing-glyph
// box, as wide as any run of four characters no font has.
test('"简体中文" among the language choices is drawn with glyphs, not boxes', async () => {
  await browser.open(kPage, { answers: answers(), ...kOpen });
  await openSettings();
  const item = await browser.waitFor(`${kPanel} [role=menuitemradio]`, { text: '简体中文' });
  const widths = await browser.script(
    `const item = arguments[0];
     const width = (text) => {
       const span = document.createElement('span');
       span.style.whiteSpace = 'pre';
       span.textContent = text;
       item.appendChild(span);
       const measured = span.getBoundingClientRect().width;
       span.remove();
       return measured;
     };
     return { chinese: width('简体中文'), boxes: width('\\u0378\\u0379\\u0380\\u0381') };`,
    item,
  );
  assert.ok(widths.boxes > 0, `the boxes have no width: ${JSON.stringify(widths)}`);
  assert.ok(Math.abs(widths.chinese - widths.boxes) > 1, `"简体中文" is drawn as boxes: ${JSON.stringify(widths)}`);
});

test('"Open main window" opens its settings tab and then hides the spotlight', async () => {
  await browser.open(kPage, { answers: answers({ open_main_window: null, dismiss_spotlight: null }), ...kOpen });
  await browser.click(kGear);
  await browser.click(`${kPanel} button.spot-popover-row`, { text: 'Open main window' });
  await browser.waitForCall('dismiss_spotlight');
  const order = (await browser.calls()).map((call) => call.command).filter((name) => name === 'open_main_window' || name === 'dismiss_spotlight');
  assert.deepEqual(order, ['open_main_window', 'dismiss_spotlight']);
  assert.deepEqual(await browser.waitForCall('open_main_window'), { tab: 'settings' });
  await browser.waitForGone(kPanel);
});

test('a workspace made from /tmp/x/Alpha with no name typed is named Alpha, added, scanned and followed', async () => {
  await browser.open(kPage, {
    answers: answers({
      pick_spotlight_folder: '/tmp/x/Alpha',
      create_workspace: kAlpha,
      add_root: { id: 7, workspace_id: 3, path: '/tmp/x/Alpha', added_at: '2026-01-03T00:00:00Z' },
      scan_workspace: { hold: true },
    }),
    ...kOpen,
  });
  await browser.click(kChip);
  await browser.click(`${kPanel} button.spot-popover-row`, { text: 'Add workspace' });
  await browser.answer('list_workspaces', [kPersonal, kNotes, kAlpha]);
  await browser.click(`${kPanel} button.spot-popover-action`, { text: 'Choose folder and add' });
  assert.deepEqual(await browser.waitForCall('scan_workspace'), { workspace: 'Alpha', maxDepth: null });
  assert.deepEqual(await browser.waitForCall('create_workspace'), { name: 'Alpha' });
  assert.deepEqual(await browser.waitForCall('add_root'), { workspace: 'Alpha', path: '/tmp/x/Alpha' });
  await browser.waitFor(`${kPanel} .spot-index-headline`, { text: 'Scanning files' });
  assert.equal(await panelLabel(), 'Indexing progress');
  await browser.waitFor(kChip, { text: 'Alpha' });

  await browser.emit('tarvo://scan-progress', { workspace: 'Alpha', considered: 12, indexed: 4, unchanged: 0, skipped: 0, errors: 0, done: false });
  await browser.waitFor(`${kPanel} .spot-index-counter`, { text: '12 items scanned' });
  assert.equal(await browser.script(`return document.querySelector('${kPanel} progress').hasAttribute('value');`), false);

  await browser.release('scan_workspace', { considered: 12, indexed: 12, unchanged: 0, skipped: 0, errors: 0, fts_total: 12 });
  await browser.waitFor(`${kPanel} .spot-index-headline`, { text: 'Building semantic index' });
  await browser.waitFor(`${kPanel} button.spot-popover-action:not(:disabled)`, { text: 'Add folder' });
  assert.equal(await browser.script("return localStorage.getItem('tarvo.workspace.v1');"), 'Alpha');
});

test('a rename to a taken name and a deletion during a task say why they were refused', async () => {
  await browser.open(kPage, {
    answers: answers({ rename_workspace: { reject: 'workspace_name_taken' }, delete_workspace: { reject: 'workspace_busy' } }),
    ...kOpen,
  });
  await openManage('Notes');
  const name = await browser.waitFor(`${kPanel} .spot-popover-field input`);
  await name.clear();
  await name.sendKeys('Personal');
  await clickEnabled(`${kPanel} button[type="submit"]`, 'Save name');
  await browser.waitFor(`${kPanel} .spot-popover-error`, { text: 'This name already exists. Choose another name.' });
  assert.deepEqual(await browser.waitForCall('rename_workspace'), { workspaceId: 2, expectedName: 'Notes', name: 'Personal' });

  await browser.click(`${kPanel} .spot-popover-destructive`, { text: 'Delete workspace…' });
  await clickEnabled(`${kPanel} button.spot-popover-destructive`, 'Delete workspace');
  await browser.waitFor(`${kPanel} .spot-popover-error`, { text: 'A task is running. Try again after it finishes.' });
  assert.deepEqual(await browser.waitForCall('delete_workspace'), { workspaceId: 2, expectedName: 'Notes' });
  await browser.waitFor(`${kPanel} .spot-popover-heading`, { text: 'Delete workspace?' });
});

test('with the panel dragged high the popover opens below the pill, never taller than the room there', async (t) => {
  await browser.open(kPage, { answers: answers(), ...kOpen });
  await browser.waitFor(kChip, { text: 'Personal' });
  // A short window, so that the menu has less room below the pill than it needs.
  await browser.driver.manage().window().setRect({ width: 1280, height: 420 });
  t.after(() => browser.driver.manage().window().setRect({ width: 1280, height: 900 }));
  // Where a drag leaves the panel: near the window's top, the menus below.
  await browser.script("const root = document.getElementById('root'); root.style.setProperty('--spot-top', '40px'); root.setAttribute('data-spot-menu-below', '');");
  await browser.click(kGear);
  await browser.waitFor(`${kPanel}.spot-settings-menu`);
  const box = await browser.waitUntil(`
    const pill = document.querySelector('.spot-pill').getBoundingClientRect();
    const panel = document.querySelector('${kPanel}').getBoundingClientRect();
    return panel.top > pill.bottom ? { pillBottom: pill.bottom, top: panel.top, bottom: panel.bottom, height: innerHeight } : null;`);
  assert.ok(Math.abs(box.top - (box.pillBottom + 8)) <= 1, `the popover starts at ${box.top}, the pill ends at ${box.pillBottom}`);
  assert.ok(box.bottom <= box.height - 12 + 1, `the popover ends at ${box.bottom} in a window ${box.height} high`);
  assert.ok(box.height < 500, `the window stayed ${box.height} high`);
  const scrolls = await browser.script(`const panel = document.querySelector('${kPanel}'); return panel.scrollHeight > panel.clientHeight;`);
  assert.equal(scrolls, true, 'the menu was not cut to the room below the pill');
  const onTop = await browser.script(`
    const panel = document.querySelector('${kPanel}').getBoundingClientRect();
    const hit = document.elementFromPoint(panel.left + 20, panel.top + 10);
    return document.querySelector('${kPanel}').contains(hit);`);
  assert.equal(onTop, true, 'the popover lies under the surface');
});

// A short window (a small or scaled screen) with the panel where it rests:
// the settings menu is not cut above the bar; it opens below the pill or,
// with room enough on neither side, over the panel, whole.
test('in a short window the settings menu opens where it fits', async (t) => {
  await browser.open(kPage, { answers: answers(), ...kOpen });
  await browser.waitFor(kChip, { text: 'Personal' });
  await browser.driver.manage().window().setRect({ width: 720, height: 540 });
  t.after(() => browser.driver.manage().window().setRect({ width: 1280, height: 900 }));
  await browser.click(kGear);
  await browser.waitFor(`${kPanel}.spot-settings-menu`);
  const placed = await browser.waitUntil(`
    const panel = document.querySelector('${kPanel}');
    const box = panel.getBoundingClientRect();
    if (box.height === 0) return null;
    return { inside: box.top >= 0 && box.bottom <= innerHeight, scrolls: panel.scrollHeight > panel.clientHeight + 1 };`);
  assert.deepEqual(placed, { inside: true, scrolls: false });
  // Every item takes a press where it is drawn.
  const covered = await browser.script(`
    return [...document.querySelectorAll('${kPanel} button')].filter((button) => {
      const box = button.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return !button.contains(hit);
    }).map((button) => button.textContent.trim());`);
  await browser.screenshot('spotlight-settings-720x540');
  assert.deepEqual(covered, []);
  await browser.screenshot('spotlight-settings-720x540');
  await browser.script("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");
});

test('the workspace popover as it looks', async () => {
  await browser.open(kPage, { answers: answers(), ...kOpen });
  await browser.click(kChip);
  await browser.waitFor(`${kPanel} .spot-index-counter`, { text: '300' });
  await browser.screenshot('spotlight-popover');
  assert.deepEqual(await browser.pageErrors(), []);
});
