// The instance and its tabs: ping and hello, listing, opening task tabs,
// claiming and handing back the user's tabs, navigation and loading, and the
// session's end or pause.

import { fail } from "./failure.js";
import { kProtocolVersion } from "./dispatch.js";
import { describeTab, getTab, heldTab, tabIdOf, waitForLoad, waitTimeout } from "./tab_access.js";

function navigationUrl(params) {
  const url = typeof params.url === "string" && params.url.trim() ? params.url.trim() : "about:blank";
  if (url !== "about:blank" && !/^https?:\/\//i.test(url)) fail("invalid_url", "navigation URL must use http://, https://, or about:blank");
  return url;
}

async function tabAnswer(env, tabId) {
  const tab = await getTab(env, tabId);
  return describeTab(tab, env.control.controlOf(tabId));
}

// Hands a tab back: its debugger goes, and it is the user's again.
async function letGo(env, tabId) {
  await env.devtools.detach(tabId);
  env.control.release(tabId);
}

export function tabMethods(env) {
  const { chrome, control } = env;
  return {
    "browser.ping": async () => ({ protocol_version: kProtocolVersion }),

    "browser.hello": async () => {
      const manifest = chrome.runtime.getManifest();
      return {
        extension: "tarvo",
        name: manifest.name,
        version: manifest.version,
        protocol_version: kProtocolVersion,
        extension_id: chrome.runtime.id,
        user_agent: globalThis.navigator?.userAgent ?? "",
        held_tabs: control.tabsOf().length,
      };
    },

    "browser.list_tabs": async () => {
      const tabs = await chrome.tabs.query({});
      return { tabs: tabs.map((tab) => describeTab(tab, control.controlOf(tab.id))) };
    },

    // A task tab in a window of the session's own: the first one opens the
    // window, later ones join it.
    "browser.open_tab": async (context) => {
      const url = navigationUrl(context.params);
      const session = context.params.session_id;
      let tab = null;
      const windowId = control.windowOf(session);
      if (windowId !== null) {
        try {
          tab = await chrome.tabs.create({ windowId, url, active: true });
        } catch {
          tab = null;
        }
      }
      if (!tab) {
        const window = await chrome.windows.create({ url, focused: false });
        tab = window.tabs[0];
      }
      control.hold(tab.id, "agent", session);
      control.setWindow(tab.id, tab.windowId);
      // A cancelled opening leaves no tab behind.
      try {
        if (url !== "about:blank") await waitForLoad(env, context, tab.id, waitTimeout(context, 20000));
      } catch (error) {
        if (error.code === "cancelled" || error.code === "deadline_exceeded") {
          control.release(tab.id);
          await chrome.tabs.remove(tab.id).catch(() => {});
        }
        throw error;
      }
      return { tab: await tabAnswer(env, tab.id) };
    },

    // A user tab is lent only once the user offered it in the browser.
    "browser.claim_tab": async (context) => {
      const tabId = tabIdOf(context.params);
      await getTab(env, tabId);
      const held = control.of(tabId);
      if (!held && !control.isOffered(tabId)) {
        fail("approval_required", "The user has not offered this tab: ask them to press the Tarvo button on it, then claim it again", {
          tab_id: String(tabId),
          retryable: false,
        });
      }
      if (!held || held.control !== "agent") control.hold(tabId, "borrowed", context.params.session_id);
      return { tab: await tabAnswer(env, tabId) };
    },

    "browser.release_tab": async (context) => {
      const tabId = tabIdOf(context.params);
      const held = control.of(tabId);
      await letGo(env, tabId);
      return { released: !!held, tab_id: String(tabId) };
    },

    "browser.resume_tab": async (context) => {
      const tab = await heldTab(env, context);
      env.devtools.resume(tab.id);
      return { resumed: true, tab: await tabAnswer(env, tab.id) };
    },

    // The session's end: its task tabs close, its borrowed tabs go back.
    "browser.stop_session": async (context) => {
      let closed = 0;
      let released = 0;
      for (const entry of control.tabsOf(context.params.session_id)) {
        await letGo(env, entry.tabId);
        if (entry.control === "agent") {
          await chrome.tabs.remove(entry.tabId).catch(() => {});
          closed += 1;
        } else {
          released += 1;
        }
      }
      return { stopped: true, closed, released };
    },

    // A pause between turns: the user gets the borrowed tabs back and no
    // debugger stays attached; the task tabs stay the session's.
    "browser.suspend_session": async (context) => {
      let released = 0;
      for (const entry of control.tabsOf(context.params.session_id)) {
        await env.devtools.detach(entry.tabId);
        if (entry.control === "borrowed") {
          control.release(entry.tabId);
          released += 1;
        }
      }
      return { suspended: true, released, requires_reclaim: released > 0 };
    },

    "browser.set_preferences": async (context) => {
      const { locale, theme, palette } = context.params;
      env.preferences = { locale, theme, palette };
      await chrome.storage?.local?.set({ preferences: env.preferences });
      return { applied: true };
    },

    "tab.navigate": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const url = navigationUrl(context.params);
      // Attached first, so a dialog the page opens to hold the navigation
      // (beforeunload) is seen while it is open.
      await env.devtools.attach(tab.id);
      context.checkpoint();
      await context.race(Promise.race([chrome.tabs.update(tab.id, { url }), env.devtools.dialogOpened(tab.id)]));
      const loaded = await waitForLoad(env, context, tab.id, waitTimeout(context, 20000));
      const answer = { tab: describeTab(loaded.tab, control.controlOf(tab.id)), ready_state: loaded.ready_state };
      return loaded.dialog ? { ...answer, dialog: loaded.dialog } : answer;
    },

    "tab.wait_for_load": async (context) => {
      const tab = await heldTab(env, context);
      const loaded = await waitForLoad(env, context, tab.id, waitTimeout(context));
      const answer = { tab: describeTab(loaded.tab, control.controlOf(tab.id)), ready_state: loaded.ready_state };
      return loaded.dialog ? { ...answer, dialog: loaded.dialog } : answer;
    },

    // Only the tabs the automation opened may be closed.
    "tab.close": async (context) => {
      const tab = await heldTab(env, context);
      if (control.controlOf(tab.id) !== "agent") {
        fail("user_tab", "Existing user tabs cannot be closed; release it instead", { tab_id: String(tab.id), retryable: false });
      }
      context.checkpoint();
      await letGo(env, tab.id);
      await chrome.tabs.remove(tab.id);
      return { closed: true, tab_id: String(tab.id) };
    },
  };
}
