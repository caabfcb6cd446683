// The workspaces tab in WebKitGTK: a signed-out scan, a scan that left
// files out, and the progress of a running scan and of automatic indexing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kPage = '?window=main&tab=workspaces';
const kPersonal = { id: 1, name: 'Personal', created_at: '2026-01-01T00:00:00Z' };
const kReady = { stage: 'ready', unavailable: 0, processed: 0, total: 0, errors: 0, scan_active: false, scanned: 0 };
const kRoot = {
  id: 1,
  path: '/home/u/docs',
  accessible: true,
  files: 4,
  text_files: 3,
  classified_files: 1,
  embedded_files: 0,
  last_indexed_at: 1_700_000_000,
};

function account(authenticated) {
  return { configured: true, authenticated, backend_url: null, user: null, balance: null };
}

function answers({ authenticated = true, roots = [], scan = {} } = {}) {
  return {
    account_status: account(authenticated),
    list_workspaces: [kPersonal],
    workspace_index_status: roots,
    automatic_index_status: kReady,
    'plugin:dialog|open': '/home/u/docs',
    add_root: { id: 1, workspace_id: 1, path: '/home/u/docs', added_at: '2026-01-01T00:00:00Z' },
    scan_workspace: { considered: 5, indexed: 3, unchanged: 1, skipped: 0, errors: 0, fts_total: 3, ...scan },
  };
}

const kOpen = { storage: { 'tarvo.locale': 'en', 'tarvo.workspace.v1': 'Personal' } };

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

// Waits until the index button is enabled (the list has loaded, or the job
// has ended) and returns it.
async function enabledButton(label) {
  await browser.waitUntil(
    `return [...document.querySelectorAll('.workspace-actions button')]
       .some((b) => b.textContent === ${JSON.stringify(label)} && !b.disabled);`,
    { message: `the ${label} button never became enabled` },
  );
  return browser.waitFor('.workspace-actions button', { text: label });
}

test('a scan started while signed out opens the account dialog and adds or scans nothing', async () => {
  await browser.open(kPage, { answers: answers({ authenticated: false }), ...kOpen });
  const add = await enabledButton('Add folder');
  await browser.script(
    "window.__accountOpened = 0; window.addEventListener('tarvo-open-account', () => { window.__accountOpened += 1; });",
  );
  await add.click();
  await browser.waitUntil('return window.__accountOpened === 1;');
  await enabledButton('Add folder');
  for (const command of ['plugin:dialog|open', 'add_root', 'scan_workspace']) {
    assert.deepEqual(await browser.calls(command), [], `${command} was called`);
  }
  assert.deepEqual(await browser.pageErrors(), []);
});

// The notice counts from the record the folder's lines read: its number is
// the sum of theirs, however the scan's error counter counted.
test('a scan that left files out is no success: its notice counts as the lines under the folder', async () => {
  const left_out = {
    folder_unreadable: { count: 1, examples: ['/home/u/docs/locked'] },
    file_unreadable: { count: 1, examples: ['/home/u/docs/secret.txt'] },
    document_unreadable: { count: 1, examples: ['/home/u/docs/broken.docx'] },
  };
  await browser.open(kPage, { answers: answers({ roots: [{ ...kRoot, left_out }], scan: { errors: 1, left_out } }), ...kOpen });
  await (await enabledButton('Add folder')).click();
  await browser.waitFor('.workspace-alert-notice', {
    text: 'File index updated: 3 updated, 1 unchanged; 3 files or folders could not be indexed in full, as their folders below say.',
  });
  assert.equal(await browser.script("return document.querySelectorAll('.workspace-alert-success').length;"), 0);
  const lines = await browser.script("return [...document.querySelectorAll('.workspace-left-out')].map((line) => line.textContent);");
  assert.equal(lines.length, 3, JSON.stringify(lines));
  assert.equal(lines.reduce((sum, line) => sum + Number(/^\d+/.exec(line)[0]), 0), 3);
  assert.deepEqual(await browser.waitForCall('plugin:dialog|open'), { directory: true, multiple: false, title: 'Choose a folder' });
  assert.deepEqual(await browser.waitForCall('add_root'), { workspace: 'Personal', path: '/home/u/docs' });
  assert.deepEqual(await browser.waitForCall('scan_workspace'), { workspace: 'Personal', maxDepth: null });
});

test('a running scan and automatic indexing show their progress events', async () => {
  await browser.open(kPage, { answers: { ...answers({ roots: [kRoot] }), scan_workspace: { hold: true } }, ...kOpen });
  await browser.waitFor('.workspace-status-line', { text: 'Automatic retrieval index is up to date.' });
  // Later polls stay unanswered, so none can replace the stage the events set.
  await browser.hold('automatic_index_status');

  await (await enabledButton('Re-index')).click();
  await browser.waitForCall('scan_workspace');
  await browser.waitFor('.workspace-job', { text: 'Indexing…' });
  await browser.emit('tarvo://scan-progress', {
    workspace: 'Personal', considered: 10, indexed: 4, unchanged: 5, skipped: 0, errors: 1, done: false,
  });
  await browser.waitFor('.workspace-job', { text: 'Checked 10 · indexed 4 · unchanged 5 · errors 1' });

  await browser.emit('tarvo://doc-meta-progress', {
    workspace: 'Personal', candidates: 8, classified: 3, skipped_cached: 1, errors: 1, model: 'm',
  });
  await browser.waitFor('.workspace-status-line', {
    text: 'Understanding documents in the background… · Processed 5 of 8 documents',
  });
  await browser.emit('tarvo://embed-progress', { workspace: 'Personal', processed: 2, total: 6, model: 'e', dim: 8 });
  await browser.waitFor('.workspace-status-line', {
    text: 'Updating semantic retrieval in the background… · Built 2 of 6 embeddings',
  });
  await browser.screenshot('workspaces-view');

  await browser.release('scan_workspace', { considered: 10, indexed: 4, unchanged: 5, skipped: 0, errors: 0, fts_total: 4 });
  await browser.waitFor('.workspace-alert-success', { text: 'File index updated: 4 updated, 5 unchanged.' });
  // The scan's own bar gives way to the embeddings still being built, with
  // their total.
  await browser.waitFor('.workspace-job', { text: 'Building semantic index2 / 6' });
  assert.equal(await browser.script("return document.querySelector('.workspace-job progress')?.getAttribute('max') ?? null;"), '6');
  assert.deepEqual(await browser.pageErrors(), []);
});

test('a folder whose .c and .html files were left out says how many, by type', async () => {
  const root = { ...kRoot, path: '/home/u/code', skipped_types: { c: 2, html: 1, '': 1 } };
  await browser.open(kPage, { answers: answers({ roots: [root] }), ...kOpen });
  const note = await browser.waitFor('.workspace-root .workspace-skipped');
  assert.equal(
    await browser.text(note),
    '4 files not indexed because of their type: .c (2), no extension (1), .html (1). ' +
      'Add an extension in Settings → General → Advanced indexing to include such files.',
  );

  await browser.open(kPage, { answers: answers({ roots: [{ ...root, skipped_types: {} }] }), ...kOpen });
  await browser.waitFor('.workspace-root .workspace-root-path', { text: '/home/u/code' });
  assert.equal(await browser.script(`return document.querySelector('.workspace-skipped');`), null);
  assert.deepEqual(await browser.pageErrors(), []);
});

// Many workspaces: the list scrolls and each row keeps its whole height, so
// no name is cut through the middle.
test('with 48 workspaces every row keeps its height and the list scrolls', async () => {
  const many = Array.from({ length: 48 }, (_, index) => ({ id: index + 1, name: `Workspace ${index + 1}`, created_at: '2026-01-01T00:00:00Z' }));
  await browser.open(kPage, {
    answers: { ...answers(), list_workspaces: many },
    storage: { 'tarvo.locale': 'en', 'tarvo.workspace.v1': 'Workspace 1' },
  });
  await browser.waitFor('.workspace-picker-list .workspace-choice', { text: 'Workspace 48', visible: false });
  const rows = await browser.script(`
    const list = document.querySelector('.workspace-picker-list');
    const heights = [...list.querySelectorAll('.workspace-choice')].map((row) => row.getBoundingClientRect().height);
    const line = parseFloat(getComputedStyle(list.querySelector('.workspace-choice')).lineHeight) || 16;
    return { count: heights.length, shortest: Math.min(...heights), line, scrolls: list.scrollHeight > list.clientHeight };`);
  assert.equal(rows.count, 48);
  assert.equal(rows.scrolls, true);
  assert.ok(rows.shortest >= rows.line, JSON.stringify(rows));
  await browser.screenshot('workspaces-48');
});
