// What every tab action shares: the tab a request names, the check that the
// automation holds it, the tab as results describe it, running the page
// agent in it and waiting for its document to load.

import { fail } from "./failure.js";
import { pageAgent } from "./page_agent.js";

export const kProvider = "chrome";

export function tabIdOf(params) {
  const raw = params.tab_id;
  const id = typeof raw === "number" ? raw : typeof raw === "string" && /^\d+$/.test(raw.trim()) ? Number(raw.trim()) : NaN;
  if (!Number.isSafeInteger(id)) fail("tab_id_required", "tab_id is required: take it from list_tabs or open_tab");
  return id;
}

export function describeTab(tab, control) {
  return {
    id: String(tab.id),
    provider: kProvider,
    control,
    url: tab.url ?? tab.pendingUrl ?? "",
    title: tab.title ?? "",
    active: !!tab.active,
    status: tab.status ?? "unknown",
    window_id: tab.windowId,
  };
}

export async function getTab(env, tabId) {
  try {
    return await env.chrome.tabs.get(tabId);
  } catch {
    fail("tab_not_found", `No browser tab ${tabId} exists any more; list tabs again`);
  }
}

// The tab of a tab action, which must be one the automation holds and whose
// input the user has not paused. The action's frame and element ids are
// checked first, so one that names no element of the tab does nothing.
export async function heldTab(env, context, { input = false } = {}) {
  const tabId = tabIdOf(context.params);
  frameOf(context.params);
  const tab = await getTab(env, tabId);
  if (!env.control.of(tabId)) {
    fail("tab_not_claimed", "This tab is the user's: claim it with claim_tab (the user approves) or open a task tab", { tab_id: String(tabId) });
  }
  if (input && env.devtools.pausedByUser(tabId)) {
    fail("user_paused", "The user took control of this tab; ask them, then resume_tab once they agree", { tab_id: String(tabId), retryable: false });
  }
  return tab;
}

// The largest frame id Chromium hands out: a 32-bit count.
const kMaxFrameId = 2 ** 31 - 1;

// The frame an element id from an observation names ("<frame>:<document>:<n>"),
// or null for a text that is no such id.
export function frameOfElement(id) {
  const match = typeof id === "string" ? /^\s*(\d{1,10}):[a-z]{4}:\d{1,15}\s*$/.exec(id) : null;
  if (!match) return null;
  const frame = Number(match[1]);
  return frame <= kMaxFrameId ? frame : null;
}

// The frame a request acts in, before Chromium is asked anything: the one
// its element ids name, which frame_id must agree with when it is given;
// else frame_id; else the top document. Every read and action in a frame
// finds it here.
export function frameOf(params) {
  let named = null;
  if (params.frame_id !== undefined && params.frame_id !== null) {
    const id = params.frame_id;
    if (!Number.isSafeInteger(id) || id < 0 || id > kMaxFrameId) {
      fail("invalid_frame_id", `frame_id ${JSON.stringify(id)} is no frame's id: take frame_id from observe`, { retryable: false });
    }
    named = id;
  }
  let frame = null;
  for (const key of ["element_id", "to_element_id"]) {
    const id = params[key];
    if (id === undefined || id === null) continue;
    const of = frameOfElement(id);
    if (of === null) fail("stale_element", `${key} ${JSON.stringify(id)} is not an element id of this tab: observe again and take it from there`, { retryable: false });
    if (frame !== null && of !== frame) fail("stale_element", "element_id and to_element_id are in different frames: both ends of a drag are in one frame", { retryable: false });
    frame = of;
  }
  if (frame !== null && named !== null && frame !== named) {
    fail("stale_element", `The element id names an element of frame ${frame}, not of frame ${named}: take element_id and frame_id from the same observation`, { frame_id: named, element_frame_id: frame, retryable: false });
  }
  return frame ?? named ?? 0;
}

// The failure for a frame the tab no longer holds (it was removed or its
// parent navigated): the model observes again for the frames there are now.
export function frameGone(frameId) {
  fail("frame_not_found", `Frame ${frameId} is not in the tab any more: observe again for its frames`, { frame_id: frameId, retryable: false });
}

// Chromium's text for an injection into a frame the tab does not have.
const kNoFrame = /^No frame with id \d+/;

function agentAnswer(results) {
  const answer = results && results[0] ? results[0].result : null;
  if (!answer) fail("page_unreadable", "The page gave no answer");
  if (answer.error) {
    const { message, ...details } = answer;
    fail(answer.error, typeof message === "string" ? message : pageErrorText(answer.error), details);
  }
  return answer;
}

// The page agent run by `target` (an executeScript target), raced against
// the request's signal; Chromium's failures become the tool's.
export async function runAgent(env, context, target, operation, args = {}) {
  if (env.devtools.dialog(target.tabId)) {
    fail("dialog_open", "A JavaScript dialog is open in this tab: answer it with the dialog action first", { dialog: env.devtools.dialog(target.tabId) });
  }
  context.checkpoint();
  // A run in one frame tells the agent which frame it is in: the frame's id is part of its elements' ids.
  const agentArgs = target.frameIds && target.frameIds.length === 1 ? { ...args, frame: target.frameIds[0] } : args;
  try {
    // Injected at once, not once the document is idle: a page that never
    // finishes loading is read as it stands.
    return await context.race(env.chrome.scripting.executeScript({ target, injectImmediately: true, func: pageAgent, args: [operation, agentArgs] }));
  } catch (error) {
    if (error && error.code) throw error;
    const text = error && error.message ? error.message : String(error);
    if (target.frameIds && kNoFrame.test(text)) frameGone(target.frameIds[0]);
    fail("page_unreadable", `The page cannot be read: ${text}`);
  }
}

// How long one frame is given to answer a run over every frame of the tab.
export const kFrameAnswerMs = 2500;

// Every frame of the tab as webNavigation lists them.
export async function framesOf(env, tabId) {
  try {
    return (await env.chrome.webNavigation.getAllFrames({ tabId })) ?? [];
  } catch {
    return [];
  }
}

// The page agent's `operation` run in each frame of the tab on its own,
// each with its own time limit, so a frame that hangs or refuses holds up
// no other: `{ frameId, result }` for a frame that answered, `{ frameId,
// gap }` (why not) for one that did not.
// `frames` (webNavigation's entries) are those to run in, by default all.
export async function inEveryFrame(env, context, tabId, operation, args = {}, { frames, limitMs = kFrameAnswerMs } = {}) {
  const listed = frames ?? (await framesOf(env, tabId));
  const known = frames || listed.some((frame) => frame.frameId === 0) ? listed : [{ frameId: 0, parentFrameId: -1 }, ...listed];
  return Promise.all(
    known.map(async (frame) => {
      let timer;
      const late = new Promise((resolve) => {
        timer = setTimeout(() => resolve({ frameId: frame.frameId, gap: `The frame did not answer within ${limitMs / 1000} s` }), Math.min(limitMs, context.remaining?.() ?? limitMs));
      });
      const read = runAgent(env, context, { tabId, frameIds: [frame.frameId] }, operation, args).then(
        (results) => ({ frameId: frame.frameId, result: results?.[0]?.result ?? null }),
        (error) => {
          if (error.code === "cancelled" || error.code === "deadline_exceeded" || error.code === "dialog_open") throw error;
          return { frameId: frame.frameId, gap: error.message };
        },
      );
      try {
        return await Promise.race([read, late]);
      } finally {
        clearTimeout(timer);
      }
    }),
  );
}

// The page agent's answer for `operation` in frame `frameId` of the tab; an
// answer with "error" becomes that failure.
export async function inFrame(env, context, tabId, frameId, operation, args = {}) {
  return agentAnswer(await runAgent(env, context, { tabId, frameIds: [frameId] }, operation, args));
}

// The same in the frame the request names (the top document by default).
export async function inPage(env, context, tabId, operation, args = {}) {
  return inFrame(env, context, tabId, frameOf(context.params), operation, args);
}

function pageErrorText(code) {
  switch (code) {
    case "stale_element":
      return "element_id is not in the page any more: observe again";
    case "element_not_found":
      return "No element matches the locator";
    case "target_required":
      return "element_id or locator is required";
    case "invalid_selector":
      return "The locator's selector is not valid CSS";
    case "not_a_select":
      return "The element is not a select";
    case "option_not_found":
      return "The select has no option with that value or label";
    default:
      return `The page refused the operation: ${code}`;
  }
}

export function waitTimeout(context, fallback = 10000) {
  const asked = Number.isSafeInteger(context.params.timeout_ms) ? context.params.timeout_ms : fallback;
  return Math.min(Math.max(asked, 0), context.remaining());
}

// Waits until the tab has finished loading and its document says so, or
// a dialog holds it: then the answer is at once, with the dialog.
export async function waitForLoad(env, context, tabId, timeoutMs) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const tab = await getTab(env, tabId);
    const dialog = env.devtools.dialog(tabId);
    if (dialog) return { tab, ready_state: null, dialog };
    if (tab.status === "complete") {
      try {
        const ready = await inPage(env, context, tabId, "ready_state");
        if (ready.ready_state === "complete") return { tab, ready_state: ready.ready_state };
      } catch (error) {
        if (error.code === "dialog_open") throw error;
      }
    }
    if (Date.now() >= until) fail("timeout", "The page did not finish loading in time", { ready_state: tab.status, retryable: true });
    await context.sleep(100);
  }
}
