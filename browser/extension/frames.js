// A tab's frames, by the ids webNavigation and chrome.scripting give them
// (0 is the top document): the observation of every frame the extension can
// enter and the gaps where it may not.

import { framesOf, inEveryFrame, inFrame } from "./tab_access.js";

// What one observation of a tab shows, however many frames it has: the
// elements of one page of the cursor and the text max_tokens allows, shared
// by the frames in the order the tab lists them (the top document first). A
// child frame's text is cut to kFrameTextChars; observing the frame by its
// frame_id reads all of it. A page enters at most kFramesPerRead child
// frames, and an address or title is cut to kLabelChars: hidden frames by
// the hundred cost an observation no more than a long document does.
export const kElementsPerRead = 300;
const kFramesPerRead = 20;
const kFrameTextChars = 2000;
const kLabelChars = 300;
const kGapsListed = 20;

// The characters of text an observation of max_tokens may show.
export function textBudget(maxTokens) {
  return Math.max(500, Math.min(16000, Number(maxTokens) || 4000)) * 4;
}

// About how many characters one element's entry takes in an observation.
const kElementChars = 120;

// How many elements an observation of max_tokens may show: a model that
// asks for a small reading gets few elements as well as little text.
export function elementBudget(maxTokens) {
  if (maxTokens === undefined || maxTokens === null) return kElementsPerRead;
  return Math.max(5, Math.min(kElementsPerRead, Math.floor(textBudget(maxTokens) / kElementChars)));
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

const cut = (value) => (typeof value === "string" ? value.slice(0, kLabelChars) : value);

// The frame's observation as a member of the tab's; its elements' ids
// name the frame. Its own cursor pages its own reading; the tab's cursor
// pages the tab.
function frameEntry(frameId, info, observation) {
  const { cursor, url, title, ...rest } = observation;
  return { frame_id: frameId, parent_frame_id: info ? info.parentFrameId : null, url: cut(url), title: cut(title), ...rest };
}

// Where a tab's cursor starts: "<place>/<element>", the place in the
// frames' order and the element there, or a count of elements from the
// first frame's first (a single document's cursor).
function cursorStart(cursor, counts) {
  const text = typeof cursor === "string" ? cursor.trim() : Number.isSafeInteger(cursor) ? String(cursor) : "";
  const paged = /^(\d{1,6})\/(\d{1,9})$/.exec(text);
  if (paged) return { place: Number(paged[1]), element: Number(paged[2]) };
  let left = /^\d{1,9}$/.test(text) ? Number(text) : 0;
  // A frame with no elements where the cursor stands is read for its text.
  for (let place = 0; place < counts.length; place += 1) {
    if (left < counts[place] || left === 0) return { place, element: left };
    left -= counts[place];
  }
  return { place: counts.length, element: 0 };
}

// The page of the tab a cursor starts: which frames it enters with which
// of their elements, and where the next page starts (null at the end).
// The top document is always read, for its text. `unread` holds the places
// of frames that did not answer this time: the page passes them over (they
// are its gaps) and reads the rest.
export function pageOfFrames(counts, cursor, limit = kElementsPerRead, unread = new Set()) {
  const start = cursorStart(cursor, counts);
  const shares = [];
  let left = limit;
  let children = 0;
  let next = null;
  for (let place = start.place, first = start.element; place < counts.length; place += 1, first = 0) {
    if (unread.has(place)) continue;
    if (place !== 0 && children === kFramesPerRead) {
      next = `${place}/${first}`;
      break;
    }
    if (left === 0 && first < counts[place]) {
      next = `${place}/${first}`;
      break;
    }
    const count = Math.min(left, Math.max(0, counts[place] - first));
    shares.push({ place, first, count });
    if (place !== 0) children += 1;
    left -= count;
    if (first + count < counts[place]) {
      next = `${place}/${first + count}`;
      break;
    }
  }
  if (!shares.length || shares[0].place !== 0) shares.unshift({ place: 0, first: 0, count: 0 });
  return { shares, next };
}

// The whole tab's observation: the top document's, with `frames`, one
// entry for each child frame this page of the cursor entered, and
// `frame_gaps` for the frames the extension could not read. Every frame is
// counted first, then each frame of the page reads its share. Each child
// frame is counted and read on its own, with its own time limit: one that
// hangs becomes a gap, and the rest of the tab is read.
export async function observeAllFrames(env, context, tabId, args) {
  const known = await framesOf(env, tabId);
  const budget = textBudget(args.max_tokens);
  const elements = elementBudget(args.max_tokens);
  if (!known.some((frame) => frame.frameId !== 0)) {
    const single = await inFrame(env, context, tabId, 0, "observe", { ...args, count: elements, text_budget: budget });
    return { ...single, frame_id: 0 };
  }
  const token = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  const censusArgs = { include_hidden: args.include_hidden, census: token };
  const children = known.filter((frame) => frame.frameId !== 0);
  const [topCount, census] = await Promise.all([inFrame(env, context, tabId, 0, "census", censusArgs), inEveryFrame(env, context, tabId, "census", censusArgs, { frames: children })]);
  const unanswered = new Map(census.filter((each) => each.gap !== undefined).map((each) => [each.frameId, each.gap]));
  const counted = new Map([[0, topCount], ...census.filter((each) => each.result && !each.result.error).map((each) => [each.frameId, each.result])]);
  // Every known frame keeps its place whether it answered or not, so a
  // cursor names the same frame from one reading to the next.
  const order = [0, ...known.map((frame) => frame.frameId).filter((id) => id !== 0)];
  for (const id of counted.keys()) if (!order.includes(id)) order.push(id);
  const counts = order.map((id) => counted.get(id)?.element_count ?? 0);
  const unread = new Set(order.flatMap((id, place) => (counted.has(id) ? [] : [place])));
  const { shares, next } = pageOfFrames(counts, args.cursor, elements, unread);

  // The text: the top document's from text_offset, then what is left of
  // the budget for the frames of the page, in order.
  const offset = Math.max(0, Number(args.text_offset) || 0);
  let textLeft = budget - Math.max(0, Math.min(budget, topCount.text_length - offset));
  const reads = await Promise.all(
    shares.map(async (share) => {
      const frameId = order[share.place];
      let text = budget;
      if (frameId !== 0) {
        text = Math.min(kFrameTextChars, textLeft, counted.get(frameId).text_length);
        textLeft -= text;
      }
      const shareArgs = { ...args, census: token, cursor: share.first, count: share.count, text_budget: text, text_offset: frameId === 0 ? offset : 0 };
      if (frameId === 0) return { frameId, read: await inFrame(env, context, tabId, 0, "observe", shareArgs) };
      const [answer] = await inEveryFrame(env, context, tabId, "observe", shareArgs, { frames: [{ frameId }] });
      if (answer.result && !answer.result.error) return { frameId, read: answer.result };
      return { frameId, read: null, gap: answer.gap ?? "The frame went away while the tab was read" };
    }),
  );
  const infoOf = (frameId) => known.find((frame) => frame.frameId === frameId) ?? null;
  const top = reads[0].read;
  const frames = [];
  const gaps = [];
  for (const { frameId, read, gap } of reads.slice(1)) {
    if (read) frames.push(frameEntry(frameId, infoOf(frameId), read));
    else gaps.push({ frame_id: frameId, parent_frame_id: infoOf(frameId)?.parentFrameId ?? null, url: cut(infoOf(frameId)?.url ?? ""), reason: gap });
  }
  for (const frame of known) {
    if (frame.frameId !== 0 && !counted.has(frame.frameId)) {
      const late = unanswered.get(frame.frameId);
      const reason = late?.startsWith("The frame did not answer within") ? late : gapReason(frame);
      gaps.push({ frame_id: frame.frameId, parent_frame_id: frame.parentFrameId, url: cut(frame.url), reason });
    }
  }
  const shown = reads.reduce((sum, { read }) => sum + (read ? read.elements.length : 0), 0);
  const total = counts.reduce((sum, count) => sum + count, 0);
  const coverage = { ...top.coverage, elements: shown, of: total, frames: known.length - 1, frames_read: frames.length, frame_gaps: gaps.length };
  const result = { ...top, frame_id: 0, element_count: total, coverage, frames, frame_gaps: gaps.slice(0, kGapsListed) };
  delete result.cursor;
  if (next) result.cursor = next;
  return result;
}
