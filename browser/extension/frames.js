// A tab's frames, by the ids webNavigation and chrome.scripting give them
// (0 is the top document): the observation of every frame the extension can
// enter, the gaps where it may not, and where a frame's own viewport lies
// in the top-level one, which is the one the DevTools protocol's input
// events are placed in.

import { fail } from "./failure.js";
import { frameGone, inFrame, runAgent } from "./tab_access.js";

// A child frame's text in a whole-tab observation; observing the frame by
// its frame_id reads all of it.
const kFrameTextChars = 2000;

// Every frame of the tab as webNavigation lists them.
async function framesOf(env, tabId) {
  try {
    return (await env.chrome.webNavigation.getAllFrames({ tabId })) ?? [];
  } catch {
    return [];
  }
}

async function frameInfo(env, tabId, frameId) {
  try {
    return await env.chrome.webNavigation.getFrame({ tabId, frameId });
  } catch {
    return null;
  }
}

// Why the extension has no reading of a frame it was not let into.
function gapReason({ url, errorOccurred }) {
  if (errorOccurred) return "The frame's page failed to load: the browser shows its error page, which extensions may not enter";
  let scheme = "";
  try {
    scheme = new URL(url).protocol;
  } catch {
    return "The frame has no address the extension can read yet";
  }
  if (scheme === "http:" || scheme === "https:" || scheme === "file:") return "The frame did not answer: it is still loading, sandboxed or closed to extensions";
  return `Extensions may not enter ${scheme} frames`;
}

// The frame's observation as a member of the tab's: its elements carry
// its frame_id, which every action on them takes.
function frameEntry(frameId, info, observation) {
  const { text, ...rest } = observation;
  const shown = text.slice(0, kFrameTextChars);
  const entry = { frame_id: frameId, parent_frame_id: info ? info.parentFrameId : null, ...rest, text: shown };
  entry.elements = observation.elements.map((element) => ({ ...element, frame_id: frameId }));
  if (shown.length < text.length) entry.truncated = true;
  return entry;
}

// The top document's observation with `frames`, one entry for each child
// frame the extension read, and `frame_gaps` for the ones it could not.
export async function observeAllFrames(env, context, tabId, args) {
  const results = await runAgent(env, context, { tabId, allFrames: true }, "observe", args);
  const top = results.find((each) => each.frameId === 0)?.result;
  if (!top) fail("page_unreadable", "The page gave no answer");
  if (top.error) fail(top.error, `The page refused the operation: ${top.error}`, top);
  const children = results.filter((each) => each.frameId !== 0 && each.result && !each.result.error);
  if (!children.length && !top.coverage.frames) return { ...top, frame_id: 0 };
  const known = await framesOf(env, tabId);
  const infoOf = (frameId) => known.find((frame) => frame.frameId === frameId) ?? null;
  const frames = children.map((each) => frameEntry(each.frameId, infoOf(each.frameId), each.result));
  const read = new Set(children.map((each) => each.frameId));
  const gaps = known
    .filter((frame) => frame.frameId !== 0 && !read.has(frame.frameId))
    .map((frame) => ({ frame_id: frame.frameId, parent_frame_id: frame.parentFrameId, url: frame.url, reason: gapReason(frame) }));
  const coverage = { ...top.coverage, frames: known.length ? known.length - 1 : top.coverage.frames, frames_read: frames.length };
  return { ...top, frame_id: 0, coverage, frames, frame_gaps: gaps };
}

// How far the frame's viewport lies from the top-level viewport's corner,
// found frame by frame up to the top: each parent brings the frame's
// element into its own view and says where its content box starts.
// `scrolled` lists the parents that scrolled to show it.
export async function frameOffset(env, context, tabId, frameId) {
  let x = 0;
  let y = 0;
  const scrolled = [];
  for (let frame = frameId; frame !== 0; ) {
    const info = await frameInfo(env, tabId, frame);
    if (!info) frameGone(frame);
    const { index } = await inFrame(env, context, tabId, frame, "frame_index");
    const place = await inFrame(env, context, tabId, info.parentFrameId, "frame_place", { index });
    x += place.x;
    y += place.y;
    if (place.scrolled) scrolled.push(info.parentFrameId);
    frame = info.parentFrameId;
  }
  return { x, y, scrolled };
}
