// Where a frame lies in the tab and what a pointer meets at a point, by the
// browser's own answers over the DevTools protocol (frame owners, their
// boxes, its hit test), never by anything a page can post, mark or move. The
// frames of other processes are reached through their own protocol
// sessions; the extension's own isolated world in each frame says which of
// the extension's frames it is.

import { fail } from "./failure.js";
import { pageAgent } from "./page_agent.js";

// The page agent run in one frame's isolated world on one node (as `this`),
// or on none when the call names an execution context instead.
const kAgentOnNode = `function (operation, args) { return (${pageAgent.toString()})(operation, { ...args, node: this }); }`;

// How deep a chain of frames the hit test follows before it gives up.
const kFrameDepth = 64;
// How many times a frame's place is read again while it still moves.
const kPlaceReadings = 5;

// The tab's protocol sessions as one action needs them: the tab's own and,
// once asked for, those of its frames of other processes, each with the
// frame it holds (`targetId`) and the session above it. `end()` lets the
// frame sessions go.
export function protocolView(env, tabId) {
  const top = { sessionId: undefined, targetId: null, parent: null, expanded: false };
  const sessions = [top];
  const byTarget = new Map();
  const located = new Map();
  const scanned = new Set();
  let mainFrame = null;
  const send = (method, params, session) => env.devtools.send(tabId, method, params, session.sessionId);

  // Which of the extension's frames each isolated world of the session is.
  async function scan(session) {
    const worlds = await env.devtools.isolatedWorlds(tabId, session.sessionId);
    for (const [frame, contextId] of worlds) {
      const key = `${session.sessionId ?? ""}/${contextId}`;
      if (scanned.has(key)) continue;
      scanned.add(key);
      try {
        const { result } = await send("Runtime.evaluate", { expression: "globalThis.__tarvoPage?.frame", contextId, returnByValue: true }, session);
        if (Number.isSafeInteger(result?.value)) located.set(result.value, { session, frame, contextId });
      } catch {
        // The world went with its document.
      }
    }
  }

  async function expand(session) {
    if (session.expanded) return;
    session.expanded = true;
    for (const child of await env.devtools.frameSessions(tabId, session.sessionId)) {
      const entry = { sessionId: child.sessionId, targetId: child.targetId, parent: session, expanded: false };
      sessions.push(entry);
      byTarget.set(child.targetId, entry);
    }
  }

  return {
    top,
    send,
    // The session, protocol frame id and isolated world of the extension's
    // frame `frameId`, searched from the top down through every session.
    async locate(frameId) {
      for (let at = 0; !located.has(frameId) && at < sessions.length; at += 1) {
        await scan(sessions[at]);
        if (!located.has(frameId)) await expand(sessions[at]);
      }
      if (!located.has(frameId)) {
        fail("frame_not_found", `Frame ${frameId} is not in the tab any more: observe again for its frames`, { frame_id: frameId, retryable: false });
      }
      return located.get(frameId);
    },
    worldsOf: (session) => env.devtools.isolatedWorlds(tabId, session.sessionId),
    // The session of the frame of another process whose frame id is `frame`.
    sessionOf: (frame) => byTarget.get(frame) ?? null,
    async isMainFrame(session, frame) {
      if (session !== top) return false;
      mainFrame ??= (await send("Page.getFrameTree", {}, top)).frameTree.frame.id;
      return frame === mainFrame;
    },
    async end() {
      if (top.expanded) await env.devtools.endFrameSessions(tabId).catch(() => {});
    },
  };
}

// The view of `tabId` for the length of `body`.
export async function withProtocolView(env, tabId, body) {
  const view = protocolView(env, tabId);
  try {
    return await body(view);
  } finally {
    await view.end();
  }
}

// The page agent's answer for `operation` on the node `backendNodeId` of the
// session, run in the isolated world `contextId`.
export async function agentOnNode(view, session, contextId, backendNodeId, operation, args) {
  const { object } = await view.send("DOM.resolveNode", { backendNodeId, executionContextId: contextId }, session);
  try {
    const { result } = await view.send(
      "Runtime.callFunctionOn",
      { objectId: object.objectId, functionDeclaration: kAgentOnNode, arguments: [{ value: operation }, { value: args }], returnByValue: true },
      session,
    );
    return result?.value ?? null;
  } finally {
    await view.send("Runtime.releaseObject", { objectId: object.objectId }, session).catch(() => {});
  }
}

// The protocol's handle of the element `elementId` of the located frame, or
// null when its document no longer holds it.
export async function elementObject(view, located, frameId, elementId) {
  const { result } = await view.send(
    "Runtime.callFunctionOn",
    { executionContextId: located.contextId, functionDeclaration: kAgentOnNode, arguments: [{ value: "element" }, { value: { frame: frameId, element_id: elementId } }] },
    located.session,
  );
  return result?.subtype === "node" ? result.objectId : null;
}

// Where the content box of `backendNodeId` starts in its session's viewport,
// brought into view first; `scrolled` when bringing it there moved it.
async function ownerBox(view, session, backendNodeId) {
  const before = (await view.send("DOM.getBoxModel", { backendNodeId }, session)).model.content;
  await view.send("DOM.scrollIntoViewIfNeeded", { backendNodeId }, session).catch(() => {});
  const after = (await view.send("DOM.getBoxModel", { backendNodeId }, session)).model.content;
  return { x: after[0], y: after[1], scrolled: after[0] !== before[0] || after[1] !== before[1] };
}

// How far the located frame's viewport lies from the top-level viewport's
// corner: owner by owner up to the top, each owner's box as its session's
// layout has it.
async function viewportOrigin(view, located) {
  let { session, frame } = located;
  let x = 0;
  let y = 0;
  let scrolled = false;
  for (let depth = 0; depth < kFrameDepth; depth += 1) {
    if (await view.isMainFrame(session, frame)) return { x, y, scrolled };
    const asked = frame === session.targetId ? session.parent : session;
    const { backendNodeId } = await view.send("DOM.getFrameOwner", { frameId: frame }, asked);
    const box = await ownerBox(view, asked, backendNodeId);
    x += box.x;
    y += box.y;
    scrolled ||= box.scrolled;
    session = asked;
    frame = asked.targetId ?? (await view.send("Page.getFrameTree", {}, asked)).frameTree.frame.id;
  }
  fail("frame_not_placeable", "The frame lies deeper in the tab than the extension follows");
}

// The frame's origin once two readings in a row agree: a scroll that
// another process applies lands between readings.
export async function settledOrigin(view, located) {
  let origin = await viewportOrigin(view, located);
  let scrolled = origin.scrolled;
  for (let reading = 0; reading < kPlaceReadings; reading += 1) {
    const again = await viewportOrigin(view, located);
    scrolled ||= again.scrolled;
    if (again.x === origin.x && again.y === origin.y) break;
    origin = again;
  }
  return { x: origin.x, y: origin.y, scrolled };
}

// What a hit node shows of itself in a frame the extension's world is in,
// else as the protocol describes it.
async function coverOf(view, session, hit) {
  const worlds = await view.worldsOf(session).catch(() => null);
  const contextId = worlds?.get(hit.frameId);
  if (contextId !== undefined) {
    const seen = await agentOnNode(view, session, contextId, hit.backendNodeId, "cover", {}).catch(() => null);
    if (seen?.cover) return seen.cover;
  }
  const { node } = await view.send("DOM.describeNode", { backendNodeId: hit.backendNodeId }, session);
  const attributes = node.attributes ?? [];
  const attribute = (name) => {
    const at = attributes.indexOf(name);
    return at >= 0 && at % 2 === 0 ? attributes[at + 1] : "";
  };
  return { tag: String(node.nodeName ?? "").toLowerCase(), name: attribute("aria-label") || attribute("title") || attribute("id") };
}

// What the pointer meets at (x, y) of the top-level viewport, confirmed in
// every document from the top down: in each the node there must be the
// owner of the next frame on the way, and in the element's own document the
// element itself (or a node inside it). `{ reached: true }`, or the cover:
// what lies there instead.
export async function confirmPoint(view, located, frameId, elementId, x, y) {
  let session = view.top;
  let localX = x;
  let localY = y;
  for (let depth = 0; depth < kFrameDepth; depth += 1) {
    const { cssLayoutViewport: scroll } = await view.send("Page.getLayoutMetrics", {}, session);
    let hit;
    try {
      // The hit test takes document coordinates: the viewport's plus its scroll.
      hit = await view.send(
        "DOM.getNodeForLocation",
        { x: Math.round(localX + scroll.pageX), y: Math.round(localY + scroll.pageY), includeUserAgentShadowDOM: false, ignorePointerEventsNone: false },
        session,
      );
    } catch {
      return { reached: false, cover: null };
    }
    if (session === located.session && hit.frameId === located.frame) {
      const verdict = await agentOnNode(view, session, located.contextId, hit.backendNodeId, "hit_check", { frame: frameId, element_id: elementId });
      return verdict ?? { reached: false, cover: null };
    }
    const { node } = await view.send("DOM.describeNode", { backendNodeId: hit.backendNodeId }, session);
    const below = node.frameId ? view.sessionOf(node.frameId) : null;
    if (!below) return { reached: false, cover: await coverOf(view, session, hit) };
    const content = (await view.send("DOM.getBoxModel", { backendNodeId: hit.backendNodeId }, session)).model.content;
    localX -= content[0];
    localY -= content[1];
    session = below;
  }
  return { reached: false, cover: null };
}
