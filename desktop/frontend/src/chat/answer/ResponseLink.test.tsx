import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { kInvalidEncodingMessage, kNoDestinationMessage, kNotAbsoluteMessage } from './linkTarget';
import { ResponseLink } from './ResponseLink';

function press(element: HTMLElement): Promise<boolean> {
  return act(async () => fireEvent.click(element));
}

describe('ResponseLink', () => {
  it.each([
    ['/tmp/a%20b.txt?q=1', '/tmp/a b.txt'],
    ['HTTPS://example.com/x', 'HTTPS://example.com/x'],
    ['//example.com/x', 'https://example.com/x'],
  ])('opens %s as %s and shows the target as its tooltip', async (href, target) => {
    const openPath = vi.fn(() => Promise.resolve());
    render(<ResponseLink href={href} services={{ openPath }}>go</ResponseLink>);
    const link = screen.getByRole('link', { name: 'go' });
    expect(link.getAttribute('title')).toBe(target);
    expect(await press(link)).toBe(false);
    expect(openPath).toHaveBeenCalledWith(target);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['mailto:a@example.com', kNotAbsoluteMessage],
    ['C:/Users/a.txt', kNotAbsoluteMessage],
    ['', kNoDestinationMessage],
    ['/tmp/%E0%A4%A', kInvalidEncodingMessage],
  ])('refuses %j beside the link', async (href, message) => {
    const openPath = vi.fn(() => Promise.resolve());
    render(<ResponseLink href={href} services={{ openPath }}>go</ResponseLink>);
    await press(screen.getByText('go'));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe(` ${message}`);
    expect(alert.getAttribute('title')).toBe(message);
    expect(alert.className).toBe('cite-chip-err');
    expect(openPath).not.toHaveBeenCalled();
  });

  it('leaves an in-page link to the page', async () => {
    const openPath = vi.fn(() => Promise.resolve());
    render(<ResponseLink href="#notes" services={{ openPath }}>notes</ResponseLink>);
    expect(await press(screen.getByRole('link', { name: 'notes' }))).toBe(true);
    expect(openPath).not.toHaveBeenCalled();
  });

  it("shows the program's refusal and clears it on the next press", async () => {
    const openPath = vi
      .fn<(path: string) => Promise<void>>()
      .mockRejectedValueOnce('Refusing to open a script: /w/run.sh')
      .mockResolvedValueOnce(undefined);
    render(<ResponseLink href="/w/run.sh" services={{ openPath }}>run</ResponseLink>);
    const link = screen.getByRole('link', { name: 'run' });
    await press(link);
    expect(screen.getByRole('alert').textContent).toBe(' Refusing to open a script: /w/run.sh');
    await press(link);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
