// JavaScript dialogs (alert, confirm, prompt, beforeunload) of a held tab,
// answered through the DevTools protocol.

import { fail } from "./failure.js";
import { heldTab } from "./tab_access.js";

export function dialogMethods(env) {
  return {
    "tab.dialog": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const open = env.devtools.dialog(tab.id);
      if (!open) fail("no_dialog", "No JavaScript dialog is open in this tab");
      const accept = context.params.accept !== false;
      const answer = { accept };
      if (typeof context.params.text === "string") answer.promptText = context.params.text;
      context.checkpoint();
      await env.devtools.send(tab.id, "Page.handleJavaScriptDialog", answer);
      return { handled: true, accepted: accept, dialog: open };
    },
  };
}
