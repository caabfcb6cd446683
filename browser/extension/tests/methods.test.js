// The method table covers every method the desktop sends, read from the
// desktop's own list (browser/bridge/desktop_methods.hpp): the browser
// tool's actions by the names the dispatcher gives them, the control
// methods and the live preview. Built over a Chromium API object that only
// records listeners.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { createEnvironment, methodTable } from "../methods.js";

const listener = () => ({ addListener() {} });
const chromeShape = { tabs: { onRemoved: listener() }, debugger: { onEvent: listener(), onDetach: listener() } };

const kDesktopList = readFileSync(new URL("../../bridge/desktop_methods.hpp", import.meta.url), "utf8");

// The strings of the array `name` in the desktop's list; a constant named
// inside it stands for its own value.
function desktopList(name) {
  const found = new RegExp(`${name}\\s*=\\s*\\{([^}]*)\\}`).exec(kDesktopList);
  assert.ok(found, `${name} in desktop_methods.hpp`);
  return found[1].split(",").map((item) => item.trim()).filter(Boolean).map((item) => {
    if (item.startsWith('"')) return JSON.parse(item);
    const constant = new RegExp(`${item}\\s*=\\s*("[^"]*")`).exec(kDesktopList);
    assert.ok(constant, `${item} in desktop_methods.hpp`);
    return JSON.parse(constant[1]);
  });
}

const kBrowserWide = new Set(desktopList("kBrowserWideActions"));
const methodOf = (action) => (kBrowserWide.has(action) ? `browser.${action}` : action === "close_tab" ? "tab.close" : `tab.${action}`);

test("every method the desktop sends has a handler", () => {
  const table = methodTable(createEnvironment(chromeShape));
  const actions = desktopList("kBrowserToolActions");
  const control = desktopList("kDesktopControlMethods");
  assert.equal(actions.length, 25);
  assert.ok(control.includes("preview"), "the activity panel's preview is in the list");
  // "browser.cancel" is the dispatcher's own: it never reaches a handler.
  for (const method of [...actions.map(methodOf), ...control.filter((m) => m !== "browser.cancel")]) {
    assert.equal(typeof table[method], "function", method);
  }
});

test("ping answers protocol 2.0 and tab actions name the tab they need", async () => {
  const table = methodTable(createEnvironment(chromeShape));
  assert.deepEqual(await table["browser.ping"]({ params: {} }), { protocol_version: "2.0" });
  await assert.rejects(table["tab.observe"]({ params: {} }), (error) => error.code === "tab_id_required");
  await assert.rejects(table["tab.click"]({ params: { tab_id: "not a number" } }), (error) => error.code === "tab_id_required");
});

test("a user tab is claimed only after the user offered it", async () => {
  const chrome = { ...chromeShape, tabs: { ...chromeShape.tabs, get: async (id) => ({ id, url: "https://example.test/", title: "Bank", windowId: 1 }) } };
  const env = createEnvironment(chrome);
  const table = methodTable(env);
  const context = { params: { tab_id: "7", session_id: "s" } };
  await assert.rejects(table["browser.claim_tab"](context), (error) => error.code === "approval_required" && error.details.retryable === false);
  assert.equal(env.control.controlOf(7), "user");
  env.control.toggleOffer(7);
  const claimed = await table["browser.claim_tab"](context);
  assert.equal(claimed.tab.control, "borrowed");
  assert.equal(claimed.tab.id, "7");
  env.control.release(7);
  await assert.rejects(table["browser.claim_tab"](context), (error) => error.code === "approval_required", "a released tab must be offered again");
});

test("observe reads only a tab the automation holds, and a held tab that went away says so", async () => {
  const open = new Map([
    [5, { id: 5, url: "https://bank.example/", title: "Bank", windowId: 1, status: "complete" }],
    [7, { id: 7, url: "https://shop.example/", title: "Shop", windowId: 2, status: "complete" }],
  ]);
  const injected = [];
  const chrome = {
    ...chromeShape,
    tabs: { ...chromeShape.tabs, get: async (id) => { if (!open.has(id)) throw new Error(`No tab with id: ${id}.`); return open.get(id); } },
    scripting: {
      executeScript: async ({ target }) => {
        injected.push(target.tabId);
        if (!open.has(target.tabId)) throw new Error(`No tab with id: ${target.tabId}.`);
        return [{ frameId: 0, result: { url: "https://shop.example/cart", title: "Cart", text: "Two items", elements: [], coverage: { frames: 0 } } }];
      },
    },
  };
  const env = createEnvironment(chrome);
  const table = methodTable(env);
  const observe = (tabId) => table["tab.observe"]({ params: { tab_id: String(tabId) }, checkpoint() {}, race: (promise) => promise });
  env.control.hold(7, "agent", "s");
  env.control.hold(8, "agent", "s");

  await assert.rejects(observe(5), (error) => error.code === "tab_not_claimed");
  await assert.rejects(observe(6), (error) => error.code === "tab_not_found");
  assert.deepEqual(injected, [], "nothing is read in a tab the automation does not hold");

  const read = await observe(7);
  assert.equal(read.tab.id, "7");
  assert.equal(read.tab.control, "agent");
  assert.equal(read.tab.window_id, 2);
  assert.equal(read.tab.url, "https://shop.example/cart", "the page's own address, as it read it");
  assert.equal(read.text, "Two items");
  assert.equal(read.frame_id, 0);

  await assert.rejects(observe(8), (error) => error.code === "tab_not_found");
});
