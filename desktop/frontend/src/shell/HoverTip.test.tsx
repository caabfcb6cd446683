import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HoverTip, kTipMarginPx, placeTip } from './HoverTip';

const kWindow = { width: 400, height: 300 };
const kTip = { width: 120, height: 24 };

describe('placeTip', () => {
  // Each case: the control's box, and where the hint's top-left corner goes.
  const cases = [
    { name: 'below the control, at its left edge', anchor: { left: 50, top: 40, width: 80, height: 20 }, at: { left: 50, top: 66 } },
    { name: 'a control cut by the left edge: slid inside', anchor: { left: -30, top: 40, width: 80, height: 20 }, at: { left: kTipMarginPx, top: 66 } },
    { name: 'at the right edge: slid back left', anchor: { left: 350, top: 40, width: 40, height: 20 }, at: { left: 276, top: 66 } },
    { name: 'no room below: flipped above', anchor: { left: 50, top: 270, width: 80, height: 20 }, at: { left: 50, top: 240 } },
    { name: 'no room either way: inside the bottom edge', anchor: { left: 50, top: 10, width: 80, height: 280 }, at: { left: 50, top: 272 } },
  ];
  for (const { name, anchor, at } of cases) {
    it(name, () => {
      expect(placeTip(anchor, kTip, kWindow)).toEqual(at);
    });
  }

  it('keeps the top-left corner of a hint larger than the window inside it', () => {
    expect(placeTip({ left: 10, top: 10, width: 10, height: 10 }, { width: 900, height: 900 }, kWindow)).toEqual({
      left: kTipMarginPx,
      top: kTipMarginPx,
    });
  });
});

describe('HoverTip', () => {
  afterEach(() => vi.useRealTimers());

  it('shows after the pointer rests, hides when it leaves, and describes its control throughout', () => {
    vi.useFakeTimers();
    render(<HoverTip text="Expand details">{(anchor) => <button {...anchor}>Row</button>}</HoverTip>);
    const button = screen.getByRole('button', { name: 'Row' });
    const hint = document.getElementById(button.getAttribute('aria-describedby') ?? '')!;
    expect(hint.textContent).toBe('Expand details');
    expect(hint.hidden).toBe(true);
    expect(hint.parentElement).toBe(document.body);
    fireEvent.mouseEnter(button);
    expect(hint.hidden).toBe(true);
    act(() => vi.advanceTimersByTime(500));
    expect(hint.hidden).toBe(false);
    expect(hint.getAttribute('role')).toBe('tooltip');
    fireEvent.mouseLeave(button);
    expect(hint.hidden).toBe(true);
  });
});
