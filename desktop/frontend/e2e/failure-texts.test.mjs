// WebKit checks of the desktop program's fixed English failures on Chinese
// screens: a refused sign-in, a failed learning job with its episode tags,
// and a shell set-up stopped by a file where its state folder must be. Each
// screen says them in Chinese, the English words left to the log.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startBrowser } from './harness.mjs';

const kSignedOut = { configured: true, backend_url: 'https://accounts.test/v1', authenticated: false, user: null, balance: null };
const kSignedIn = {
  configured: true,
  backend_url: 'https://accounts.test/v1',
  authenticated: true,
  user: { id: 'u-1', email: 'ada@example.com', email_verified: true },
  balance: null,
};
const kStateFile = '/home/ada/.local/state/tarvo-shell';

// English words left on a screen: Latin words that are no name, once the
// names, the user's own texts and the paths are taken out.
function englishIn(text, ...own) {
  let rest = text;
  for (const part of own) rest = rest.split(part).join('');
  rest = rest.replace(/\b(?:Tarvo|Shell|AI)\b/g, '');
  return rest.match(/[A-Za-z]{2,}/g) ?? [];
}

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

test('a refused sign-in is said in Chinese', async () => {
  await browser.open('?window=main', {
    answers: {
      list_workspaces: [],
      get_runtime_status: { has_api_key: false },
      chat_list_conversations_page: { items: [], next_cursor: null },
      ask_recommendations: [],
      account_status: kSignedOut,
      account_login: { reject: 'Sign-in or verification failed. Check your password and authenticator code.' },
    },
    storage: { 'tarvo.locale': 'zh' },
  });
  await browser.click('.rail-account');
  await browser.waitFor('.account-dialog[role="dialog"]');
  for (const [label, typed] of [['邮箱', 'ada@example.com'], ['密码', 'wrong horse']]) {
    const labelElement = await browser.waitFor('.account-dialog label', { text: label });
    const id = await labelElement.getAttribute('for');
    await browser.waitUntil(`return !document.getElementById(${JSON.stringify(id)}).disabled`);
    await (await browser.waitFor(`.account-dialog input#${id}`)).sendKeys(typed);
  }
  const signIn = await browser.driver.findElement(
    By.xpath(`//div[contains(@class,'account-dialog')]//button[normalize-space(.)='登录']`),
  );
  await signIn.click();
  const alert = await browser.waitFor('.account-dialog .account-error[role="alert"]', { text: '登录或验证失败' });
  assert.deepEqual(englishIn(await browser.text(alert)), []);
  assert.deepEqual(englishIn(await browser.text('.account-dialog'), 'ada@example.com'), []);
  await browser.screenshot('zh-sign-in-failed');
  assert.deepEqual(await browser.pageErrors(), []);
});

test('a failed learning job and the episode tags are said in Chinese', async () => {
  await browser.open('?window=main&tab=settings', {
    answers: {
      account_status: kSignedIn,
      list_workspaces: [],
      get_runtime_status: { has_api_key: true, extra_extensions: null },
      chat_layout_get: 'auto',
      memory_stats: { prefs_count: 0, episodes_count: 2, conversations_count: 1, graph_nodes: 0, graph_edges: 0, graph_files: 0 },
      memory_learning_stats: { enabled: true, observations: 0, evidence: 0, pending: 0, failed: 2 },
      memory_learning_failures: [
        { message_id: 7, status: 'requires_recovery', attempts: 1, updated_at: 200, error: 'billing_recovery_required: billing_recovery_required HTTP 503', message: '我喝绿茶' },
        { message_id: 5, status: 'failed', attempts: 4, updated_at: 100, error: 'invalid memory extraction', message: '我用 vim 写代码' },
      ],
      memory_list_prefs: [],
      memory_list_episodes: [
        { id: 31, kind: 'query', content: '三月预算的摘要是什么？' },
        { id: 30, kind: 'action', content: '整理了三月预算。' },
      ],
      memory_list_knowledge: [],
      knowledge_graph: { nodes: [], edges: [], total_nodes: 0, total_edges: 0, truncated: false, focus_found: true },
    },
    storage: { 'tarvo.locale': 'zh', 'tarvo.theme': 'light' },
  });
  await browser.click('.settings-tab', { text: '记忆' });
  await browser.click('.memory-section-toggle', { text: '失败' });
  const jobs = await browser.waitFor('.memory-failed-jobs', { text: '失败原因' });
  assert.deepEqual(englishIn(await browser.text(jobs), 'vim'), []);
  await browser.click('.memory-section-toggle', { text: '最近活动' });
  await browser.waitFor('.memory-kind', { text: '提问' });
  const tags = await browser.script(`return [...document.querySelectorAll('.memory-kind')].map((tag) => tag.textContent);`);
  assert.deepEqual(tags, ['提问', '操作']);
  assert.deepEqual(englishIn(await browser.text('.memory-tab'), 'vim'), []);
  await browser.screenshot('zh-memory-failed-jobs-and-episodes');
  assert.deepEqual(await browser.pageErrors(), []);
});

test('a file where the shell sandbox keeps its state folder is named in Chinese', async () => {
  const records = [
    {
      name: 'shell',
      arguments: { command: 'ls' },
      result_summary: { ok: false },
      sandbox_setup: { phase: 'failed', message: `A file stands where the shell sandbox keeps a folder: ${kStateFile}` },
    },
  ];
  await browser.open('?window=main', {
    answers: {
      account_status: kSignedIn,
      list_workspaces: [],
      ask_recommendations: [],
      chat_list_conversations_page: { items: [{ id: 7, title: '笔记文件', updated_at: 1_700_000_014 }], next_cursor: null },
      chat_get_workspace: { workspace_id: null, workspace_name: null },
      chat_revision_list: { active: 1, versions: [{ id: 1, created_at: 100 }] },
      get_runtime_status: { has_api_key: true },
      chat_get_messages_page: {
        items: [
          { id: 11, conversation_id: 7, role: 'user', content: '列出我的笔记文件', attachments: null, tool_calls: null, created_at: 1_700_000_000 },
          { id: 12, conversation_id: 7, role: 'assistant', content: '', attachments: null, tool_calls: JSON.stringify(records), created_at: 1_700_000_014 },
        ],
        next_before: null,
      },
    },
    storage: { 'tarvo.locale': 'zh' },
  });
  await (await browser.waitFor('.conv-select', { text: '笔记文件', timeout: 15_000 })).click();
  await browser.waitFor('.chat-msg-user[data-message-id="11"]', { text: '列出我的笔记文件' });
  const note = await browser.waitFor('.sandbox-setup-failed[role="alert"]', { text: `${kStateFile} 是一个文件` });
  assert.deepEqual(englishIn(await browser.text(note), kStateFile), []);
  await browser.screenshot('zh-shell-setup-file-in-folder-place');
  assert.deepEqual(await browser.pageErrors(), []);
});
