// The record of where the spotlight's visible surfaces lie, kept up to date
// for the desktop program, which lays its translucent material behind them;
// the page looks opaque until the program says the material is in place.

import type { CommandInvoker } from '../chat/composer/composerController';

export interface GlassSurface {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export interface GlassRect {
  x: number;
  y: number;
  width: number;
  height: number;
  viewportWidth: number;
  viewportHeight: number;
  dark: boolean;
  reducedTransparency: boolean;
  surfaces: GlassSurface[];
}

// A surface as measured in the page, before clipping.
export interface SurfaceBox {
  left: number;
  top: number;
  width: number;
  height: number;
  radius: number;
}

export interface FrameScheduler {
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(handle: number): void;
}

export const kGlassCommand = 'set_spotlight_glass';
export const kGlassClass = 'spot-native-glass';
export const kMaxGlassSurfaces = 32;
export const kLayoutEvent = 'tarvo:spotlight-layout';

export const kGlassSurfaceSelector = [
  '.spot-surface',
  '.spot-context-bar',
  '.spot-popover',
  'dialog[open]',
  '[role="dialog"][data-state]',
  '[role="alertdialog"][data-state]',
  '[role="listbox"][data-state]',
  '[role="menu"][data-state]',
  '[data-radix-popper-content-wrapper] > [data-state]',
].join(', ');

// What the desktop program is sent when the page goes away: nothing to
// draw behind.
export const kEmptyGlassRect: GlassRect = {
  x: 0,
  y: 0,
  width: 0,
  height: 0,
  viewportWidth: 0,
  viewportHeight: 0,
  dark: false,
  reducedTransparency: true,
  surfaces: [],
};

function clip(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

function clippedSurface(box: SurfaceBox, viewportWidth: number, viewportHeight: number): GlassSurface | null {
  const { left, top, width, height } = box;
  if (![left, top, width, height].every(Number.isFinite) || width <= 0 || height <= 0) return null;
  const x = clip(left, 0, viewportWidth);
  const y = clip(top, 0, viewportHeight);
  const right = clip(left + width, 0, viewportWidth);
  const bottom = clip(top + height, 0, viewportHeight);
  if (right <= x || bottom <= y) return null;
  const clippedWidth = right - x;
  const clippedHeight = bottom - y;
  const radius = Number.isFinite(box.radius) ? clip(box.radius, 0, Math.min(clippedWidth, clippedHeight) / 2) : 0;
  return { x, y, width: clippedWidth, height: clippedHeight, radius };
}

export function buildGlassRect(
  boxes: readonly SurfaceBox[],
  viewport: { width: number; height: number },
  dark: boolean,
  reducedTransparency: boolean,
): GlassRect {
  const surfaces: GlassSurface[] = [];
  for (const box of boxes) {
    if (surfaces.length === kMaxGlassSurfaces) break;
    const surface = clippedSurface(box, viewport.width, viewport.height);
    if (surface) surfaces.push(surface);
  }
  let bounds = { x: 0, y: 0, width: 0, height: 0 };
  if (surfaces.length > 0) {
    const left = Math.min(...surfaces.map((s) => s.x));
    const top = Math.min(...surfaces.map((s) => s.y));
    const right = Math.max(...surfaces.map((s) => s.x + s.width));
    const bottom = Math.max(...surfaces.map((s) => s.y + s.height));
    bounds = { x: left, y: top, width: right - left, height: bottom - top };
  }
  return {
    ...bounds,
    viewportWidth: viewport.width,
    viewportHeight: viewport.height,
    dark,
    reducedTransparency,
    surfaces,
  };
}

function isDisplayed(element: Element, view: Window): boolean {
  if (element.getAttribute('data-state') === 'closed') return false;
  const style = view.getComputedStyle(element);
  return style.display !== 'none' && style.visibility !== 'hidden';
}

export function visibleGlassSurfaces(doc: Document): Element[] {
  const view = doc.defaultView;
  if (!view) return [];
  return [...doc.querySelectorAll(kGlassSurfaceSelector)].filter((element) => isDisplayed(element, view));
}

export function measureGlass(doc: Document, surfaces: readonly Element[]): GlassRect {
  const view = doc.defaultView!;
  const boxes = surfaces.map((element): SurfaceBox => {
    const box = element.getBoundingClientRect();
    const radius = Number.parseFloat(view.getComputedStyle(element).borderTopLeftRadius);
    return { left: box.left, top: box.top, width: box.width, height: box.height, radius: Number.isFinite(radius) ? radius : 0 };
  });
  const reduced = view.matchMedia?.('(prefers-reduced-transparency: reduce)').matches ?? false;
  return buildGlassRect(
    boxes,
    { width: view.innerWidth, height: view.innerHeight },
    doc.documentElement.getAttribute('data-theme') === 'dark',
    reduced,
  );
}

// Hands records to `set_spotlight_glass` one call at a time: a record equal
// to the last one handed over is dropped, and of the records that arrive
// while a call runs only the latest is sent after it.
export class GlassRecordSender {
  private lastText: string | null = null;
  private waiting: GlassRect | null = null;
  private inFlight = false;
  private stopped = false;

  constructor(
    private readonly invoke: CommandInvoker,
    private readonly setLook: (applied: boolean) => void,
  ) {}

  offer(rect: GlassRect): void {
    if (this.stopped) return;
    const text = JSON.stringify(rect);
    if (text === this.lastText) return;
    this.lastText = text;
    this.waiting = rect;
    this.pump();
  }

  // The next record is sent even when it equals the last one.
  forget(): void {
    this.lastText = null;
  }

  stop(): void {
    this.stopped = true;
    this.waiting = null;
  }

  private pump(): void {
    if (this.inFlight || !this.waiting) return;
    const rect = this.waiting;
    this.waiting = null;
    this.inFlight = true;
    const settled = (applied: boolean, failed: boolean) => {
      this.inFlight = false;
      if (this.stopped) return;
      if (this.waiting) {
        this.pump();
        return;
      }
      if (failed) this.lastText = null;
      this.setLook(applied);
    };
    this.invoke(kGlassCommand, { rect }).then(
      (reply) => settled((reply as { applied?: unknown } | null)?.applied === true, false),
      () => settled(false, true),
    );
  }
}

// Recomputes the record at most once per frame; a trigger that arrives
// while one is scheduled replaces it.
export class GlassUpkeep {
  private frame: number | null = null;
  private readonly sender: GlassRecordSender;

  constructor(
    private readonly measure: () => GlassRect,
    invoke: CommandInvoker,
    private readonly frames: FrameScheduler,
    setLook: (applied: boolean) => void,
  ) {
    this.sender = new GlassRecordSender(invoke, setLook);
  }

  trigger(force = false): void {
    if (force) this.sender.forget();
    if (this.frame !== null) this.frames.cancelFrame(this.frame);
    this.frame = this.frames.requestFrame(() => {
      this.frame = null;
      this.sender.offer(this.measure());
    });
  }

  computeNow(): void {
    this.sender.offer(this.measure());
  }

  stop(): void {
    if (this.frame !== null) this.frames.cancelFrame(this.frame);
    this.frame = null;
    this.sender.stop();
  }
}

const kWatchedAttributes = ['open', 'hidden', 'data-open', 'data-state', 'style', 'class'];

const windowFrames: FrameScheduler = {
  requestFrame: (callback) => window.requestAnimationFrame(callback),
  cancelFrame: (handle) => window.cancelAnimationFrame(handle),
};

// Keeps the record of `doc` up to date until the returned ending is called,
// which also restores the opaque look and tells the program nothing is left.
export function watchSpotlightGlass(
  doc: Document,
  invoke: CommandInvoker,
  frames: FrameScheduler = windowFrames,
): () => void {
  const view = doc.defaultView!;
  const root = doc.documentElement;
  const setLook = (applied: boolean) => root.classList.toggle(kGlassClass, applied);
  const sized = new Set<Element>();
  const sizeWatcher = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => upkeep.trigger());

  // Each measurement also brings the set of watched surfaces up to date.
  const measure = () => {
    const surfaces = visibleGlassSurfaces(doc);
    if (sizeWatcher) {
      const current = new Set(surfaces);
      for (const element of sized) {
        if (!current.has(element)) {
          sizeWatcher.unobserve(element);
          sized.delete(element);
        }
      }
      for (const element of surfaces) {
        if (!sized.has(element)) {
          sizeWatcher.observe(element);
          sized.add(element);
        }
      }
    }
    return measureGlass(doc, surfaces);
  };
  const upkeep = new GlassUpkeep(measure, invoke, frames, setLook);

  const onChange = () => upkeep.trigger();
  const onForcedChange = () => upkeep.trigger(true);
  const pageWatcher = new MutationObserver(onChange);
  pageWatcher.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: kWatchedAttributes });
  const themeWatcher = new MutationObserver(onForcedChange);
  themeWatcher.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
  const transparency = view.matchMedia?.('(prefers-reduced-transparency: reduce)');
  transparency?.addEventListener?.('change', onForcedChange);
  view.addEventListener('resize', onChange);
  view.addEventListener('scroll', onChange, true);
  view.addEventListener(kLayoutEvent, onChange);
  view.addEventListener('focus', onForcedChange);
  doc.addEventListener('visibilitychange', onForcedChange);

  upkeep.computeNow();

  return () => {
    upkeep.stop();
    sizeWatcher?.disconnect();
    pageWatcher.disconnect();
    themeWatcher.disconnect();
    transparency?.removeEventListener?.('change', onForcedChange);
    view.removeEventListener('resize', onChange);
    view.removeEventListener('scroll', onChange, true);
    view.removeEventListener(kLayoutEvent, onChange);
    view.removeEventListener('focus', onForcedChange);
    doc.removeEventListener('visibilitychange', onForcedChange);
    root.classList.remove(kGlassClass);
    invoke(kGlassCommand, { rect: kEmptyGlassRect }).catch(() => {});
  };
}
