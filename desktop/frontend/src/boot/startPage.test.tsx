import { act, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { startPage } from './startPage';

let unmount: (() => void) | undefined;

afterEach(() => {
  act(() => unmount?.());
  unmount = undefined;
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-window');
});

function start(search: string): HTMLElement {
  const rootElement = document.createElement('div');
  rootElement.id = 'root';
  document.body.appendChild(rootElement);
  act(() => {
    const root = startPage(search, rootElement);
    unmount = () => root.unmount();
  });
  return rootElement;
}

describe('startPage', () => {
  it.each([
    ['?window=spotlight&tab=settings', 'spotlight', '.spot-root'],
    ['?window=cua-pip', 'cua-pip', '.cua-pip'],
    ['?window=memory-qa&conversation=7', null, 'main.app h1'],
    ['?window=settings', null, '.app-workspace-shell'],
    ['', null, '.app-workspace-shell'],
  ])('%j renders %s', async (search, dataWindow, selector) => {
    const root = start(search);
    expect(document.documentElement.getAttribute('data-window')).toBe(dataWindow);
    // Window kinds other than the spotlight load their own chunk first.
    await waitFor(() => expect(root.querySelector(selector)).not.toBeNull());
  });

  it('renders the spotlight in its first render, before any chunk loads', () => {
    expect(start('?window=spotlight').querySelector('.spot-root .spot-pill')).not.toBeNull();
  });

  it('titles a memory-Q&A window with its conversation', async () => {
    const root = start('?window=memory-qa&conversation=42');
    await waitFor(() => expect(root.querySelector('main.app h1')?.textContent).toBe('Tarvo Memory QA · Chat 42'));
  });

  it('dismisses the spotlight on a press outside its panel only', () => {
    const shell = new FakeShell('spotlight').answer('dismiss_spotlight', () => Promise.resolve(null)).install();
    const root = start('?window=spotlight');
    const press = (element: Element) =>
      act(() => {
        element.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button: 0 }));
      });
    press(root.querySelector('.spot-pill')!);
    expect(shell.invocations).toEqual([]);
    press(root.querySelector('.spot-dismiss')!);
    expect(shell.invocations).toEqual([{ command: 'dismiss_spotlight', args: undefined }]);
  });
});
