import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeFrameClock } from '../test/fakeFrameClock';
import { attachPanelDrag, panelTopStep, pressStartsDrag, type CaretPosition } from './panelDrag';

describe('panelTopStep', () => {
  it.each([
    // current, resting, dy → top, window's share
    [260, 260, -100, 160, 0],
    [260, 260, -300, 8, -48],
    [8, 260, -20, 8, -20],
    [100, 260, 100, 200, 0],
    [200, 260, 100, 260, 40],
    [260, 260, 50, 260, 50],
  ])('top %d (resting %d) moved by %d → %d, window %d', (current, resting, dy, top, restY) => {
    expect(panelTopStep(current, resting, dy)).toEqual({ top, restY });
  });
});

function fixture() {
  document.body.innerHTML = `
    <div id="root">
      <div class="spot-root">
        <div class="spot-pill"><span class="strip"></span><button><span class="icon"></span></button><input /></div>
        <div class="chat-rich-text"><p id="answer">Paris is the capital.</p></div>
        <div class="intelligent-ui"><span class="chart"></span></div>
        <div role="option"><span class="row"></span></div>
        <div contenteditable="true"><span class="typed"></span></div>
        <a href="https://example.com"><span class="link"></span></a>
      </div>
    </div>
    <div class="outside"></div>`;
  return {
    container: document.getElementById('root')!,
    panel: document.querySelector<HTMLElement>('.spot-root')!,
    text: document.getElementById('answer')!.firstChild as Text,
  };
}

describe('pressStartsDrag', () => {
  const point = { x: 50, y: 20 };
  let restoreRects: () => void;

  beforeEach(() => {
    // Every character of the answer sits in one box around the point.
    const proto = Range.prototype as unknown as { getClientRects?: () => DOMRect[] };
    const had = proto.getClientRects;
    proto.getClientRects = () => [new DOMRect(40, 10, 20, 20)];
    restoreRects = () => {
      proto.getClientRects = had;
    };
  });

  afterEach(() => restoreRects());

  it.each([
    ['the pill’s empty area', '.strip', true],
    ['an icon inside a button', '.icon', false],
    ['the input', 'input', false],
    ['an inline visual', '.chart', false],
    ['an option row', '.row', false],
    ['an editable element', '.typed', false],
    ['a link', '.link', false],
    ['an element outside the panel', '.outside', false],
  ])('a press on %s: drag %s', (_name, selector, drags) => {
    const { panel } = fixture();
    expect(pressStartsDrag(document.querySelector(selector), panel, point, () => null)).toBe(drags);
  });

  it.each([
    ['on a character', (text: Text): CaretPosition => ({ node: text, offset: 3 }), { x: 50, y: 20 }, false],
    ['beside the characters under the caret', (text: Text): CaretPosition => ({ node: text, offset: 3 }), { x: 90, y: 20 }, true],
    ['where no caret lies', () => null, { x: 50, y: 20 }, true],
    ['where the caret is in an element', (): CaretPosition => ({ node: document.getElementById('answer')!, offset: 0 }), { x: 50, y: 20 }, true],
  ])('a press in answer text %s: drag %s', (_name, caret, at, drags) => {
    const { panel, text } = fixture();
    const lookup = vi.fn(() => caret(text));
    expect(pressStartsDrag(document.getElementById('answer'), panel, at, lookup)).toBe(drags);
    expect(lookup).toHaveBeenCalledWith(at.x, at.y);
  });
});

function pointer(type: string, screenX: number, screenY: number, init: PointerEventInit = {}): PointerEvent {
  return new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 1, button: 0, buttons: 1, screenX, screenY, ...init });
}

describe('attachPanelDrag', () => {
  let detach: (() => void) | undefined;
  afterEach(() => {
    detach?.();
    detach = undefined;
  });

  function start(resting = 260) {
    const { container, panel } = fixture();
    const clock = new FakeFrameClock();
    const invoke = vi.fn((_command: string, _args?: Record<string, unknown>) => Promise.resolve(null));
    const layouts = vi.fn();
    window.addEventListener('tarvo:spotlight-layout', layouts);
    // The laid-out offset follows the override as the stylesheet would.
    const measureTops = (element: HTMLElement) => {
      const override = element.style.getPropertyValue('--spot-top');
      return { current: override ? Number.parseFloat(override) : resting, resting };
    };
    detach = attachPanelDrag(panel, { container, invoke, frames: clock, measureTops, caretAt: () => null });
    const strip = panel.querySelector('.strip')!;
    const state = () => ({
      top: container.style.getPropertyValue('--spot-top') || null,
      menuBelow: container.hasAttribute('data-spot-menu-below'),
    });
    const cleanup = detach;
    detach = () => {
      cleanup();
      window.removeEventListener('tarvo:spotlight-layout', layouts);
    };
    return { clock, invoke, layouts, strip, panel, state };
  }

  it('raises the panel to 8 px before moving the window, and lowers it back before moving down', () => {
    const { clock, invoke, layouts, strip, panel, state } = start();
    const down = pointer('pointerdown', 100, 400);
    strip.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);

    panel.dispatchEvent(pointer('pointermove', 110, 300));
    panel.dispatchEvent(pointer('pointermove', 130, 100));
    expect(clock.pendingFrames).toBe(1);
    clock.runFrame();
    expect(state()).toEqual({ top: '8px', menuBelow: true });
    expect(invoke.mock.calls).toEqual([['drag_spotlight_window', { deltaX: 30, deltaY: -48 }]]);
    expect(layouts).toHaveBeenCalledTimes(1);

    // Down by 100: the panel takes it all.
    panel.dispatchEvent(pointer('pointermove', 130, 200));
    clock.runFrame();
    expect(state()).toEqual({ top: '108px', menuBelow: true });
    expect(invoke).toHaveBeenCalledTimes(1);

    // The release carries the last movement: back to rest, the window takes 48.
    panel.dispatchEvent(pointer('pointerup', 130, 400, { buttons: 0 }));
    expect(state()).toEqual({ top: null, menuBelow: false });
    expect(invoke.mock.calls[1]).toEqual(['drag_spotlight_window', { deltaX: 0, deltaY: 48 }]);
    expect(layouts).toHaveBeenCalledTimes(3);
    expect(clock.pendingFrames).toBe(0);
  });

  it('keeps the menus above while the offset stays at 220 or more', () => {
    const { clock, strip, panel, state } = start();
    strip.dispatchEvent(pointer('pointerdown', 0, 400));
    panel.dispatchEvent(pointer('pointermove', 0, 360));
    clock.runFrame();
    expect(state()).toEqual({ top: '220px', menuBelow: false });
    panel.dispatchEvent(pointer('pointermove', 0, 359));
    clock.runFrame();
    expect(state()).toEqual({ top: '219px', menuBelow: true });
  });

  it.each([
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur'))],
  ])('%s drops the drag and its pending movement', (_name, interrupt) => {
    const { clock, invoke, strip, panel, state } = start();
    const escapes = vi.fn();
    window.addEventListener('keydown', escapes);
    strip.dispatchEvent(pointer('pointerdown', 0, 400));
    panel.dispatchEvent(pointer('pointermove', 40, 100));
    interrupt();
    expect(clock.pendingFrames).toBe(0);
    panel.dispatchEvent(pointer('pointermove', 80, 0));
    panel.dispatchEvent(pointer('pointerup', 80, 0, { buttons: 0 }));
    clock.runFrame();
    expect(invoke).not.toHaveBeenCalled();
    expect(state()).toEqual({ top: null, menuBelow: false });
    // The Escape that ended a drag does not also reach the page's own handler.
    expect(escapes).not.toHaveBeenCalled();
    window.removeEventListener('keydown', escapes);
  });

  it.each([
    ['with another button', () => {}, { button: 2 }],
    ['that a view inside the panel already handled', (strip: Element) => strip.addEventListener('pointerdown', (e) => e.preventDefault()), {}],
  ])('starts no drag for a press %s', (_name, prepare, init) => {
    const { clock, invoke, strip, panel } = start();
    prepare(strip);
    strip.dispatchEvent(pointer('pointerdown', 0, 400, init));
    panel.dispatchEvent(pointer('pointermove', 50, 100));
    panel.dispatchEvent(pointer('pointerup', 50, 100, { buttons: 0 }));
    clock.runFrame();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('ends the drag when a move arrives without the primary button', () => {
    const { clock, invoke, strip, panel } = start();
    strip.dispatchEvent(pointer('pointerdown', 0, 400));
    panel.dispatchEvent(pointer('pointermove', 10, 400, { buttons: 0 }));
    expect(invoke.mock.calls).toEqual([['drag_spotlight_window', { deltaX: 10, deltaY: 0 }]]);
    panel.dispatchEvent(pointer('pointermove', 90, 400));
    clock.runFrame();
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});
