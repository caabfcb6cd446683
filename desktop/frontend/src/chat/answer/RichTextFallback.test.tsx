import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const kText = 'Total: **$5**\n\n' + 'x'.repeat(400);

async function richTextWith(renderer: () => Record<string, unknown>) {
  vi.resetModules();
  vi.doMock('./richTextRenderer', renderer);
  const { RichText } = await import('./RichText');
  return RichText;
}

afterEach(() => {
  vi.doUnmock('./richTextRenderer');
});

describe('RichText fallback', () => {
  it.each([
    [
      'the renderer cannot load',
      () => {
        throw new Error('chunk missing');
      },
    ],
    [
      'the renderer throws',
      () => ({
        default: () => {
          throw new Error('cannot render');
        },
      }),
    ],
  ])('shows the text verbatim when %s', async (_, renderer) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const RichText = await richTextWith(renderer);
    const { container } = render(<RichText text={kText} streaming={false} />);
    expect(container.querySelector('.chat-math-pending')).not.toBeNull();
    const fallback = await screen.findByText(
      (_, element) => element?.tagName === 'PRE' && element.textContent === kText,
      {},
      { timeout: 10_000 },
    );
    expect(fallback.className).toBe('chat-text');
  });
});
