// The live picture of a task tab that the desktop's activity panel shows
// while a chat turn drives the tab: a small JPEG of what the tab's viewport
// shows, at most one capture per tab every kPreviewSpacingMs (a request that
// comes sooner gets the last picture again), answered within the
// request's "timeout_ms" or failed with "timeout".

import { fail } from "./failure.js";
import { heldTab } from "./tab_access.js";

export const kPreviewMethod = "preview";
export const kPreviewWidth = 320;
export const kPreviewSpacingMs = 250;
const kPreviewQuality = 55;
const kDefaultTimeoutMs = 700;

function timeoutOf(context) {
  const asked = Number.isSafeInteger(context.params.timeout_ms) && context.params.timeout_ms > 0 ? context.params.timeout_ms : kDefaultTimeoutMs;
  return Math.min(asked, context.remaining());
}

// The viewport, scaled down to kPreviewWidth CSS pixels wide (never up).
async function capture(env, tabId) {
  const metrics = await env.devtools.send(tabId, "Page.getLayoutMetrics");
  const view = metrics.cssVisualViewport ?? metrics.visualViewport;
  const width = Math.max(1, view.clientWidth);
  const height = Math.max(1, view.clientHeight);
  const shot = await env.devtools.send(tabId, "Page.captureScreenshot", {
    format: "jpeg",
    quality: kPreviewQuality,
    clip: { x: view.pageX, y: view.pageY, width, height, scale: Math.min(1, kPreviewWidth / width) },
  });
  return `data:image/jpeg;base64,${shot.data}`;
}

export function previewMethods(env, now = Date.now) {
  const last = new Map();
  env.chrome.tabs.onRemoved.addListener((tabId) => last.delete(tabId));
  return {
    [kPreviewMethod]: async (context) => {
      const tab = await heldTab(env, context);
      if (env.devtools.dialog(tab.id)) fail("dialog_open", "A JavaScript dialog is open in this tab", { dialog: env.devtools.dialog(tab.id) });
      const kept = last.get(tab.id);
      if (kept && now() - kept.at < kPreviewSpacingMs) return { data_url: kept.data_url, tab_id: String(tab.id) };
      const limit = timeoutOf(context);
      const late = Symbol("late");
      let timer;
      const timedOut = new Promise((resolve) => {
        timer = setTimeout(() => resolve(late), limit);
      });
      let data_url;
      try {
        data_url = await context.race(Promise.race([capture(env, tab.id), timedOut]));
      } finally {
        clearTimeout(timer);
      }
      if (data_url === late) fail("timeout", `The preview took longer than ${limit} ms`, { retryable: true });
      last.set(tab.id, { at: now(), data_url });
      return { data_url, tab_id: String(tab.id) };
    },
  };
}
