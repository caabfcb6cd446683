// Where a frame lies and what a press meets, over a scripted DevTools
// protocol that plays a top document holding one frame of another process
// (its own session) at (100, 50): the frame is found by the extension's own
// world in it, placed by its owner's box, and a point is confirmed only when
// the top document's hit is that owner and the frame's hit the element;
// anything else the top draws there is the cover, and the point is refused.

import assert from "node:assert/strict";
import { test } from "node:test";

import { confirmPoint, protocolView, settledOrigin } from "../placement.js";

function scriptedTab({ topHit }) {
  const asked = [];
  const worlds = { "": new Map([["MAIN", 1]]), S1: new Map([["F1", 7]]) };
  const answers = {
    "": {
      "Page.getFrameTree": () => ({ frameTree: { frame: { id: "MAIN" } } }),
      "Page.getLayoutMetrics": () => ({ cssLayoutViewport: { pageX: 0, pageY: 300 } }),
      "DOM.getFrameOwner": ({ frameId }) => (frameId === "F1" ? { backendNodeId: 10 } : null),
      "DOM.getBoxModel": ({ backendNodeId }) => ({ model: { content: backendNodeId === 10 ? [100, 50, 500, 50, 500, 250, 100, 250] : [0, 0] } }),
      "DOM.scrollIntoViewIfNeeded": () => ({}),
      "DOM.getNodeForLocation": () => topHit,
      "DOM.describeNode": ({ backendNodeId }) =>
        backendNodeId === 10 ? { node: { nodeName: "IFRAME", frameId: "F1" } } : { node: { nodeName: "BUTTON", attributes: ["id", "del"] } },
    },
    S1: {
      "Page.getLayoutMetrics": () => ({ cssLayoutViewport: { pageX: 0, pageY: 0 } }),
      "DOM.getNodeForLocation": () => ({ backendNodeId: 3, frameId: "F1" }),
    },
  };
  const common = {
    "Runtime.evaluate": ({ contextId }) => ({ result: { value: contextId === 7 ? 5 : 0 } }),
    "DOM.resolveNode": ({ backendNodeId, executionContextId }) => ({ object: { objectId: `${backendNodeId}@${executionContextId}` } }),
    "Runtime.callFunctionOn": ({ objectId, arguments: [operation, args] }) => {
      if (operation.value === "hit_check") return { result: { value: objectId === "3@7" && args.value.element_id === "5:abcd:2" ? { reached: true } : { reached: false, cover: null } } };
      return { result: { value: { cover: { role: "button", name: "Delete account", tag: "button" } } } };
    },
    "Runtime.releaseObject": () => ({}),
  };
  const devtools = {
    async send(tabId, method, params, sessionId) {
      asked.push({ method, params, session: sessionId ?? "" });
      const answer = answers[sessionId ?? ""]?.[method] ?? common[method];
      if (!answer) throw new Error(`unscripted ${method}`);
      return answer(params);
    },
    isolatedWorlds: async (tabId, sessionId) => worlds[sessionId ?? ""],
    frameSessions: async (tabId, sessionId) => (sessionId === undefined ? [{ sessionId: "S1", targetId: "F1", url: "http://localhost/inner" }] : []),
    endFrameSessions: async () => {},
  };
  return { env: { devtools }, asked };
}

test("a frame of another process is found by the extension's world in it and placed by its owner's box", async () => {
  const { env } = scriptedTab({ topHit: null });
  const view = protocolView(env, 3);
  const located = await view.locate(5);
  assert.equal(located.frame, "F1");
  assert.equal(located.contextId, 7);
  assert.deepEqual(await settledOrigin(view, located), { x: 100, y: 50, scrolled: false });
  await assert.rejects(view.locate(9), (error) => error.code === "frame_not_found");
});

test("a point is confirmed through the frame's owner down to the element, and refused on anything the top draws there", async () => {
  const reaching = scriptedTab({ topHit: { backendNodeId: 10, frameId: "MAIN" } });
  let view = protocolView(reaching.env, 3);
  assert.deepEqual(await confirmPoint(view, await view.locate(5), 5, "5:abcd:2", 130, 70), { reached: true });
  const hits = reaching.asked.filter((each) => each.method === "DOM.getNodeForLocation");
  assert.deepEqual(
    hits.map((each) => [each.session, each.params.x, each.params.y]),
    [["", 130, 370], ["S1", 30, 20]],
    "the top's hit test in document coordinates, then the frame's at the point in its own viewport",
  );
  assert.deepEqual(await confirmPoint(view, await view.locate(5), 5, "5:abcd:9", 130, 70), { reached: false, cover: null }, "another element of the frame is no reach");

  const covered = scriptedTab({ topHit: { backendNodeId: 11, frameId: "MAIN" } });
  view = protocolView(covered.env, 3);
  const verdict = await confirmPoint(view, await view.locate(5), 5, "5:abcd:2", 130, 70);
  assert.equal(verdict.reached, false);
  assert.equal(verdict.cover.name, "Delete account");
  assert.ok(!covered.asked.some((each) => each.session === "S1" && each.method === "DOM.getNodeForLocation"), "the frame is never asked");
});
