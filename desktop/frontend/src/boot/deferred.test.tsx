import { act, render, screen } from '@testing-library/react';
import { useState, type ComponentType } from 'react';
import { describe, expect, it } from 'vitest';
import { deferred, useOpenedOnce } from './deferred';

// A part whose chunk arrives when the test says so.
function heldPart() {
  let arrive: () => void = () => {};
  const arrived = new Promise<void>((resolve) => (arrive = resolve));
  let mounts = 0;
  function Counter({ label }: { label: string }) {
    const [count, setCount] = useState(() => {
      mounts += 1;
      return 0;
    });
    return (
      <button type="button" onClick={() => setCount(count + 1)}>
        {label} {count}
      </button>
    );
  }
  const part = deferred(() => arrived.then(() => Counter));
  return { part, arrive: () => act(async () => arrive()), mounts: () => mounts };
}

function Host({ Part, open }: { Part: ComponentType<{ label: string }>; open: boolean }) {
  const shown = useOpenedOnce(open);
  return (
    <>
      <p>beside</p>
      {shown && <Part label={open ? 'open' : 'closed'} />}
    </>
  );
}

describe('deferred', () => {
  it('shows a part asked for before its chunk arrives once it does, hiding nothing beside it', async () => {
    const { part, arrive } = heldPart();
    render(<Host Part={part.Component} open />);
    expect(screen.getByText('beside')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    expect(part.ready()).toBe(false);
    await arrive();
    expect(screen.getByRole('button').textContent).toBe('open 0');
    expect(part.ready()).toBe(true);
  });

  it('keeps the part and its state through later renders, closed or open', async () => {
    const { part, arrive, mounts } = heldPart();
    const view = render(<Host Part={part.Component} open />);
    await arrive();
    act(() => screen.getByRole('button').click());
    view.rerender(<Host Part={part.Component} open={false} />);
    expect(screen.getByRole('button').textContent).toBe('closed 1');
    view.rerender(<Host Part={part.Component} open />);
    expect(screen.getByRole('button').textContent).toBe('open 1');
    expect(mounts()).toBe(1);
  });

  it('renders a preloaded part in the render that first asks for it', async () => {
    const { part, arrive } = heldPart();
    const view = render(<Host Part={part.Component} open={false} />);
    const loaded = part.preload();
    await arrive();
    await loaded;
    expect(screen.queryByRole('button')).toBeNull();
    view.rerender(<Host Part={part.Component} open />);
    expect(screen.getByRole('button').textContent).toBe('open 0');
  });

  it('loads a part whose first load failed when it is asked for again', async () => {
    let attempts = 0;
    const part = deferred<{ label: string }>(() => {
      attempts += 1;
      return attempts === 1 ? Promise.reject(new Error('offline')) : Promise.resolve(({ label }) => <span>{label}</span>);
    });
    await expect(part.preload()).rejects.toThrow('offline');
    render(<part.Component label="second try" />);
    expect(await screen.findByText('second try')).toBeTruthy();
    expect(attempts).toBe(2);
  });
});
