import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { RenderGuard } from './RenderGuard';

function Renderer({ text }: { text: string }) {
  if (text === 'bad') throw new Error('cannot render');
  return <p>{text}</p>;
}

describe('RenderGuard', () => {
  it('shows the fallback for a failed render and retries when the reset key changes', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const guarded = (text: string) => (
      <RenderGuard fallback={<pre>fallback</pre>} resetKey={text}>
        <Renderer text={text} />
      </RenderGuard>
    );
    const { rerender } = render(guarded('bad'));
    expect(screen.getByText('fallback')).toBeTruthy();
    rerender(guarded('good'));
    expect(screen.getByText('good')).toBeTruthy();
    rerender(guarded('bad'));
    expect(screen.getByText('fallback')).toBeTruthy();
  });

  it('keeps the fallback while the reset key stays the same', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    function Flaky() {
      if (fail) throw new Error('cannot render');
      return <p>recovered</p>;
    }
    const { rerender } = render(
      <RenderGuard fallback={<pre>fallback</pre>} resetKey={1}>
        <Flaky />
      </RenderGuard>,
    );
    fail = false;
    rerender(
      <RenderGuard fallback={<pre>fallback</pre>} resetKey={1}>
        <Flaky />
      </RenderGuard>,
    );
    expect(screen.getByText('fallback')).toBeTruthy();
  });
});
