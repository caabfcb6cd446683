// Element ids name one element in the whole tab: the frame a request acts
// in comes from its element ids, frame_id must agree with them, and an id
// that names no frame, another frame or no element of this tab is refused
// before Chromium is asked anything, by every action that takes one. The
// pages of a tab of many frames share one budget of elements.

import assert from "node:assert/strict";
import { test } from "node:test";

import { kElementsPerRead, pageOfFrames } from "../frames.js";
import { createEnvironment, methodTable } from "../methods.js";
import { frameOf } from "../tab_access.js";

test("the frame of a request is the one its element ids name, and frame_id must agree", () => {
  const cases = [
    [{}, 0],
    [{ frame_id: 4 }, 4],
    [{ frame_id: 0 }, 0],
    [{ element_id: "4:abcd:7" }, 4],
    [{ element_id: " 4:abcd:7 " }, 4],
    [{ element_id: "4:abcd:7", frame_id: 4 }, 4],
    [{ element_id: "0:abcd:7", frame_id: null }, 0],
    [{ element_id: "4:abcd:7", to_element_id: "4:abcd:9" }, 4],
    [{ element_id: "4:abcd:7", frame_id: 0 }, "stale_element"],
    [{ element_id: "0:abcd:7", frame_id: 4 }, "stale_element"],
    [{ element_id: "0:abcd:7", to_element_id: "4:abcd:9" }, "stale_element"],
    [{ element_id: "7" }, "stale_element"],
    [{ element_id: 7 }, "stale_element"],
    [{ element_id: "4:ABCD:7" }, "stale_element"],
    [{ element_id: "4:abcd:" }, "stale_element"],
    [{ element_id: "99999999999:abcd:1" }, "stale_element"],
    [{ to_element_id: "x" }, "stale_element"],
    [{ frame_id: -1 }, "invalid_frame_id"],
    [{ frame_id: 1e12 }, "invalid_frame_id"],
    [{ frame_id: 2 ** 31 }, "invalid_frame_id"],
    [{ frame_id: 2.5 }, "invalid_frame_id"],
    [{ frame_id: "3" }, "invalid_frame_id"],
    [{ frame_id: -1, element_id: "0:abcd:1" }, "invalid_frame_id"],
  ];
  for (const [params, expected] of cases) {
    const label = JSON.stringify(params);
    if (typeof expected === "number") {
      assert.equal(frameOf(params), expected, label);
    } else {
      assert.throws(() => frameOf(params), (error) => error.code === expected, label);
    }
  }
  assert.throws(() => frameOf({ element_id: "4:abcd:7", frame_id: 9 }), /frame 4, not of frame 9/);
});

// A tab held by the automation whose frames would answer anything: every
// call to Chromium is recorded.
function heldTabEnvironment() {
  const reached = [];
  const listener = () => ({ addListener() {} });
  const chrome = {
    tabs: { onRemoved: listener(), get: async (id) => ({ id, url: "http://127.0.0.1/", title: "Page", windowId: 1, status: "complete" }) },
    debugger: { onEvent: listener(), onDetach: listener(), attach: async () => reached.push("debugger"), sendCommand: async () => reached.push("command") },
    webNavigation: { getAllFrames: async () => (reached.push("frames"), []), getFrame: async () => (reached.push("frame"), null) },
    scripting: { executeScript: async () => (reached.push("script"), [{ frameId: 0, result: {} }]) },
  };
  const env = createEnvironment(chrome);
  env.control.hold(3, "agent", "s");
  const table = methodTable(env);
  const call = (method, params) =>
    table[method]({ params: { tab_id: "3", ...params }, checkpoint() {}, race: (promise) => promise, remaining: () => 5000, sleep: async () => {} });
  return { call, reached };
}

test("every action that takes an element refuses a foreign, stale or malformed id before Chromium sees it", async () => {
  const actions = [
    ["tab.click", {}],
    ["tab.hover", {}],
    ["tab.type", { text: "x" }],
    ["tab.press", { key: "Enter" }],
    ["tab.scroll", {}],
    ["tab.drag", { to_element_id: "4:abcd:2" }],
    ["tab.check", {}],
    ["tab.select_option", { value: "a" }],
    ["tab.upload", { files: ["/a"] }],
    ["tab.observe", {}],
  ];
  const targets = [
    [{ element_id: "4:abcd:1", frame_id: 0 }, "stale_element"],
    [{ element_id: "12" }, "stale_element"],
    [{ element_id: "4:abcd:1", frame_id: -1 }, "invalid_frame_id"],
    [{ element_id: "4:abcd:1", frame_id: 1e12 }, "invalid_frame_id"],
  ];
  for (const [method, extra] of actions) {
    for (const [target, code] of targets) {
      const { call, reached } = heldTabEnvironment();
      const label = `${method} ${JSON.stringify(target)}`;
      await assert.rejects(call(method, { ...extra, ...target }), (error) => error.code === code, label);
      assert.deepEqual(reached.filter((what) => what !== "frames"), [], `${label}: nothing reached the page`);
    }
  }
  const { call, reached } = heldTabEnvironment();
  await assert.rejects(call("tab.drag", { element_id: "0:abcd:1", to_element_id: "4:abcd:2" }), (error) => error.code === "stale_element");
  assert.deepEqual(reached, [], "a drag between frames never starts");
});

test("a tab's pages enter the frames in order, within one element budget and a bounded number of frames", () => {
  const walk = (counts) => {
    const pages = [];
    let cursor;
    for (let guard = 0; guard < 1000; guard += 1) {
      const page = pageOfFrames(counts, cursor);
      pages.push(page);
      if (!page.next) break;
      cursor = page.next;
    }
    return pages;
  };
  const cases = [
    { counts: [1, 300, 300, 5], pages: 3 },
    { counts: [0, ...Array(100).fill(300)], pages: 100 },
    { counts: [2, ...Array(30).fill(0)], pages: 2 },
    { counts: [20000, 3], pages: 67 },
    { counts: [0, 0], pages: 1 },
  ];
  for (const { counts, pages } of cases) {
    const label = `${counts.length} frames of ${counts.slice(0, 3)}...`;
    const walked = walk(counts);
    assert.equal(walked.length, pages, label);
    const seen = counts.map(() => []);
    for (const { shares } of walked) {
      assert.equal(shares[0].place, 0, `${label}: the top document is read on every page`);
      assert.ok(shares.reduce((sum, share) => sum + share.count, 0) <= kElementsPerRead, label);
      assert.ok(shares.length <= 21, `${label}: a page enters at most 20 child frames`);
      for (const share of shares) for (let n = share.first; n < share.first + share.count; n += 1) seen[share.place].push(n);
    }
    // Every element of every frame is on exactly one page, in order.
    seen.forEach((numbers, place) => assert.deepEqual(numbers, [...Array(counts[place]).keys()], `${label}: frame ${place}`));
  }
  assert.deepEqual(pageOfFrames([1, 300, 300], "301").shares.slice(1), [{ place: 2, first: 0, count: 300 }], "a count from the start is a place");
  assert.deepEqual(pageOfFrames([1, 300], "9/0"), { shares: [{ place: 0, first: 0, count: 0 }], next: null }, "a cursor past the end reads the top alone");
});
