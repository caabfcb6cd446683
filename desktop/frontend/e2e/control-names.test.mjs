// WebKit checks that every control the spotlight (with its menus), the chat
// screen and the settings show has a name a screen reader can read out: its
// words, its label, or the label an icon-only button carries.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

const kAccount = {
  configured: true,
  backend_url: 'https://accounts.test/v1',
  authenticated: true,
  user: { id: 'u-1', email: 'ada@example.com', email_verified: true },
  balance: null,
};

// The controls in sight whose accessible name, worked out as a browser does
// for these elements, is empty.
const kUnnamed = `
  const text = (node) => [...node.childNodes]
    .map((child) => child.nodeType === Node.TEXT_NODE ? child.textContent
      : child.nodeType === Node.ELEMENT_NODE && child.getAttribute('aria-hidden') !== 'true' ? text(child) || (child.tagName === 'IMG' ? child.alt : '') : '')
    .join('').trim();
  const name = (element) => {
    const by = element.getAttribute('aria-labelledby');
    if (by) return by.split(/\\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ').trim();
    const label = element.getAttribute('aria-label');
    if (label && label.trim()) return label.trim();
    if (element.id) {
      const owner = document.querySelector('label[for="' + CSS.escape(element.id) + '"]');
      if (owner && owner.textContent.trim()) return owner.textContent.trim();
    }
    const wrapping = element.closest('label');
    if (wrapping && wrapping.textContent.trim()) return wrapping.textContent.trim();
    if (!['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName)) {
      const words = text(element);
      if (words) return words;
    }
    if (element.placeholder) return element.placeholder;
    return (element.getAttribute('title') ?? '').trim();
  };
  return [...document.querySelectorAll('button, input:not([type=hidden]), textarea, select, a[href], [role=button], [role=switch], [role=tab], [role=menuitem], [role=menuitemradio], [role=combobox], [role=checkbox]')]
    .filter((element) => element.getClientRects().length > 0 && !element.closest('[aria-hidden="true"]'))
    .filter((element) => name(element) === '')
    .map((element) => element.outerHTML.slice(0, 200));`;

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

for (const locale of ['en', 'zh']) {
  test(`every control of the spotlight and its menus has a name, in ${locale}`, async () => {
    await browser.open('?window=spotlight', {
      answers: {
        account_status: kAccount,
        list_workspaces: [{ id: 1, name: 'Personal', created_at: '2026-01-01T00:00:00Z' }],
        dismiss_spotlight: null,
        set_spotlight_glass: { applied: false, reducedTransparency: false },
        spotlight_history_page: { items: [], next_cursor: null },
        get_runtime_status: { spotlight_hotkey: 'Super+Space' },
      },
      storage: { 'tarvo.locale': locale, 'tarvo.welcome.v1': 'dismissed', 'tarvo.workspace.v1': 'Personal' },
      windowLabel: 'spotlight',
    });
    await browser.waitFor('input[name="spotlight-query"]', { timeout: 15_000 });
    assert.deepEqual(await browser.script(kUnnamed), [], 'the panel');
    await browser.click('button.spot-context-gear');
    await browser.waitFor('#spot-context-panel.spot-settings-menu');
    assert.deepEqual(await browser.script(kUnnamed), [], 'the settings menu');
    await browser.click('button.spot-context-gear');
    await browser.click('.spot-context-chip');
    await browser.waitFor('#spot-context-panel');
    assert.deepEqual(await browser.script(kUnnamed), [], 'the workspace menu');
  });

  test(`every control of the chat screen and the settings has a name, in ${locale}`, async () => {
    const answers = {
      account_status: kAccount,
      list_workspaces: [],
      get_runtime_status: { has_api_key: true, spotlight_hotkey: 'CommandOrControl+Shift+Space' },
      chat_list_conversations_page: { items: [], next_cursor: null },
      chat_get_messages_page: { items: [], next_before: null },
      ask_recommendations: [],
      chat_layout_get: 'simple',
    };
    await browser.open('?window=main', { answers, storage: { 'tarvo.locale': locale } });
    await browser.waitFor('.chat-root');
    assert.deepEqual(await browser.script(kUnnamed), [], 'the chat screen');
    await browser.open('?window=main&tab=settings', { answers, storage: { 'tarvo.locale': locale } });
    await browser.waitFor('.settings-panel .settings-card-title', { timeout: 15_000 });
    assert.deepEqual(await browser.script(kUnnamed), [], 'the settings');
  });
}
