// Tab past the panel's last control, or Shift+Tab before its first, would
// hand the keyboard focus from the page to its window, where nothing shows
// it, and the next press would come back at the other end: the walk wraps
// round inside the panel instead. Dialogs and open lists keep their own.

const kTabbable = 'button, input, select, textarea, a[href], [tabindex]';

// The controls Tab stops at, in the page's order.
export function tabStops(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(kTabbable)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element as HTMLButtonElement).disabled &&
      !element.closest('[hidden], [inert]') &&
      element.getClientRects().length > 0,
  );
}

// Moves the focus round when `event` is a Tab that would leave `root`;
// true when it did (the event's own move is then prevented).
// Shift+Tab reaches a page of the toolkit's web view as the X key
// ISO_Left_Tab, whose `key` is not always "Tab": the physical key tells.
function isTab(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || event.code === 'Tab' || event.keyCode === 9;
}

export function wrapTab(root: HTMLElement, event: KeyboardEvent, overlays: string): boolean {
  if (!isTab(event) || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return false;
  if (document.querySelector(overlays)) return false;
  const stops = tabStops(root);
  if (stops.length === 0) return false;
  const active = document.activeElement;
  const at = active instanceof HTMLElement ? stops.indexOf(active) : -1;
  const leaving = event.shiftKey ? at <= 0 : at === stops.length - 1 || at < 0;
  if (!leaving) return false;
  event.preventDefault();
  (event.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
  return true;
}
