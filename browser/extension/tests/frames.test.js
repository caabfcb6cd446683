// A tab's frames as the extension reads them, over a Chromium API object
// that plays a tab of three frames (the top, a frame inside it, and a
// frame inside that one), a data: frame the extension is not let into and
// one whose page failed to load: observations per frame with the gaps
// beside them.

import assert from "node:assert/strict";
import { test } from "node:test";

import { elementBudget, kElementsPerRead, observeAllFrames, pageOfFrames } from "../frames.js";

const kFrames = [
  { frameId: 0, parentFrameId: -1, url: "http://127.0.0.1/outer" },
  { frameId: 4, parentFrameId: 0, url: "http://localhost/inner" },
  { frameId: 9, parentFrameId: 4, url: "http://127.0.0.1/deepest" },
  { frameId: 11, parentFrameId: 0, url: "data:text/html,<p>x</p>" },
  { frameId: 12, parentFrameId: 0, url: "http://127.0.0.1:9/", errorOccurred: true },
];

// What each frame's document holds, and what the page agent answers
// there by operation: a census counts, an observation shows the share it
// is given.
const kDocuments = {
  0: { text: "outer", elements: [{ element_id: "0:abcd:1", name: "Top" }], frames: 2 },
  4: { text: "inner ".repeat(1000), elements: [{ element_id: "4:efgh:1", name: "Inner" }], frames: 1 },
  9: { text: "deepest", elements: [], frames: 0 },
};
function agentAnswer(frameId, operation, args) {
  const page = kDocuments[frameId];
  if (operation === "census") return { element_count: page.elements.length, text_length: page.text.length };
  if (operation === "observe") {
    const text = page.text.slice(args.text_offset ?? 0, (args.text_offset ?? 0) + args.text_budget);
    const elements = page.elements.slice(args.cursor ?? 0, (args.cursor ?? 0) + args.count);
    return { text, elements, truncated: text.length < page.text.length, coverage: { frames: page.frames } };
  }
  return undefined;
}

function tabOfFrames() {
  const calls = [];
  const chrome = {
    webNavigation: {
      getAllFrames: async () => kFrames,
      getFrame: async ({ frameId }) => kFrames.find((frame) => frame.frameId === frameId) ?? null,
    },
    scripting: {
      async executeScript({ target, args: [operation, args] }) {
        calls.push({ frames: target.allFrames ? "all" : target.frameIds, operation, args });
        if (target.allFrames) return Object.keys(kDocuments).map((id) => ({ frameId: Number(id), result: agentAnswer(Number(id), operation, args) }));
        const [frameId] = target.frameIds;
        if (!kDocuments[frameId]) throw new Error(`No frame with id ${frameId} in tab 3.`);
        return [{ frameId, result: agentAnswer(frameId, operation, args) }];
      },
    },
  };
  const env = { chrome, devtools: { dialog: () => null } };
  const context = { checkpoint() {}, race: (promise) => promise, params: {} };
  return { env, context, calls };
}

test("a whole-tab observation lists each frame read with its frame_id, and the ones not entered as gaps", async () => {
  const { env, context } = tabOfFrames();
  const read = await observeAllFrames(env, context, 3, {});
  assert.equal(read.frame_id, 0);
  assert.equal(read.text, "outer");
  assert.deepEqual(read.frames.map((frame) => [frame.frame_id, frame.parent_frame_id]), [[4, 0], [9, 4]]);
  assert.deepEqual(read.frames[0].elements, [{ element_id: "4:efgh:1", name: "Inner" }]);
  assert.equal(read.frames[0].truncated, true, "a child frame's long text is cut, and said to be");
  assert.ok(read.frames[0].text.length <= 2000);
  assert.deepEqual(read.frame_gaps.map((gap) => gap.frame_id), [11, 12]);
  assert.match(read.frame_gaps[0].reason, /data: frames/);
  assert.match(read.frame_gaps[1].reason, /failed to load/);
  assert.equal(read.coverage.frames, 4);
  assert.equal(read.coverage.frames_read, 2);
});

test("max_tokens bounds the elements an observation shows as well as its text", async () => {
  for (const [maxTokens, elements] of [[undefined, kElementsPerRead], [500, 16], [100, 16], [4000, 133], [16000, kElementsPerRead], [1e9, kElementsPerRead]]) {
    assert.equal(elementBudget(maxTokens), elements, String(maxTokens));
  }
  assert.deepEqual(pageOfFrames([10, 10], undefined, 16), { shares: [{ place: 0, first: 0, count: 10 }, { place: 1, first: 0, count: 6 }], next: "1/6" });
});

test("frames with text but no elements where the reading starts are kept", () => {
  assert.deepEqual(pageOfFrames([0, 0, 3], undefined).shares.map((share) => share.place), [0, 1, 2]);
  assert.deepEqual(pageOfFrames([2, 0, 3], "2").shares.map((share) => share.place), [0, 1, 2]);
  // A frame that did not answer keeps its place and is passed over, so the
  // places of the frames after it stay what the last cursor named.
  assert.deepEqual(pageOfFrames([0, 5, 5, 5], undefined, 100, new Set([2])), { shares: [{ place: 0, first: 0, count: 0 }, { place: 1, first: 0, count: 5 }, { place: 3, first: 0, count: 5 }], next: null });
  assert.deepEqual(pageOfFrames([0, 5, 5, 5], "3/2", 100, new Set([1])), { shares: [{ place: 0, first: 0, count: 0 }, { place: 3, first: 2, count: 3 }], next: null });
});
