// Input a user would make: pointer and keyboard events through the DevTools
// protocol, so the page sees trusted events, at the element the request
// names (element_id from an observation, or a locator). Every step that the
// page can see comes after a check of the request's signal, so a request
// that was cancelled or ran past its deadline does nothing more.

import { fail } from "./failure.js";
import { keyEvents } from "./keys.js";
import { frameOffset } from "./frames.js";
import { frameOf, heldTab, inFrame, inPage } from "./tab_access.js";

function requestTarget(context) {
  return { element_id: context.params.element_id, locator: context.params.locator };
}

// The element's place in the top-level viewport, where the protocol's
// input lands: the page agent measures it in its own frame's viewport.
// In a child frame, `local` is the same point in the frame's own viewport.
async function placeOf(env, context, tabId, target) {
  const place = await inPage(env, context, tabId, "actionable", target);
  const frameId = frameOf(context.params);
  if (frameId === 0) return place;
  const offset = await settledOffset(env, context, tabId, frameId);
  return { ...place, x: place.x + offset.x, y: place.y + offset.y, local: { x: place.x, y: place.y } };
}

// A frame's offset once two readings in a row agree: a scroll that another
// process applies (a focused field brought into view, a frame's own
// scrolling passed up to its parents) lands between script runs. Where a
// parent scrolled to show the frame, that parent has drawn since: Chromium
// sends input into a frame of another process by where the frame was last
// drawn, so input dispatched before would land by its old place.
async function settledOffset(env, context, tabId, frameId) {
  let offset = await frameOffset(env, context, tabId, frameId);
  const scrolled = new Set(offset.scrolled);
  for (let reading = 0; reading < kOffsetReadings; reading += 1) {
    const again = await frameOffset(env, context, tabId, frameId);
    for (const parent of again.scrolled) scrolled.add(parent);
    if (again.x === offset.x && again.y === offset.y) break;
    offset = again;
  }
  for (const parent of scrolled) await inFrame(env, context, tabId, parent, "next_paint");
  return { x: offset.x, y: offset.y };
}

// Waits until the target is visible, enabled and not covered, then answers
// where to point. Until the request's own deadline: the page may still be
// building the element.
async function reachTarget(env, context, tabId, target = requestTarget(context)) {
  for (;;) {
    const place = await placeOf(env, context, tabId, target);
    if (place.visible && place.enabled && place.reachable) return place;
    if (context.remaining() <= 150) {
      const why = !place.visible ? "not visible" : !place.enabled ? "disabled" : "covered by another element";
      fail("not_actionable", `The element is ${why}`, { element: place.element, retryable: true });
    }
    await context.sleep(100);
  }
}

// A protocol command whose answer may wait for a dialog the event opened.
async function dispatch(env, context, tabId, method, params) {
  context.checkpoint();
  const sent = env.devtools.send(tabId, method, params);
  await context.race(Promise.race([sent, env.devtools.dialogOpened(tabId)]));
}

async function pointerAt(env, context, tabId, x, y) {
  await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mouseMoved", x, y, button: "none" });
}

async function clickAt(env, context, tabId, x, y) {
  await pointerAt(env, context, tabId, x, y);
  await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mousePressed", x, y, button: "left", buttons: 1, clickCount: 1 });
  await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button: "left", buttons: 0, clickCount: 1 });
}

// A click on the element at `place`, from reachTarget. In a child frame
// the frame itself confirms that the press reached the element: the top
// viewport's point passes through every parent's offset and Chromium's
// routing to the frame's process, and a press that went astray is not a
// click on the element. It is made again, from a fresh measure once the top
// document has drawn; a click that never arrives fails, as retryable. A
// frame that went to another page or away since, or a dialog that opened,
// took the press.
async function clickElement(env, context, tabId, place, target = requestTarget(context)) {
  const frameId = frameOf(context.params);
  if (frameId === 0) {
    await clickAt(env, context, tabId, place.x, place.y);
    return place;
  }
  for (let attempt = 1; ; attempt += 1) {
    await inPage(env, context, tabId, "watch_press", { element_id: place.element.element_id, x: place.local.x, y: place.local.y });
    await clickAt(env, context, tabId, place.x, place.y);
    // A dialog the click opened holds the page: the press arrived.
    if (env.devtools.dialog(tabId)) return place;
    let press;
    try {
      press = await inPage(env, context, tabId, "pressed", { wait_ms: kPressWaitMs });
    } catch (error) {
      if (error.code === "frame_not_found" || error.code === "page_unreadable") return place;
      throw error;
    }
    if (!press.watching || press.pressed) return place;
    if (attempt === kPressAttempts || context.remaining() <= 300) {
      fail("click_missed", "The click did not reach the element in its frame", { element: place.element, retryable: true });
    }
    await inFrame(env, context, tabId, 0, "next_paint");
    place = await reachTarget(env, context, tabId, target);
  }
}

// How many times a frame's offset is read again while it still moves.
const kOffsetReadings = 5;

// How many presses a click into a child frame makes before it is missed,
// and how long the frame is given to see each one arrive.
const kPressAttempts = 3;
const kPressWaitMs = 150;

// How long check waits for the box to show the state its click asked for,
// and how often it looks.
const kCheckSettleMs = 1000;
const kCheckPollMs = 25;

// Drag operations a drop allows (the protocol's bit field).
const kDragCopy = 1;
// How long a pointer drag waits for the page to start an HTML5 drag.
const kDragStartWait = 150;

// dragEnter, dragOver and drop at `to`, carrying `data`.
async function dropAt(env, context, tabId, to, data) {
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await dispatch(env, context, tabId, "Input.dispatchDragEvent", { type, x: to.x, y: to.y, data, modifiers: 0 });
  }
}

// How far the pointer goes from the source, step by step, before an HTML5
// drag is looked for: past Chromium's drag threshold, still on the source.
const kDragStartSteps = [3, 6, 10];

// The two ends of a drag measured in one viewport: the source is brought
// into view, then the target without scrolling when it already shows; when
// it did scroll, the source is looked at again. `toFresh` is false when
// the ends are too far apart to show at once: the target is measured again
// once the drag has started.
async function dragEnds(env, context, tabId, fromTarget, toTarget) {
  let from = await reachTarget(env, context, tabId, { ...fromTarget, keep_view: true });
  const to = await placeOf(env, context, tabId, { ...toTarget, keep_view: true });
  if (!to.scrolled) return { from, to, toFresh: true };
  from = await reachTarget(env, context, tabId, { ...fromTarget, keep_view: true });
  return { from, to, toFresh: !from.scrolled };
}

async function movesTo(env, context, tabId, from, to, steps) {
  for (let step = 1; step <= steps; step += 1) {
    const x = from.x + ((to.x - from.x) * step) / steps;
    const y = from.y + ((to.y - from.y) * step) / steps;
    await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mouseMoved", x, y, button: "left", buttons: 1 });
  }
}

// Press on the source, move off it until the page may start an HTML5 drag,
// then to the target and release there. While the drag is intercepted, a
// page's HTML5 drag does not run on its own: its data comes back as
// Input.dragIntercepted and is dropped on the target before the release.
// "html5" when the page started one, else "pointer".
async function dragBetween(env, context, tabId, fromTarget, toTarget) {
  await dispatch(env, context, tabId, "Input.setInterceptDrags", { enabled: true });
  const intercepted = env.devtools.listen(tabId, "Input.dragIntercepted");
  try {
    const ends = await dragEnds(env, context, tabId, fromTarget, toTarget);
    const { from } = ends;
    let { to } = ends;
    await pointerAt(env, context, tabId, from.x, from.y);
    await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mousePressed", x: from.x, y: from.y, button: "left", buttons: 1, clickCount: 1 });
    const length = Math.hypot(to.x - from.x, to.y - from.y) || 1;
    let at = from;
    for (const distance of kDragStartSteps) {
      at = { x: from.x + ((to.x - from.x) * distance) / length, y: from.y + ((to.y - from.y) * distance) / length };
      await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mouseMoved", x: at.x, y: at.y, button: "left", buttons: 1 });
    }
    let started = await context.race(Promise.race([intercepted.event, context.sleep(kDragStartWait).then(() => null)]));
    if (!ends.toFresh) to = await placeOf(env, context, tabId, toTarget);
    if (!started) {
      await movesTo(env, context, tabId, at, to, 10);
      started = await context.race(Promise.race([intercepted.event, Promise.resolve(null)]));
    }
    if (started) await dropAt(env, context, tabId, to, started.data);
    await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mouseReleased", x: to.x, y: to.y, button: "left", buttons: 0, clickCount: 1 });
    return { kind: started ? "html5" : "pointer", from };
  } finally {
    intercepted.stop();
    await env.devtools.send(tabId, "Input.setInterceptDrags", { enabled: false }).catch(() => {});
  }
}

// The node matching `selector` in the document of the protocol session
// (the tab's own, or a frame session's), its shadow roots and the frame
// documents of its own process; 0 when there is none.
async function markedNode(env, tabId, selector, sessionId) {
  const { root } = await env.devtools.send(tabId, "DOM.getDocument", { depth: -1, pierce: true }, sessionId);
  const scopes = [root];
  const pending = [root];
  while (pending.length) {
    const node = pending.pop();
    const inside = [...(node.children ?? []), ...(node.shadowRoots ?? [])];
    scopes.push(...(node.shadowRoots ?? []));
    if (node.contentDocument) {
      scopes.push(node.contentDocument);
      inside.push(node.contentDocument);
    }
    pending.push(...inside);
  }
  for (const scope of scopes) {
    const { nodeId } = await env.devtools.send(tabId, "DOM.querySelector", { nodeId: scope.nodeId, selector }, sessionId);
    if (nodeId) return nodeId;
  }
  return 0;
}

// How many frame sessions an upload looks through for its input.
const kFrameSessionsSearched = 64;

// Sets `files` on the file input matching `selector`, wherever in the tab
// it is: the top document's process first; for a frame of another site,
// the protocol session of each frame of another process, from the top
// down, until one holds it. The frame sessions end with the upload.
// False when no document of the tab holds it.
async function setFilesOnMarked(env, context, tabId, selector, files, inFrame) {
  const top = await markedNode(env, tabId, selector, undefined);
  if (top) {
    context.checkpoint();
    await env.devtools.send(tabId, "DOM.setFileInputFiles", { nodeId: top, files });
    return true;
  }
  if (!inFrame) return false;
  try {
    const pending = await env.devtools.frameSessions(tabId);
    for (let searched = 0; pending.length && searched < kFrameSessionsSearched; searched += 1) {
      context.checkpoint();
      const { sessionId } = pending.shift();
      const nodeId = await markedNode(env, tabId, selector, sessionId);
      if (nodeId) {
        context.checkpoint();
        await env.devtools.send(tabId, "DOM.setFileInputFiles", { nodeId, files }, sessionId);
        return true;
      }
      pending.push(...(await env.devtools.frameSessions(tabId, sessionId)));
    }
    return false;
  } finally {
    await env.devtools.endFrameSessions(tabId).catch(() => {});
  }
}

// After an action: the element as it is now and the caller's expectations.
async function outcome(env, context, tabId, extra) {
  const dialog = env.devtools.dialog(tabId);
  if (dialog) return { ...extra, dialog };
  const expect = Array.isArray(context.params.expect) ? context.params.expect : [];
  try {
    const now = await inPage(env, context, tabId, "describe", { element_id: extra.element_id, expect });
    const result = { ...extra, element: now.element };
    if (expect.length) result.expectations = now.expectations;
    return result;
  } catch (error) {
    // Navigated away or removed by the action itself: that is its effect.
    if (error.code === "stale_element" || error.code === "page_unreadable") return { ...extra, element_gone: true };
    throw error;
  }
}

export function inputMethods(env) {
  return {
    "tab.click": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const place = await clickElement(env, context, tab.id, await reachTarget(env, context, tab.id));
      return outcome(env, context, tab.id, { clicked: true, element_id: place.element.element_id });
    },

    "tab.hover": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const place = await reachTarget(env, context, tab.id);
      await pointerAt(env, context, tab.id, place.x, place.y);
      return outcome(env, context, tab.id, { hovered: true, element_id: place.element.element_id });
    },

    // Replaces what the field holds with `text`, typed in.
    "tab.type": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      if (typeof context.params.text !== "string") fail("text_required", "type needs text");
      const place = await clickElement(env, context, tab.id, await reachTarget(env, context, tab.id));
      context.checkpoint();
      await inPage(env, context, tab.id, "focus_clear", { element_id: place.element.element_id });
      if (context.params.text === "") {
        await dispatch(env, context, tab.id, "Input.dispatchKeyEvent", { type: "rawKeyDown", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
        await dispatch(env, context, tab.id, "Input.dispatchKeyEvent", { type: "keyUp", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
      } else {
        await dispatch(env, context, tab.id, "Input.insertText", { text: context.params.text });
      }
      return outcome(env, context, tab.id, { typed: true, element_id: place.element.element_id });
    },

    "tab.press": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const events = keyEvents(context.params.key);
      if (!events) fail("invalid_key", `Unknown key ${JSON.stringify(context.params.key)}: use names such as Enter, Tab, Escape, ArrowDown or Control+a`);
      if (context.params.element_id !== undefined || context.params.locator !== undefined) {
        await clickElement(env, context, tab.id, await reachTarget(env, context, tab.id));
      }
      for (const event of events) await dispatch(env, context, tab.id, "Input.dispatchKeyEvent", event);
      const dialog = env.devtools.dialog(tab.id);
      return dialog ? { pressed: context.params.key, dialog } : { pressed: context.params.key };
    },

    "tab.scroll": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const deltaY = typeof context.params.delta_y === "number" ? context.params.delta_y : 600;
      let x;
      let y;
      if (context.params.element_id !== undefined || context.params.locator !== undefined) {
        ({ x, y } = await placeOf(env, context, tab.id, requestTarget(context)));
      } else {
        const { viewport } = await inPage(env, context, tab.id, "scroll_position");
        const offset = frameOf(context.params) === 0 ? { x: 0, y: 0 } : await settledOffset(env, context, tab.id, frameOf(context.params));
        x = offset.x + viewport.width / 2;
        y = offset.y + viewport.height / 2;
      }
      await dispatch(env, context, tab.id, "Input.dispatchMouseEvent", { type: "mouseWheel", x, y, deltaX: 0, deltaY });
      // The wheel's scroll is applied on the next frame.
      await context.sleep(100);
      return { scrolled: true, ...(await inPage(env, context, tab.id, "scroll_position")) };
    },

    // A pointer drag from the element to `to_element_id`; when the page
    // starts an HTML5 drag on the way, Chromium hands its data over and the
    // drop is made with it. With `files` (approved paths), those files are
    // dropped on `to_element_id` as if dragged in from the file manager.
    "tab.drag": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      if (context.params.to_element_id === undefined) fail("target_required", "drag needs to_element_id");
      const files = Array.isArray(context.params.files) ? context.params.files.filter((f) => typeof f === "string") : [];
      if (files.length) {
        const to = await reachTarget(env, context, tab.id, { element_id: context.params.to_element_id });
        await dropAt(env, context, tab.id, to, { items: [], files, dragOperationsMask: kDragCopy });
        return outcome(env, context, tab.id, { dragged: true, kind: "files", files, element_id: to.element.element_id });
      }
      const { kind, from } = await dragBetween(env, context, tab.id, requestTarget(context), { element_id: context.params.to_element_id });
      return outcome(env, context, tab.id, { dragged: true, kind, element_id: from.element.element_id, to_element_id: String(context.params.to_element_id) });
    },

    "tab.select_option": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      if (context.params.value === undefined || context.params.value === null) fail("value_required", "select_option needs value");
      const place = await reachTarget(env, context, tab.id);
      context.checkpoint();
      await inPage(env, context, tab.id, "select_option", { element_id: place.element.element_id, value: context.params.value });
      return outcome(env, context, tab.id, { selected: String(context.params.value), element_id: place.element.element_id });
    },

    // Clicks only when the box is not already as asked.
    "tab.check": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const wanted = context.params.checked !== false;
      const place = await reachTarget(env, context, tab.id);
      const clicked = !!place.element.checked !== wanted;
      if (clicked) await clickElement(env, context, tab.id, place);
      let result = await outcome(env, context, tab.id, { element_id: place.element.element_id });
      // The click is acknowledged before every handler it sets off has run
      // (a label's click, a widget that sets its state from a change
      // handler or on the next frame): the state is read until it turns.
      const until = Date.now() + Math.min(kCheckSettleMs, Math.max(0, context.remaining() - 150));
      while (clicked && result.element && !!result.element.checked !== wanted && Date.now() < until) {
        await context.sleep(kCheckPollMs);
        result = await outcome(env, context, tab.id, { element_id: place.element.element_id });
      }
      if (result.element && !!result.element.checked !== wanted) {
        fail("check_failed", "The box did not take the asked state", { element: result.element });
      }
      return { ...result, checked: wanted };
    },

    // The files go to the file input through the protocol: the page's
    // own picker never opens.
    "tab.upload": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const files = Array.isArray(context.params.files) ? context.params.files.filter((f) => typeof f === "string") : [];
      if (!files.length) fail("files_required", "upload needs approved file paths");
      const mark = `u${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;
      const marked = await inPage(env, context, tab.id, "mark", { element_id: context.params.element_id, locator: context.params.locator, mark });
      if (marked.element.tag !== "input" || marked.element.type !== "file") {
        await inPage(env, context, tab.id, "unmark", { mark });
        fail("not_a_file_input", "The element is not a file input", { element: marked.element });
      }
      try {
        context.checkpoint();
        const set = await setFilesOnMarked(env, context, tab.id, `[data-tarvo-target="${mark}"]`, files, frameOf(context.params) !== 0);
        if (!set) fail("element_not_found", "The file input is in no document of this tab any more: observe again");
      } finally {
        await inPage(env, context, tab.id, "unmark", { mark }).catch(() => {});
      }
      return outcome(env, context, tab.id, { uploaded: files.length, files, element_id: marked.element.element_id });
    },
  };
}
