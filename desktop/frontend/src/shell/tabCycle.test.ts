import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cycleTabOrder } from './tabCycle';

// The engine gives every element of the page boxes, those of a closed
// disclosure's contents too; the test's document does the same.
function page(markup: string) {
  document.body.innerHTML = markup;
  vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
  return cycleTabOrder(document);
}

function tab(shiftKey = false): boolean {
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

const byText = (text: string) => [...document.querySelectorAll<HTMLElement>('button, summary, input')].find((e) => e.textContent === text || e.getAttribute('aria-label') === text)!;

describe('cycleTabOrder', () => {
  let stop: () => void;
  beforeEach(() => {
    stop = () => {};
  });
  afterEach(() => {
    stop();
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  // A page whose last control is a closed disclosure: Tab on its summary
  // comes round to the first control, not into what the disclosure hides
  // (where the engine has no stop and the focus would leave the page).
  const pages = [
    {
      name: 'a closed disclosure last',
      markup: '<button>First</button><details><summary>Advanced</summary><input aria-label="Hidden"><button>Save</button></details>',
      last: 'Advanced',
    },
    {
      name: 'an open disclosure last',
      markup: '<button>First</button><details open><summary>Advanced</summary><input aria-label="Shown"><button>Save</button></details>',
      last: 'Save',
    },
    { name: 'a button last', markup: '<button>First</button><button disabled>Off</button><button>Last</button>', last: 'Last' },
  ];
  it.each(pages)('comes round from the last stop with $name, both ways', ({ markup, last }) => {
    stop = page(markup);
    byText(last).focus();
    expect(tab()).toBe(true);
    expect(document.activeElement).toBe(byText('First'));
    expect(tab(true)).toBe(true);
    expect(document.activeElement).toBe(byText(last));
  });

  it('leaves a Tab between two stops to the engine', () => {
    stop = page('<button>First</button><button>Second</button>');
    byText('First').focus();
    expect(tab()).toBe(false);
  });
});
