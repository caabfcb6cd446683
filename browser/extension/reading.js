// Reading a page: the observation (its text and numbered interactive
// elements), waiting for text or an element, and the screenshot.

import { fail } from "./failure.js";
import { observeAllFrames } from "./frames.js";
import { describeTab, heldTab, inPage, waitTimeout } from "./tab_access.js";

export function readingMethods(env) {
  return {
    "tab.observe": async (context) => {
      const tab = await heldTab(env, context);
      const dialog = env.devtools.dialog(tab.id);
      const tabEntry = describeTab(tab, env.control.controlOf(tab.id));
      // While a dialog is open the page cannot be read: it is what shows.
      if (dialog) return { tab: tabEntry, dialog, elements: [], text: "" };
      const { params } = context;
      const args = {
        max_tokens: params.max_tokens,
        text_offset: params.text_offset,
        cursor: params.cursor,
        include_hidden: params.include_ax === true,
      };
      // A child frame's reading keeps its own url and title beside the tab's.
      if (Number.isSafeInteger(params.frame_id) && params.frame_id !== 0) {
        const read = await inPage(env, context, tab.id, "observe", args);
        return { tab: tabEntry, frame_id: params.frame_id, ...read, elements: read.elements.map((element) => ({ ...element, frame_id: params.frame_id })) };
      }
      const { url, title, ...rest } = await observeAllFrames(env, context, tab.id, args);
      return { tab: { ...tabEntry, url, title }, ...rest };
    },

    // Until the text shows in the page, or an element matches the locator.
    "tab.wait": async (context) => {
      const tab = await heldTab(env, context);
      const { text, locator } = context.params;
      const timeout = waitTimeout(context, 5000);
      if (typeof text !== "string" && (!locator || typeof locator !== "object")) {
        await context.sleep(timeout);
        return { waited_ms: timeout };
      }
      const until = Date.now() + timeout;
      for (;;) {
        const found = await inPage(env, context, tab.id, "find_text", { text, locator });
        if (found.found) return { found: true };
        if (Date.now() >= until) fail("timeout", "What the wait asked for did not appear in time", { found: false, retryable: true });
        await context.sleep(100);
      }
    },

    "tab.screenshot": async (context) => {
      const tab = await heldTab(env, context);
      if (env.devtools.dialog(tab.id)) fail("dialog_open", "A JavaScript dialog is open: answer it first", { dialog: env.devtools.dialog(tab.id) });
      const shot = await context.race(env.devtools.send(tab.id, "Page.captureScreenshot", { format: "png" }));
      return { data_url: `data:image/png;base64,${shot.data}`, tab: describeTab(tab, env.control.controlOf(tab.id)) };
    },
  };
}
