// Input a user would make: pointer and keyboard events through the DevTools
// protocol, so the page sees trusted events, at the element the request
// names (element_id from an observation, or a locator). Every step that the
// page can see comes after a check of the request's signal, so a request
// that was cancelled or ran past its deadline does nothing more. Every press
// of the pointer is made by pressAt, once the browser's own hit test has
// confirmed that it lands on the element.

import { fail } from "./failure.js";
import { keyEvents } from "./keys.js";
import { confirmPoint, elementObject, settledOrigin, withProtocolView } from "./placement.js";
import { frameOf, heldTab, inFrame, inPage } from "./tab_access.js";

function requestTarget(context) {
  return { element_id: context.params.element_id, locator: context.params.locator };
}

// Where the request's frame's viewport lies in the top-level one, where
// the protocol's input lands. Where a parent scrolled to show the frame,
// the top document has drawn since: Chromium sends input into a frame of
// another process by where the frame was last drawn.
async function frameOrigin(env, context, tabId, view) {
  const frameId = frameOf(context.params);
  if (frameId === 0) return { x: 0, y: 0 };
  const origin = await settledOrigin(view, await view.locate(frameId));
  if (origin.scrolled) await inFrame(env, context, tabId, 0, "next_paint");
  return origin;
}

// The element's place in the top-level viewport: the page agent measures
// it in its own frame's viewport.
async function placeOf(env, context, tabId, view, target) {
  const place = await inPage(env, context, tabId, "actionable", target);
  const origin = await frameOrigin(env, context, tabId, view);
  return { ...place, x: place.x + origin.x, y: place.y + origin.y };
}

// Waits until the target is visible, enabled and not covered in its own
// document, then answers where to point. Until the request's own deadline:
// the page may still be building the element.
async function reachTarget(env, context, tabId, view, target = requestTarget(context)) {
  for (;;) {
    const place = await placeOf(env, context, tabId, view, target);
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

// What the refusal of a covered point says of the cover.
function coverText(cover) {
  if (!cover) return "nothing the browser can name";
  const what = cover.role && cover.role !== "generic" ? cover.role : cover.tag || "an element";
  return cover.name ? `${what} "${cover.name}"` : what;
}

// The one place a pointer button goes down. The pointer moves to the
// place first, and the element's document paints, so a page that answers
// the move (an overlay put in on hover) has done so; then the browser's hit
// test confirms, in every
// document from the top down to the element's own, that the point reaches
// the element itself. A point that anything else covers is refused, and
// nothing is pressed.
async function pressAt(env, context, tabId, view, place, buttons = { button: "left", buttons: 1 }) {
  await pointerAt(env, context, tabId, place.x, place.y);
  // A dialog the move opened holds the page: nothing is asked of it, and
  // nothing pressed.
  if (env.devtools.dialog(tabId)) {
    fail("dialog_open", "A JavaScript dialog opened when the pointer reached the element: answer it first; nothing was pressed", { dialog: env.devtools.dialog(tabId) });
  }
  const frameId = frameOf(context.params);
  // A page that answers the move on its next frame (an overlay put in by
  // requestAnimationFrame) has drawn it once this frame has painted.
  await inPage(env, context, tabId, "next_paint");
  const located = await view.locate(frameId);
  context.checkpoint();
  const verdict = await confirmPoint(view, located, frameId, place.element.element_id, place.x, place.y);
  if (!verdict.reached) {
    fail("not_actionable", `The element is covered by ${coverText(verdict.cover)} where it would be pressed; nothing was pressed`, {
      element: place.element,
      cover: verdict.cover,
      retryable: true,
    });
  }
  await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mousePressed", x: place.x, y: place.y, ...buttons, clickCount: 1 });
}

// A click on the element at `place`, from reachTarget. The element's own
// document watches for the press, so one that went astray after all (the
// page moved between the confirmation and the press) is told as missed.
// It is never pressed again: what the stray press did is for the caller
// to look at. A frame that went to another page or away since, or a
// dialog that opened, took the press.
async function clickElement(env, context, tabId, view, place) {
  await inPage(env, context, tabId, "watch_press", { element_id: place.element.element_id });
  await pressAt(env, context, tabId, view, place);
  await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mouseReleased", x: place.x, y: place.y, button: "left", buttons: 0, clickCount: 1 });
  if (env.devtools.dialog(tabId)) return place;
  let press;
  try {
    press = await inPage(env, context, tabId, "pressed", { wait_ms: kPressWaitMs });
  } catch (error) {
    if (error.code === "frame_not_found" || error.code === "page_unreadable") return place;
    throw error;
  }
  if (!press.watching || press.pressed) return place;
  fail("click_missed", "The press did not reach the element and was not made again: observe the tab to see what it did", {
    element: place.element,
    effect_state: "unknown",
    retryable: false,
  });
}

// How long the element's document is given to see a press arrive.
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
async function dragEnds(env, context, tabId, view, fromTarget, toTarget) {
  let from = await reachTarget(env, context, tabId, view, { ...fromTarget, keep_view: true });
  const to = await placeOf(env, context, tabId, view, { ...toTarget, keep_view: true });
  if (!to.scrolled) return { from, to, toFresh: true };
  from = await reachTarget(env, context, tabId, view, { ...fromTarget, keep_view: true });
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
async function dragBetween(env, context, tabId, view, fromTarget, toTarget) {
  await dispatch(env, context, tabId, "Input.setInterceptDrags", { enabled: true });
  const intercepted = env.devtools.listen(tabId, "Input.dragIntercepted");
  try {
    const ends = await dragEnds(env, context, tabId, view, fromTarget, toTarget);
    const { from } = ends;
    let { to } = ends;
    await pressAt(env, context, tabId, view, from);
    const length = Math.hypot(to.x - from.x, to.y - from.y) || 1;
    let at = from;
    for (const distance of kDragStartSteps) {
      at = { x: from.x + ((to.x - from.x) * distance) / length, y: from.y + ((to.y - from.y) * distance) / length };
      await dispatch(env, context, tabId, "Input.dispatchMouseEvent", { type: "mouseMoved", x: at.x, y: at.y, button: "left", buttons: 1 });
    }
    let started = await context.race(Promise.race([intercepted.event, context.sleep(kDragStartWait).then(() => null)]));
    if (!ends.toFresh) to = await placeOf(env, context, tabId, view, toTarget);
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

// Sets `files` on the file input `elementId` of the request's frame, through
// the protocol session that holds the frame, however deep in the tab.
// False when its document no longer holds it.
async function setFiles(env, context, tabId, elementId, files) {
  return withProtocolView(env, tabId, async (view) => {
    const frameId = frameOf(context.params);
    const located = await view.locate(frameId);
    const objectId = await elementObject(view, located, frameId, elementId);
    if (!objectId) return false;
    context.checkpoint();
    await view.send("DOM.setFileInputFiles", { objectId, files }, located.session);
    return true;
  });
}

// After an action: the element as it is now and the caller's expectations.
async function outcome(env, context, tabId, extra) {
  const dialog = env.devtools.dialog(tabId);
  if (dialog) return { ...extra, dialog };
  const expect = Array.isArray(context.params.expect) ? context.params.expect : [];
  try {
    const typed = extra.typed ? context.params.text : undefined;
    const now = await inPage(env, context, tabId, "describe", { element_id: extra.element_id, expect, typed });
    const result = { ...extra, element: now.element };
    if (expect.length) result.expectations = now.expectations;
    return result;
  } catch (error) {
    // Navigated away or removed by the action itself: that is its effect.
    if (error.code === "stale_element" || error.code === "page_unreadable") return { ...extra, element_gone: true };
    throw error;
  }
}

// The caller's expectations that say which element it means (that it
// exists, its name) hold before any input: an element that is not the
// one expected is refused untouched. The others describe what the input
// should bring about and are checked after it.
const kIdentityFields = new Set(["exists", "name"]);

async function expectBefore(env, context, tabId, elementId) {
  const expect = Array.isArray(context.params.expect) ? context.params.expect.filter((each) => kIdentityFields.has(each?.field)) : [];
  if (!expect.length) return;
  const now = await inPage(env, context, tabId, "describe", { element_id: elementId, expect });
  const unmet = now.expectations.filter((each) => !each.met);
  if (unmet.length) {
    fail("stale_element", "The element is not the one expect names; nothing was done: observe again", { element: now.element, expectations: now.expectations, retryable: false });
  }
}

// The element the request names, reached and checked against what the
// caller expects of it before any input.
async function reachExpected(env, context, tabId, view, target = requestTarget(context)) {
  const place = await reachTarget(env, context, tabId, view, target);
  await expectBefore(env, context, tabId, place.element.element_id);
  return place;
}

// An input method's body with a protocol view of its tab.
function pointerMethod(env, body) {
  return async (context) => {
    const tab = await heldTab(env, context, { input: true });
    return withProtocolView(env, tab.id, (view) => body(context, tab, view));
  };
}

export function inputMethods(env) {
  return {
    "tab.click": pointerMethod(env, async (context, tab, view) => {
      const place = await clickElement(env, context, tab.id, view, await reachExpected(env, context, tab.id, view));
      return outcome(env, context, tab.id, { clicked: true, element_id: place.element.element_id });
    }),

    "tab.hover": pointerMethod(env, async (context, tab, view) => {
      const place = await reachExpected(env, context, tab.id, view);
      await pointerAt(env, context, tab.id, place.x, place.y);
      return outcome(env, context, tab.id, { hovered: true, element_id: place.element.element_id });
    }),

    // Replaces what the field holds with `text`, typed in.
    "tab.type": pointerMethod(env, async (context, tab, view) => {
      if (typeof context.params.text !== "string") fail("text_required", "type needs text");
      const place = await clickElement(env, context, tab.id, view, await reachExpected(env, context, tab.id, view));
      context.checkpoint();
      await inPage(env, context, tab.id, "focus_clear", { element_id: place.element.element_id });
      if (context.params.text === "") {
        await dispatch(env, context, tab.id, "Input.dispatchKeyEvent", { type: "rawKeyDown", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
        await dispatch(env, context, tab.id, "Input.dispatchKeyEvent", { type: "keyUp", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
      } else {
        await dispatch(env, context, tab.id, "Input.insertText", { text: context.params.text });
      }
      return outcome(env, context, tab.id, { typed: true, element_id: place.element.element_id });
    }),

    "tab.press": pointerMethod(env, async (context, tab, view) => {
      const events = keyEvents(context.params.key);
      if (!events) fail("invalid_key", `Unknown key ${JSON.stringify(context.params.key)}: use names such as Enter, Tab, Escape, ArrowDown or Control+a`);
      if (context.params.element_id !== undefined || context.params.locator !== undefined) {
        await clickElement(env, context, tab.id, view, await reachExpected(env, context, tab.id, view));
      }
      for (const event of events) await dispatch(env, context, tab.id, "Input.dispatchKeyEvent", event);
      const dialog = env.devtools.dialog(tab.id);
      return dialog ? { pressed: context.params.key, dialog } : { pressed: context.params.key };
    }),

    "tab.scroll": pointerMethod(env, async (context, tab, view) => {
      const deltaY = typeof context.params.delta_y === "number" ? context.params.delta_y : 600;
      let x;
      let y;
      if (context.params.element_id !== undefined || context.params.locator !== undefined) {
        ({ x, y } = await placeOf(env, context, tab.id, view, requestTarget(context)));
      } else {
        const { viewport } = await inPage(env, context, tab.id, "scroll_position");
        const origin = await frameOrigin(env, context, tab.id, view);
        x = origin.x + viewport.width / 2;
        y = origin.y + viewport.height / 2;
      }
      await dispatch(env, context, tab.id, "Input.dispatchMouseEvent", { type: "mouseWheel", x, y, deltaX: 0, deltaY });
      // The wheel's scroll is applied on the next frame.
      await context.sleep(100);
      return { scrolled: true, ...(await inPage(env, context, tab.id, "scroll_position")) };
    }),

    // A pointer drag from the element to `to_element_id`; when the page
    // starts an HTML5 drag on the way, Chromium hands its data over and the
    // drop is made with it. With `files` (approved paths), those files are
    // dropped on `to_element_id` as if dragged in from the file manager.
    "tab.drag": pointerMethod(env, async (context, tab, view) => {
      if (context.params.to_element_id === undefined) fail("target_required", "drag needs to_element_id");
      const files = Array.isArray(context.params.files) ? context.params.files.filter((f) => typeof f === "string") : [];
      if (files.length) {
        const to = await reachTarget(env, context, tab.id, view, { element_id: context.params.to_element_id });
        await dropAt(env, context, tab.id, to, { items: [], files, dragOperationsMask: kDragCopy });
        return outcome(env, context, tab.id, { dragged: true, kind: "files", files, element_id: to.element.element_id });
      }
      const { kind, from } = await dragBetween(env, context, tab.id, view, requestTarget(context), { element_id: context.params.to_element_id });
      return outcome(env, context, tab.id, { dragged: true, kind, element_id: from.element.element_id, to_element_id: String(context.params.to_element_id) });
    }),

    "tab.select_option": pointerMethod(env, async (context, tab, view) => {
      if (context.params.value === undefined || context.params.value === null) fail("value_required", "select_option needs value");
      const place = await reachExpected(env, context, tab.id, view);
      context.checkpoint();
      await inPage(env, context, tab.id, "select_option", { element_id: place.element.element_id, value: context.params.value });
      return outcome(env, context, tab.id, { selected: String(context.params.value), element_id: place.element.element_id });
    }),

    // Clicks only when the box is not already as asked.
    "tab.check": pointerMethod(env, async (context, tab, view) => {
      const wanted = context.params.checked !== false;
      const place = await reachExpected(env, context, tab.id, view);
      const clicked = !!place.element.checked !== wanted;
      if (clicked) await clickElement(env, context, tab.id, view, place);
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
    }),

    // The files go to the file input through the protocol: the page's
    // own picker never opens.
    "tab.upload": async (context) => {
      const tab = await heldTab(env, context, { input: true });
      const files = Array.isArray(context.params.files) ? context.params.files.filter((f) => typeof f === "string") : [];
      if (!files.length) fail("files_required", "upload needs approved file paths");
      const { element } = await inPage(env, context, tab.id, "describe", { element_id: context.params.element_id, locator: context.params.locator });
      if (element.tag !== "input" || element.type !== "file") fail("not_a_file_input", "The element is not a file input", { element });
      await expectBefore(env, context, tab.id, element.element_id);
      context.checkpoint();
      if (!(await setFiles(env, context, tab.id, element.element_id, files))) {
        fail("element_not_found", "The file input is in no document of this tab any more: observe again");
      }
      return outcome(env, context, tab.id, { uploaded: files.length, files, element_id: element.element_id });
    },
  };
}
