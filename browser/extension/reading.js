// Reading a page: the observation (its text and numbered interactive
// elements), waiting for text or an element, and the screenshot.

import { fail } from "./failure.js";
import { elementBudget, observeAllFrames, textBudget } from "./frames.js";
import { describeTab, frameOf, getTab, heldTab, inEveryFrame, inFrame, inPage, tabIdOf, waitTimeout } from "./tab_access.js";

// Refuses a capture while any frame of the tab shows a secret field's value
// in clear, or cannot say that it does not: a picture would carry it.
async function refuseShownSecrets(env, context, tabId) {
  const frames = await inEveryFrame(env, context, tabId, "exposed_secrets");
  const exposed = frames.flatMap((each) => each.result?.exposed ?? []);
  if (exposed.length) {
    const names = exposed.map((field) => `"${field.name}"`).join(", ");
    fail("secret_on_screen", `The page shows the value of a secret field in clear (${names}): no screenshot is taken while it does`, { fields: exposed, retryable: false });
  }
  const silent = frames.filter((each) => each.gap?.startsWith("The frame did not answer within"));
  if (silent.length) {
    fail("secret_on_screen", "A frame of the page did not say whether it shows a secret field's value: no screenshot is taken", { frame_ids: silent.map((each) => each.frameId), retryable: true });
  }
}

export function readingMethods(env) {
  return {
    "tab.observe": async (context) => {
      const { params } = context;
      const tabId = tabIdOf(params);
      // A tab the automation does not hold fails the usual checks (gone, or
      // the user's) before anything reads it.
      if (!env.control.of(tabId)) await heldTab(env, context);
      // While a dialog is open the page cannot be read: it is what shows.
      const dialog = env.devtools.dialog(tabId);
      if (dialog) return { tab: describeTab(await getTab(env, tabId), env.control.controlOf(tabId)), dialog, elements: [], text: "" };
      const args = {
        max_tokens: params.max_tokens,
        text_offset: params.text_offset,
        cursor: params.cursor,
        include_hidden: params.include_ax === true,
      };
      // A child frame's reading keeps its own url and title beside the tab's.
      const frameId = frameOf(params);
      const child = frameId !== 0;
      const reading = child
        ? inFrame(env, context, tabId, frameId, "observe", { ...args, count: elementBudget(args.max_tokens), text_budget: textBudget(args.max_tokens) })
        : observeAllFrames(env, context, tabId, args);
      // The tab is looked up while the page is read; a tab that went away
      // says so before what the reading made of it.
      const [looked, read] = await Promise.allSettled([getTab(env, tabId), reading]);
      if (looked.status === "rejected") throw looked.reason;
      if (read.status === "rejected") throw read.reason;
      const tabEntry = describeTab(looked.value, env.control.controlOf(tabId));
      if (child) {
        return { tab: tabEntry, frame_id: frameId, ...read.value };
      }
      const { url, title, ...rest } = read.value;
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
      await refuseShownSecrets(env, context, tab.id);
      const shot = await context.race(env.devtools.send(tab.id, "Page.captureScreenshot", { format: "png" }));
      // A field the page turned to clear text while the picture was taken.
      await refuseShownSecrets(env, context, tab.id);
      return { data_url: `data:image/png;base64,${shot.data}`, tab: describeTab(tab, env.control.controlOf(tab.id)) };
    },
  };
}
