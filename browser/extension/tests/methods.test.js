// The method table covers every method the desktop sends: the browser
// tool's actions by the names the dispatcher gives them, and the control
// methods. Built over a Chromium API object that only records listeners.

import assert from "node:assert/strict";
import { test } from "node:test";

import { createEnvironment, methodTable } from "../methods.js";

const listener = () => ({ addListener() {} });
const chromeShape = { tabs: { onRemoved: listener() }, debugger: { onEvent: listener(), onDetach: listener() } };

// The dispatcher's naming: these actions are the browser's, the rest the tab's.
const kBrowserWide = new Set(["ping", "hello", "cancel", "list_tabs", "claim_tab", "resume_tab", "release_tab", "stop_session", "download_status", "open_tab", "download"]);
const kActions = ["list_tabs", "open_tab", "claim_tab", "release_tab", "stop_session", "resume_tab", "hello", "navigate", "wait_for_load", "wait", "observe", "click", "type", "press", "scroll", "screenshot", "close_tab", "select_option", "check", "hover", "drag", "dialog", "upload", "download", "download_status"];

const methodOf = (action) => (kBrowserWide.has(action) ? `browser.${action}` : action === "close_tab" ? "tab.close" : `tab.${action}`);

test("every browser tool action and control method has a handler", () => {
  const table = methodTable(createEnvironment(chromeShape));
  const wanted = [...kActions.map(methodOf), "browser.ping", "browser.suspend_session", "browser.set_preferences"];
  for (const method of wanted) assert.equal(typeof table[method], "function", method);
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
