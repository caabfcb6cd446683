// The table from method name to handler: every family's methods, built
// over one environment (Chromium's API, the held tabs, the debugger).

import { createDevtools } from "./cdp.js";
import { createControl } from "./control.js";
import { dialogMethods } from "./dialogs.js";
import { downloadMethods } from "./downloads.js";
import { inputMethods } from "./input.js";
import { previewMethods } from "./preview.js";
import { readingMethods } from "./reading.js";
import { tabMethods } from "./tabs.js";

export function createEnvironment(chrome) {
  const env = { chrome, control: createControl(), devtools: createDevtools(chrome), preferences: null };
  // A task tab the user closed is no longer held.
  chrome.tabs.onRemoved.addListener((tabId) => env.control.release(tabId));
  // The user offers a tab of theirs (or takes the offer back) with the
  // toolbar button; the badge shows which tabs are offered.
  chrome.action?.onClicked.addListener((tab) => {
    const offered = env.control.toggleOffer(tab.id);
    chrome.action.setBadgeText({ tabId: tab.id, text: offered ? "ON" : "" }).catch(() => {});
  });
  return env;
}

export function methodTable(env) {
  return {
    ...tabMethods(env),
    ...readingMethods(env),
    ...inputMethods(env),
    ...downloadMethods(env),
    ...dialogMethods(env),
    ...previewMethods(env),
  };
}
