// Moving the spotlight by dragging its panel: the panel first rises or sinks
// inside the transparent window, and only the movement it cannot take is
// sent to the desktop program to move the window itself.

import type { CommandInvoker } from '../chat/composer/composerController';
import { kLayoutEvent, type FrameScheduler } from './spotlightGlass';

export const kMinPanelTop = 8;
// Below this top offset the context bar has no room above for its menus.
export const kMenuBelowTop = 220;
export const kSpotTopProperty = '--spot-top';
export const kMenuBelowAttribute = 'data-spot-menu-below';
export const kDragCommand = 'drag_spotlight_window';
export const kDragFailedText = 'Spotlight drag failed';

// Presses on these keep their own meaning (typing, clicking, choosing).
const kInteractiveSelector = [
  'button',
  'input',
  'textarea',
  'select',
  'a',
  'label',
  'summary',
  'img',
  'canvas',
  '[role="button"]',
  '[role="slider"]',
  '[role="option"]',
  '[role="listbox"]',
  '[role="menuitem"]',
  '[data-radix-select-viewport]',
  '[contenteditable=""]',
  '[contenteditable="true"]',
  '[contenteditable="plaintext-only"]',
  '.intelligent-ui',
].join(', ');

const kTextSelector = '.chat-rich-text, .user-message-text, p, pre, code';

export interface CaretPosition {
  node: Node;
  offset: number;
}

export type CaretLookup = (x: number, y: number) => CaretPosition | null;

export interface Point {
  x: number;
  y: number;
}

export function caretAtPoint(doc: Document): CaretLookup {
  return (x, y) => {
    const withPosition = doc as Document & {
      caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    };
    if (typeof withPosition.caretPositionFromPoint === 'function') {
      const position = withPosition.caretPositionFromPoint(x, y);
      return position ? { node: position.offsetNode, offset: position.offset } : null;
    }
    const range = typeof doc.caretRangeFromPoint === 'function' ? doc.caretRangeFromPoint(x, y) : null;
    return range ? { node: range.startContainer, offset: range.startOffset } : null;
  };
}

function rectContains(rect: DOMRect, point: Point): boolean {
  return point.x >= rect.left && point.x <= rect.right && point.y >= rect.top && point.y <= rect.bottom;
}

// Whether the pointer lies on a character of text, so a press there selects
// text rather than moving the window.
export function pressIsOnText(caret: CaretPosition | null, point: Point): boolean {
  if (!caret || caret.node.nodeType !== Node.TEXT_NODE) return false;
  const length = (caret.node as Text).length;
  const range = caret.node.ownerDocument!.createRange();
  range.setStart(caret.node, Math.max(0, caret.offset - 1));
  range.setEnd(caret.node, Math.min(length, caret.offset + 1));
  return [...range.getClientRects()].some((rect) => rectContains(rect, point));
}

export function pressStartsDrag(target: EventTarget | null, panel: Element, point: Point, caretAt: CaretLookup): boolean {
  if (!(target instanceof Element) || !panel.contains(target)) return false;
  if (target.closest(kInteractiveSelector)) return false;
  if ((target as HTMLElement).isContentEditable) return false;
  const text = target.closest(kTextSelector);
  if (text && panel.contains(text)) return !pressIsOnText(caretAt(point.x, point.y), point);
  return true;
}

// One frame's movement: the panel takes what fits between 8 px and its
// resting offset, the window the rest.
export function panelTopStep(currentTop: number, restingTop: number, dy: number): { top: number; restY: number } {
  const top = Math.max(kMinPanelTop, Math.min(restingTop, currentTop + dy));
  return { top, restY: dy - (top - currentTop) };
}

export interface PanelTops {
  current: number;
  resting: number;
}

// The container's top padding as laid out now, and as it would be without
// the drag's override.
export function measurePanelTops(container: HTMLElement): PanelTops {
  const view = container.ownerDocument.defaultView!;
  const top = () => Number.parseFloat(view.getComputedStyle(container).paddingTop) || 0;
  const current = top();
  const override = container.style.getPropertyValue(kSpotTopProperty);
  if (!override) return { current, resting: current };
  container.style.removeProperty(kSpotTopProperty);
  const resting = top();
  container.style.setProperty(kSpotTopProperty, override);
  return { current, resting };
}

export interface PanelDragOptions {
  // The element whose top padding places the panel; it carries the offset.
  container: HTMLElement;
  invoke: CommandInvoker;
  frames: FrameScheduler;
  caretAt?: CaretLookup;
  measureTops?: (container: HTMLElement) => PanelTops;
  warn?: (text: string, error: unknown) => void;
}

interface DragRecord {
  pointerId: number;
  lastX: number;
  lastY: number;
  dx: number;
  dy: number;
  frame: number | null;
  currentTop: number;
  restingTop: number;
}

// Drags `panel` with the primary button; returns the ending that detaches it.
export function attachPanelDrag(panel: HTMLElement, options: PanelDragOptions): () => void {
  const { container, invoke, frames } = options;
  const doc = panel.ownerDocument;
  const view = doc.defaultView!;
  const caretAt = options.caretAt ?? caretAtPoint(doc);
  const measureTops = options.measureTops ?? measurePanelTops;
  const warn = options.warn ?? ((text, error) => console.warn(text, error));
  let drag: DragRecord | null = null;

  const release = (pointerId: number) => {
    try {
      if (panel.hasPointerCapture?.(pointerId)) panel.releasePointerCapture(pointerId);
    } catch {
      // The capture is already gone.
    }
  };

  const apply = (record: DragRecord) => {
    const { dx, dy } = record;
    record.dx = 0;
    record.dy = 0;
    const { top, restY } = panelTopStep(record.currentTop, record.restingTop, dy);
    if (top !== record.currentTop) {
      if (top === record.restingTop) container.style.removeProperty(kSpotTopProperty);
      else container.style.setProperty(kSpotTopProperty, `${top}px`);
      container.toggleAttribute(kMenuBelowAttribute, top < kMenuBelowTop);
      record.currentTop = top;
      view.dispatchEvent(new Event(kLayoutEvent));
    }
    if (dx !== 0 || restY !== 0) {
      invoke(kDragCommand, { deltaX: dx, deltaY: restY }).catch((error: unknown) => warn(kDragFailedText, error));
    }
  };

  const accumulate = (record: DragRecord, event: PointerEvent) => {
    record.dx += event.screenX - record.lastX;
    record.dy += event.screenY - record.lastY;
    record.lastX = event.screenX;
    record.lastY = event.screenY;
  };

  const cancelFrame = (record: DragRecord) => {
    if (record.frame !== null) frames.cancelFrame(record.frame);
    record.frame = null;
  };

  // Release, cancel and a lost capture all keep the movement made so far.
  const finish = (event?: PointerEvent) => {
    const record = drag;
    if (!record) return;
    drag = null;
    cancelFrame(record);
    if (event) accumulate(record, event);
    apply(record);
    release(record.pointerId);
  };

  // Losing the window or the page mid-drag, or Escape, drops the movement.
  const abandon = () => {
    const record = drag;
    if (!record) return;
    drag = null;
    cancelFrame(record);
    release(record.pointerId);
  };

  const onDown = (event: PointerEvent) => {
    if (drag || event.button !== 0 || event.defaultPrevented) return;
    if (!pressStartsDrag(event.target, panel, { x: event.clientX, y: event.clientY }, caretAt)) return;
    const tops = measureTops(container);
    event.preventDefault();
    try {
      panel.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the page cannot capture still drags while it stays inside.
    }
    drag = {
      pointerId: event.pointerId,
      lastX: event.screenX,
      lastY: event.screenY,
      dx: 0,
      dy: 0,
      frame: null,
      currentTop: tops.current,
      restingTop: tops.resting,
    };
  };

  const onMove = (event: PointerEvent) => {
    const record = drag;
    if (!record || event.pointerId !== record.pointerId) return;
    if ((event.buttons & 1) === 0) {
      finish(event);
      return;
    }
    accumulate(record, event);
    if (record.frame === null) {
      record.frame = frames.requestFrame(() => {
        record.frame = null;
        if (drag === record) apply(record);
      });
    }
  };

  const onEnd = (event: PointerEvent) => {
    if (drag && event.pointerId === drag.pointerId) finish(event.type === 'pointerup' ? event : undefined);
  };

  const onKey = (event: KeyboardEvent) => {
    if (!drag || event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    abandon();
  };

  const onHidden = () => {
    if (doc.visibilityState === 'hidden') abandon();
  };

  // On the window, so the views inside the panel see the press first and a
  // press they handled starts nothing.
  view.addEventListener('pointerdown', onDown);
  panel.addEventListener('pointermove', onMove);
  panel.addEventListener('pointerup', onEnd);
  panel.addEventListener('pointercancel', onEnd);
  panel.addEventListener('lostpointercapture', onEnd);
  view.addEventListener('keydown', onKey, true);
  view.addEventListener('blur', abandon);
  doc.addEventListener('visibilitychange', onHidden);

  return () => {
    abandon();
    view.removeEventListener('pointerdown', onDown);
    panel.removeEventListener('pointermove', onMove);
    panel.removeEventListener('pointerup', onEnd);
    panel.removeEventListener('pointercancel', onEnd);
    panel.removeEventListener('lostpointercapture', onEnd);
    view.removeEventListener('keydown', onKey, true);
    view.removeEventListener('blur', abandon);
    doc.removeEventListener('visibilitychange', onHidden);
  };
}
