// The main window's Tab order is a cycle: Tab on its last control goes to
// its first, Shift+Tab on the first to the last. Left to the engine, a Tab
// after the last control moves the focus out of the page, where nothing
// shows it and the next key goes nowhere. A dialog that keeps the focus
// itself handles its Tab first.

const kFocusable = 'a[href], button, input, select, textarea, summary, [tabindex]';

// The contents of a closed disclosure take no focus, though the engine gives
// them boxes: its summary is the only stop it has.
function inClosedDisclosure(element: HTMLElement): boolean {
  const closed = element.closest('details:not([open])');
  return closed !== null && element.closest('summary')?.parentElement !== closed;
}

function tabbable(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(kFocusable)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element as HTMLButtonElement).disabled &&
      !element.closest('[inert], [aria-hidden="true"]') &&
      !inClosedDisclosure(element) &&
      element.getClientRects().length > 0 &&
      getComputedStyle(element).visibility !== 'hidden',
  );
}

export function cycleTabOrder(doc: Document): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const stops = tabbable(doc);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = doc.activeElement;
    const next = event.shiftKey ? (at === first || at === doc.body ? last : null) : at === last ? first : null;
    if (next === null) return;
    event.preventDefault();
    next.focus();
  };
  doc.addEventListener('keydown', onKeyDown);
  return () => doc.removeEventListener('keydown', onKeyDown);
}
