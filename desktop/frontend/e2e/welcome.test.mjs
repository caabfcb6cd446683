// WebKit checks of the first-run walkthrough over the spotlight: the create
// form when there is no workspace, a refused duplicate name, a folder save
// that fails half-way and its retry, and the access step's way on that waits
// for a folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kUnverified = {
  configured: true,
  backend_url: 'https://accounts.test/v1',
  authenticated: true,
  user: { id: 'u-1', email: 'ada@example.com', email_verified: false },
  balance: null,
};
const kReady = { ...kUnverified, user: { ...kUnverified.user, email_verified: true } };
const kResearch = { id: 1, name: 'Research', created_at: '2024-01-01T00:00:00Z' };
const kTopicLabels = ['Local file tree', 'Quick screenshots', 'Computer Use', 'Web search', 'Create presentations', 'Memory'];

// Everything the access step needs is in place except the folders.
const kAccessReady = {
  desktop_permissions_status: { screenshot: 'granted', computer_use: { ready: true, platform: 'linux' } },
  browser_status: {
    chrome_installed: false,
    edge_installed: false,
    any_extension_connected: false,
    chrome_extension_connected: false,
    native_host_installed: false,
  },
  computer_use_is_enabled: true,
  desktop_capture_check_status: { tested_for_build: true },
};

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

function root(id, path) {
  return { id, workspace_id: 1, path, added_at: '2024-01-01T00:00:00Z' };
}

async function openWelcome(answers = {}) {
  await browser.open('?window=spotlight', {
    answers: {
      account_status: kUnverified,
      dismiss_spotlight: null,
      drag_spotlight_window: null,
      set_spotlight_glass: { applied: false, reducedTransparency: false },
      spotlight_history_page: { items: [], next_cursor: null },
      get_runtime_status: { spotlight_hotkey: 'Super+Space' },
      list_workspaces: [kResearch],
      list_roots: [],
      scan_workspace: { considered: 0, indexed: 0, unchanged: 0, skipped: 0, errors: 0, fts_total: 0 },
      ...answers,
    },
    storage: { 'tarvo.locale': 'en' },
    windowLabel: 'spotlight',
  });
  await browser.waitFor('.welcome-dialog[data-step="summon"]');
}

async function walkToWorkspace() {
  await browser.click('.welcome-dialog button', { text: 'Get to know Tarvo' });
  for (const label of kTopicLabels) await browser.click('.welcome-dialog button', { text: `Next: ${label}` });
  await browser.click('.welcome-dialog button', { text: 'Create or choose a workspace' });
  await browser.waitFor('.welcome-dialog[data-step="workspace"]');
}

async function buttonDisabled(text) {
  return browser.script(
    `return [...document.querySelectorAll('.welcome-dialog button')].find((b) => b.textContent.trim() === arguments[0])?.disabled ?? null;`,
    text,
  );
}

async function pick(path) {
  await browser.answer('pick_spotlight_folder', path);
  await browser.click('.welcome-folders button', { text: 'Add folder' });
  await browser.waitFor('.welcome-folder[data-state="pending"] code', { text: path });
}

test('with no workspace the workspace step opens the create form without Cancel', async () => {
  await openWelcome({ list_workspaces: [] });
  await walkToWorkspace();
  const form = await browser.waitFor('form.welcome-create[aria-label="Create workspace"]');
  const buttons = await browser.script('return [...arguments[0].querySelectorAll("button")].map((b) => b.textContent.trim());', form);
  assert.deepEqual(buttons, ['Create workspace']);
  assert.equal(await browser.script('return document.activeElement?.id'), 'welcome-workspace-name');
  assert.equal(await browser.script('return document.querySelector(".welcome-dialog figure") === null'), true);
});

test('an existing name is refused and nothing is sent', async () => {
  await openWelcome();
  await walkToWorkspace();
  await browser.click('.welcome-workspace-field button', { text: 'Create workspace' });
  const field = await browser.waitFor('#welcome-workspace-name');
  await field.sendKeys(' Research ', Key.ENTER);
  await browser.waitFor('.welcome-dialog [role="alert"]', {
    text: 'That workspace already exists. Choose it or use a different name.',
  });
  assert.deepEqual(await browser.calls('create_workspace'), []);
  assert.deepEqual(await browser.pageErrors(), []);
});

test('a failed second folder keeps the first, Retry saves the other two', async () => {
  await openWelcome();
  await walkToWorkspace();
  await browser.waitFor('.welcome-folders .welcome-folder-count', { text: '0 folders selected' });
  for (const path of ['/home/ada/one', '/home/ada/two', '/home/ada/three']) await pick(path);
  await browser.hold('add_root');
  await browser.click('.welcome-folders button', { text: 'Confirm and continue' });
  await browser.release('add_root', root(11, '/home/ada/one'));
  await browser.release('add_root', 'Folder unavailable: /home/ada/two', { reject: true });

  const alert = await browser.waitFor('.welcome-folders [role="alert"]');
  assert.match(await alert.getText(), /^Some folders could not be saved\. Retry to save the remaining folders\. Folder unavailable: \/home\/ada\/two/);
  await browser.waitFor('.welcome-folder[data-state="saved"]', { text: '/home/ada/one' });
  const rows = await browser.script(
    'return [...document.querySelectorAll(".welcome-folder")].map((li) => li.dataset.state + " " + li.querySelector("code").textContent);',
  );
  assert.deepEqual(rows, ['saved /home/ada/one', 'pending /home/ada/two', 'pending /home/ada/three']);
  assert.equal((await browser.calls('add_root')).length, 2);
  await browser.screenshot('welcome');

  await browser.click('.welcome-folders [role="alert"] button', { text: 'Retry' });
  await browser.release('add_root', root(12, '/home/ada/two'));
  await browser.release('add_root', root(13, '/home/ada/three'));
  await browser.waitFor('.welcome-dialog[data-step="account"]');
  const saved = (await browser.calls('add_root')).map(({ args }) => args.path);
  assert.deepEqual(saved, ['/home/ada/one', '/home/ada/two', '/home/ada/two', '/home/ada/three']);
  // Not yet verified: no scan starts.
  assert.deepEqual(await browser.calls('scan_workspace'), []);
});

test('"Setup complete, continue" stays disabled while the workspace has no folder', async () => {
  await openWelcome({ add_root: root(21, '/home/ada/docs'), ...kAccessReady });
  await walkToWorkspace();
  await pick('/home/ada/docs');
  await browser.click('.welcome-folders button', { text: 'Confirm and continue' });
  await browser.waitFor('.welcome-dialog[data-step="account"]');

  // Verifying the e-mail elsewhere moves the walkthrough on to access set-up.
  await browser.answer('account_status', kReady);
  await browser.emit('tarvo://account-state-changed', null);
  await browser.waitFor('.welcome-dialog[data-step="permissions"] .welcome-permissions');
  await browser.waitFor('.welcome-permissions .welcome-permission-section', { text: 'Choose a folder' });
  assert.equal(await buttonDisabled('Setup complete, continue'), true);
  // However tall the access cards, the footer's buttons stay inside the
  // dialog and the window, even in a short window.
  await browser.driver.manage().window().setRect({ width: 900, height: 520 }).catch(() => {});
  const footer = await browser.script(`
    const dialog = document.querySelector('.welcome-dialog').getBoundingClientRect();
    return [...document.querySelectorAll('.ob-footer button')].map((button) => {
      const box = button.getBoundingClientRect();
      return { text: button.textContent.trim(), inside: box.top >= dialog.top && box.bottom <= dialog.bottom + 0.5 && box.bottom <= innerHeight };
    });
  `);
  assert.deepEqual(footer, [{ text: 'Back', inside: true }, { text: 'Continue later', inside: true }]);
  await browser.driver.manage().window().setRect({ width: 1280, height: 900 }).catch(() => {});

  await browser.answer('list_roots', [root(21, '/home/ada/docs')]);
  await browser.click('.welcome-permissions button', { text: 'Recheck' });
  await browser.waitUntil(
    `return [...document.querySelectorAll('.welcome-dialog button')].find((b) => b.textContent.trim() === 'Setup complete, continue')?.disabled === false;`,
  );
  await browser.click('.welcome-permissions button', { text: 'Setup complete, continue' });
  await browser.waitFor('.welcome-dialog[data-step="chat"]', { text: '/home/ada/docs' });
  assert.deepEqual(await browser.pageErrors(), []);
});

// The spotlight's window takes the work area's size on a small or scaled
// screen: 720 x 540 logical pixels on a 1920 x 1080 screen at scale 2, and
// 720 x 600 on a 1024 x 600 one. At either size every step of the tour keeps
// its dialog and all its footer's buttons in sight, and each way on is
// pressed with the mouse.
for (const [width, height] of [[720, 540], [720, 600]]) {
  test(`the whole tour is usable in a ${width} x ${height} spotlight`, async (t) => {
    await openWelcome({ add_root: root(21, '/home/ada/docs'), ...kAccessReady });
    await browser.driver.manage().window().setRect({ width, height });
    t.after(() => browser.driver.manage().window().setRect({ width: 1280, height: 900 }).catch(() => {}));
    const inSight = () =>
      browser.script(`
        const dialog = document.querySelector('.welcome-dialog').getBoundingClientRect();
        const buttons = [...document.querySelectorAll('.welcome-dialog .ob-footer button, .welcome-dialog > button')];
        const outside = buttons
          .filter((button) => {
            const box = button.getBoundingClientRect();
            return box.top < Math.max(dialog.top, 0) - 0.5 || box.bottom > Math.min(dialog.bottom, innerHeight) + 0.5 ||
              box.left < 0 || box.right > innerWidth + 0.5;
          })
          .map((button) => button.textContent.trim());
        // The figure's "Interactive example" tag covers nothing it shows.
        const tag = document.querySelector('.welcome-dialog .ob-example-tag')?.getBoundingClientRect();
        const covered = !tag ? [] : [...document.querySelectorAll('.welcome-dialog .ob-scene *')]
          .filter((part) => part.children.length === 0 && part.textContent.trim() !== '')
          .filter((part) => {
            const box = part.getBoundingClientRect();
            return box.left < tag.right && tag.left < box.right && box.top < tag.bottom && tag.top < box.bottom;
          })
          .map((part) => part.textContent.trim());
        return { step: document.querySelector('.welcome-dialog').dataset.step, dialogInside: dialog.top >= 0 && dialog.bottom <= innerHeight + 0.5, outside, covered };
      `);
    const steps = [];
    const check = async () => {
      const seen = await inSight();
      steps.push(seen.step);
      assert.deepEqual(seen, { step: seen.step, dialogInside: true, outside: [], covered: [] });
    };
    // The way on may sit below the fold of the step's body: the user
    // scrolls the body (never the window) to it, and it is then in sight.
    const forward = async (text) => {
      const shown = await browser.script(
        `const button = [...document.querySelectorAll('.welcome-dialog .ob-forward')].find((b) => b.textContent.trim() === arguments[0]);
         if (!button) return null;
         button.scrollIntoView({ block: 'nearest' });
         const box = button.getBoundingClientRect();
         const dialog = document.querySelector('.welcome-dialog').getBoundingClientRect();
         return { scrolled: document.scrollingElement.scrollTop, inside: box.top >= dialog.top && box.bottom <= Math.min(dialog.bottom, innerHeight) + 0.5 };`,
        text,
      );
      assert.deepEqual(shown, { scrolled: 0, inside: true }, text);
      await browser.click('.welcome-dialog .ob-forward', { text });
    };
    await check();
    await forward('Get to know Tarvo');
    for (const label of kTopicLabels) {
      await check();
      await forward(`Next: ${label}`);
    }
    await check();
    // Back and on again, with the mouse.
    await browser.click('.welcome-dialog .ob-footer button', { text: 'Back' });
    await check();
    await forward(`Next: ${kTopicLabels.at(-1)}`);
    await forward('Create or choose a workspace');
    await browser.waitFor('.welcome-dialog[data-step="workspace"]');
    await check();
    assert.ok(steps.length >= kTopicLabels.length + 3, steps.join(' '));
    await browser.screenshot(`welcome-${width}x${height}`);
    await browser.click('.welcome-dialog .ob-footer button', { text: 'Continue later' });
    await browser.waitForGone('.welcome-dialog');
    assert.deepEqual(await browser.pageErrors(), []);
  });
}

test('the summon step names the shortcut the settings hold, spelled for Linux, and nothing before it', async () => {
  await openWelcome({ get_runtime_status: { hold: true } });
  const before = await browser.text('.welcome-dialog[data-step="summon"]');
  assert.doesNotMatch(before, /F4|⌘|CommandOrControl|menu bar/);
  assert.equal(await browser.script("return document.querySelectorAll('.welcome-dialog .ob-key-hint kbd').length;"), 0);
  await browser.release('get_runtime_status', { spotlight_hotkey: 'CommandOrControl+Shift+Space' });
  await browser.waitFor('.welcome-dialog .ob-key-hint kbd', { text: 'Ctrl+Shift+Space' });
  assert.match(await browser.text('.welcome-dialog[data-step="summon"]'), /system tray/);
});

test('after "Start asking" the spotlight input has the keyboard focus', async () => {
  await openWelcome({ add_root: root(21, '/home/ada/docs'), ...kAccessReady });
  await walkToWorkspace();
  await pick('/home/ada/docs');
  await browser.answer('list_roots', [root(21, '/home/ada/docs')]);
  await browser.click('.welcome-folders button', { text: 'Confirm and continue' });
  await browser.waitFor('.welcome-dialog[data-step="account"]');
  await browser.answer('account_status', kReady);
  await browser.emit('tarvo://account-state-changed', null);
  await browser.click('.welcome-permissions button:not(:disabled)', { text: 'Setup complete, continue' });
  await browser.click('.welcome-dialog[data-step="chat"] button', { text: 'Start asking' });
  await browser.waitForGone('.welcome-dialog');
  await browser.waitUntil(`return document.activeElement === document.querySelector('input[name="spotlight-query"]');`, {
    message: 'the spotlight input did not get the keyboard focus',
  });
});
