// A short hint shown while the pointer rests on (or the keyboard focuses) a
// control, drawn by the page itself and placed inside the window: a
// toolkit tooltip beside a control at the window's edge is cut off there,
// most visibly in the small spotlight.
import {
  useCallback,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';

// Room kept between the hint and the window's edge, and between the hint
// and its control.
export const kTipMarginPx = 4;
const kTipGapPx = 6;
// As a toolkit tooltip waits before it shows.
const kTipDelayMs = 500;

export interface TipBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Where a hint of `size` goes for `anchor` (the control, or the pointer) in
// a window of `viewport`: below the anchor, above it where the room below
// is too small, its left edge at the anchor's and slid back inside the
// window; a hint wider or taller than the window keeps its top-left corner
// inside.
export function placeTip(
  anchor: TipBox,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const maxLeft = viewport.width - kTipMarginPx - size.width;
  const left = Math.max(kTipMarginPx, Math.min(anchor.left, maxLeft));
  const below = anchor.top + anchor.height + kTipGapPx;
  const above = anchor.top - kTipGapPx - size.height;
  const fitsBelow = below + size.height <= viewport.height - kTipMarginPx;
  const top = fitsBelow || above < kTipMarginPx ? Math.min(below, viewport.height - kTipMarginPx - size.height) : above;
  return { left, top: Math.max(kTipMarginPx, top) };
}

export interface HoverTipProps {
  text: string;
  // The control: it receives the handlers and the description's id.
  children: (anchor: {
    onMouseEnter: (event: MouseEvent<HTMLElement>) => void;
    onMouseMove: (event: MouseEvent<HTMLElement>) => void;
    onMouseLeave: () => void;
    onFocus: (event: FocusEvent<HTMLElement>) => void;
    onBlur: () => void;
    'aria-describedby': string;
  }) => ReactNode;
}

// Room left below the pointer's hot spot for the pointer itself.
const kPointerHeightPx = 16;

export function HoverTip({ text, children }: HoverTipProps) {
  const id = useId();
  const [shown, setShown] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const timer = useRef<number | null>(null);
  const tip = useRef<HTMLDivElement | null>(null);
  // Shown for the pointer, the hint goes where the pointer is; shown for the
  // keyboard, beside the control.
  const control = useRef<HTMLElement | null>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);

  const cancel = useCallback(() => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const show = useCallback(
    (delay: number) => {
      cancel();
      timer.current = window.setTimeout(() => setShown(true), delay);
    },
    [cancel],
  );
  const hide = useCallback(() => {
    cancel();
    setShown(false);
    setPosition(null);
  }, [cancel]);
  useLayoutEffect(() => cancel, [cancel]);

  // Placed again when the text changes: a longer text may need to slide.
  useLayoutEffect(() => {
    if (!shown || !tip.current || !control.current) return;
    const box = control.current.getBoundingClientRect();
    const at = pointer.current
      ? { left: pointer.current.x, top: pointer.current.y, width: 0, height: kPointerHeightPx }
      : { left: box.left, top: box.top, width: box.width, height: box.height };
    const size = tip.current.getBoundingClientRect();
    setPosition(
      placeTip(at, { width: size.width, height: size.height }, { width: window.innerWidth, height: window.innerHeight }),
    );
  }, [shown, text]);

  const style: CSSProperties = position
    ? { left: position.left, top: position.top }
    : { left: 0, top: 0, visibility: 'hidden' };
  return (
    <>
      {children({
        onMouseEnter: (event) => {
          control.current = event.currentTarget;
          pointer.current = { x: event.clientX, y: event.clientY };
          show(kTipDelayMs);
        },
        onMouseMove: (event) => {
          pointer.current = { x: event.clientX, y: event.clientY };
        },
        onMouseLeave: hide,
        onFocus: (event) => {
          if (!event.currentTarget.matches(':focus-visible')) return;
          control.current = event.currentTarget;
          pointer.current = null;
          show(0);
        },
        onBlur: hide,
        'aria-describedby': id,
      })}
      {/* The description stays in the document for assistive technology;
          it is drawn only while shown. */}
      {createPortal(
        <div ref={tip} id={id} role="tooltip" className="hover-tip" hidden={!shown} style={style}>
          {text}
        </div>,
        document.body,
      )}
    </>
  );
}
