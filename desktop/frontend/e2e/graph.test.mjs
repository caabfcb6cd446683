// The knowledge graph in the workspaces tab, in WebKitGTK: what it asks the
// program for, expanding a node picked with the pointer, and a focus node
// that has gone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kPage = '?window=main&tab=workspaces';
const kRoot = {
  id: 1,
  path: '/home/u/docs',
  accessible: true,
  files: 6,
  text_files: 6,
  classified_files: 6,
  embedded_files: 6,
  last_indexed_at: 1_700_000_000,
};
const kReady = { stage: 'ready', unavailable: 0, processed: 0, total: 0, errors: 0, scan_active: false, scanned: 0 };

const node = (id, kind, label, properties = {}) => ({ id, kind, label, summary: '', properties });
const edge = (id, source, target, kind) => ({ id, source, target, kind, evidence: {} });
const kGraph = {
  nodes: [
    node('ws:1', 'workspace', 'Personal'),
    node('root:1', 'root', '/home/u/docs', { path: '/home/u/docs' }),
    node('folder:1', 'folder', 'reports'),
    node('file:1', 'file', 'budget-2026.xlsx', { path: '/home/u/docs/reports/budget-2026.xlsx' }),
    node('file:2', 'file', 'plan.md', { path: '/home/u/docs/plan.md' }),
    node('file:3', 'file', 'minutes-march.docx', { path: '/home/u/docs/reports/minutes-march.docx' }),
    node('type:1', 'doc_type', 'Spreadsheet'),
    node('topic:1', 'topic', 'Budget'),
    node('topic:2', 'topic', 'Planning'),
    node('kw:1', 'keyword', 'quarterly'),
  ],
  edges: [
    edge('e1', 'ws:1', 'root:1', 'CONTAINS'),
    edge('e2', 'root:1', 'folder:1', 'CONTAINS'),
    edge('e3', 'root:1', 'file:2', 'CONTAINS'),
    edge('e4', 'folder:1', 'file:1', 'CONTAINS'),
    edge('e5', 'folder:1', 'file:3', 'CONTAINS'),
    edge('e6', 'file:1', 'type:1', 'HAS_TYPE'),
    edge('e7', 'file:1', 'topic:1', 'ABOUT'),
    edge('e8', 'file:2', 'topic:2', 'ABOUT'),
    edge('e9', 'file:3', 'kw:1', 'TAGGED'),
    edge('e10', 'file:2', 'topic:1', 'ABOUT'),
  ],
  total_nodes: 42,
  total_edges: 77,
  truncated: true,
  focus_found: true,
};

const kAnswers = {
  account_status: { configured: true, authenticated: true, backend_url: null, user: null, balance: null },
  list_workspaces: [{ id: 1, name: 'Personal', created_at: '2026-01-01T00:00:00Z' }],
  workspace_index_status: [kRoot],
  automatic_index_status: kReady,
  knowledge_graph: kGraph,
};
const kOpen = { answers: kAnswers, storage: { 'tarvo.locale': 'en', 'tarvo.workspace.v1': 'Personal' } };
const kShown = 'Showing 10 of 42 nodes · 10 of 77 relations. Only part of the graph is shown.';

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

// Opens the graph once the panel's first folder load and poll are in, so
// that no later revision reloads it under the test.
async function openGraph() {
  await browser.open(kPage, kOpen);
  await browser.waitForCall('workspace_index_status', { count: 2 });
  await browser.waitFor('.workspace-status-line', { text: 'Automatic retrieval index is up to date.' });
  const show = await browser.waitFor('.workspace-graph button', { text: 'Explore knowledge graph' });
  await browser.script('arguments[0].scrollIntoView({ block: "start" });', show);
  await show.click();
  await browser.waitFor('.graph-status', { text: kShown });
}

test('the graph asks for the documents overview first, and Expand focuses the node picked on the canvas', async () => {
  await openGraph();
  assert.deepEqual(await browser.waitForCall('knowledge_graph'), {
    source: 'documents',
    query: '',
    focusId: null,
    limit: 80,
  });

  await browser.driver.findElement(By.css('.graph-node[data-node-id="file:1"] circle')).click();
  await browser.waitFor('.graph-details-title', { text: 'budget-2026.xlsx' });
  await browser.waitUntil(
    `return document.querySelector('.graph-node[data-node-id="kw:1"]').getAttribute('data-muted') === 'true'
       && document.querySelector('.graph-node[data-node-id="topic:1"]').getAttribute('data-muted') === null;`,
    { message: 'the selection did not mute the nodes outside its neighbourhood' },
  );
  await browser.script('document.querySelector(".graph-view").scrollIntoView({ block: "start" });');
  await browser.screenshot('knowledge-graph');

  await (await browser.waitFor('.graph-details button', { text: 'Expand' })).click();
  assert.deepEqual(await browser.waitForCall('knowledge_graph', { count: 2 }), {
    source: 'documents',
    query: '',
    focusId: 'file:1',
    limit: 80,
  });
  // The focus node is selected again once its graph is in.
  await browser.waitFor('.graph-details-title', { text: 'budget-2026.xlsx' });
  assert.deepEqual(await browser.pageErrors(), []);
});

test('expanding a node that has gone shows that it is missing, with what the program returned', async () => {
  await openGraph();
  await browser.driver.findElement(By.css('.graph-node[data-node-id="topic:1"] circle')).click();
  await browser.waitFor('.graph-details-title', { text: 'Budget' });
  await browser.answer('knowledge_graph', { ...kGraph, focus_found: false });
  await (await browser.waitFor('.graph-details button', { text: 'Expand' })).click();

  await browser.waitFor('.graph-alert-missing', { text: 'This node is no longer in the graph.' });
  await browser.waitFor('.graph-status', { text: kShown });
  assert.equal((await browser.waitForCall('knowledge_graph', { count: 2 })).focusId, 'topic:1');
  assert.deepEqual(await browser.pageErrors(), []);
});

test('the wheel zooms the canvas instead of scrolling the page, up to 300 %', async () => {
  await openGraph();
  const zoom = () => browser.script('return document.querySelector(".graph-zoom").textContent;');
  const start = await zoom();
  const wheel = (deltaY) =>
    browser.script(
      `const svg = document.querySelector('svg.graph-canvas');
       const box = svg.getBoundingClientRect();
       const scrolled = document.scrollingElement.scrollTop;
       const wheel = new WheelEvent('wheel', {
         deltaY: arguments[0], clientX: box.left + box.width / 2, clientY: box.top + box.height / 2,
         bubbles: true, cancelable: true,
       });
       return { kept: svg.dispatchEvent(wheel), scrolled: document.scrollingElement.scrollTop - scrolled };`,
      deltaY,
    );
  assert.deepEqual(await wheel(-120), { kept: false, scrolled: 0 });
  await browser.waitUntil(`return document.querySelector(".graph-zoom").textContent !== ${JSON.stringify(start)};`);
  for (let step = 0; step < 6; step += 1) await wheel(-400);
  await browser.waitFor('.graph-zoom', { text: '300%' });
  await wheel(120);
  await browser.waitFor('.graph-zoom', { text: `${Math.round(300 * Math.exp(-0.48))}%` });
});
