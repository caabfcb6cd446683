// WebKit checks of the settings page's Skills tab: the built-in, workspace
// and installed skills with their source and Python environment, installing
// a picked folder, and removing an installed skill behind a confirmation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kPage = '?window=main&tab=settings';

function skill(name, source, extra = {}) {
  return {
    name,
    description: `${name} guidance`,
    root: source === 'builtin' ? `bundled/${name}` : `/home/u/.tarvo/skills/${name}`,
    has_scripts: false,
    script_count: 0,
    source,
    removable: source === 'user',
    python_env: 'not_needed',
    ...extra,
  };
}

const kBuiltin = [skill('documents', 'builtin'), skill('pdf', 'builtin')];
const kWorkspace = skill('plots', 'workspace', {
  root: '/home/u/Projects/.tarvo/skills/plots',
  has_scripts: true,
  script_count: 1,
  python_env: 'not_prepared',
});
const kNotes = skill('notes', 'user', { has_scripts: true, script_count: 1, python_env: 'ready' });

function answers(overrides = {}) {
  return {
    account_status: {
      configured: true,
      backend_url: 'https://accounts.test/v1',
      authenticated: true,
      user: { id: 'u-1', email: 'ada@example.com', email_verified: true },
      balance: null,
    },
    list_workspaces: [],
    get_runtime_status: { has_api_key: true, extra_extensions: '', document_runtime: null },
    chat_layout_get: 'auto',
    get_shortcut_settings: {
      spotlight_hotkey: 'CommandOrControl+Shift+Space',
      default_spotlight_hotkey: 'CommandOrControl+Shift+Space',
      screenshot_hotkey: 'CommandOrControl+Shift+S',
      default_screenshot_hotkey: 'CommandOrControl+Shift+S',
      spotlight_active: true,
      screenshot_active: true,
    },
    list_skills: [...kBuiltin, kWorkspace],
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

async function rowText(name) {
  return browser.script(`return document.querySelector('.skill-row[data-skill="${name}"]')?.innerText ?? null;`);
}

test('the Skills tab lists built-in and workspace skills, installs a folder and removes it again', async () => {
  await browser.open(kPage, { answers: answers(), storage: { 'tarvo.locale': 'en', 'tarvo.theme': 'light' } });
  await browser.click('.settings-tab', { text: 'Skills' });
  await browser.waitFor('.skill-row[data-skill="pdf"]');
  assert.match(await rowText('pdf'), /Built-in/);
  // A built-in skill is described in the window's words, not its record's.
  assert.match(await rowText('pdf'), /Reads, creates, exports and checks PDF documents/);
  assert.doesNotMatch(await rowText('pdf'), /pdf guidance/);
  assert.match(await rowText('plots'), /Workspace/);
  assert.match(await rowText('plots'), /Python environment not made yet/);
  assert.equal(await browser.script(`return document.querySelectorAll('.skill-row button').length;`), 0,
    'only a skill the user installed can be removed');

  await browser.answer('plugin:dialog|open', '/home/u/Downloads/notes');
  await browser.answer('install_skill_cmd', kNotes);
  await browser.answer('list_skills', [...kBuiltin, kNotes, kWorkspace]);
  await browser.click('.skill-actions button', { text: 'Install from folder…' });
  assert.deepEqual(await browser.waitForCall('install_skill_cmd'), { source: '/home/u/Downloads/notes', overwrite: false });
  await browser.waitFor('.settings-notice', { text: 'Installed “notes”.' });
  await browser.waitFor('.skill-row[data-skill="notes"]');
  assert.match(await rowText('notes'), /Installed by you/);
  assert.match(await rowText('notes'), /Python environment ready/);
  await browser.screenshot('settings-skills');

  await browser.answer('uninstall_skill_cmd', true);
  await browser.answer('list_skills', [...kBuiltin, kWorkspace]);
  await browser.click('.skill-row[data-skill="notes"] button', { text: 'Remove' });
  await browser.waitFor('.settings-surface[role="alertdialog"]', { text: '/home/u/.tarvo/skills/notes' });
  await browser.click('.settings-dialog-actions button', { text: 'Confirm' });
  assert.deepEqual(await browser.waitForCall('uninstall_skill_cmd'), { name: 'notes' });
  await browser.waitForGone('.skill-row[data-skill="notes"]');
  await browser.waitFor('.settings-notice', { text: 'Removed “notes”.' });
  assert.deepEqual(await browser.pageErrors(), []);
});

test('an install the program refuses shows its reason, and the tab reads in Chinese', async () => {
  await browser.open(kPage, {
    answers: answers({
      'plugin:dialog|open': '/home/u/Downloads/empty',
      install_skill_cmd: { reject: 'source has no SKILL.md: /home/u/Downloads/empty' },
    }),
    storage: { 'tarvo.locale': 'zh', 'tarvo.theme': 'light' },
  });
  await browser.click('.settings-tab', { text: '技能' });
  await browser.waitFor('.skill-row[data-skill="pdf"]', { text: '内置' });
  await browser.click('.skill-actions button', { text: '从文件夹安装…' });
  await browser.waitFor('.settings-notice', { text: 'source has no SKILL.md: /home/u/Downloads/empty' });
  assert.equal(await rowText('notes'), null);
  assert.deepEqual(await browser.pageErrors(), []);
});
