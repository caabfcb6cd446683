import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { Disclosure } from './Disclosure';

// Every source file under src that writes a <summary> of its own.
function summariesOutside(folder: string): string[] {
  const found: string[] = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found.push(...summariesOutside(path));
    else if (/\.tsx$/.test(name) && !/\.test\.tsx$/.test(name) && readFileSync(path, 'utf8').includes('<summary')) found.push(path);
  }
  return found;
}

describe('Disclosure', () => {
  it('is a button named by its summary that says whether it is expanded', async () => {
    render(
      <Disclosure className="settings-advanced" summary={<span>Setup details</span>}>
        <p>Inside</p>
      </Disclosure>,
    );
    const summary = screen.getByRole('button', { name: 'Setup details', expanded: false });
    expect(summary.tagName).toBe('SUMMARY');
    expect(summary.parentElement?.className).toBe('settings-advanced');
    const details = summary.parentElement as HTMLDetailsElement;
    await act(async () => {
      details.open = true;
      fireEvent(details, new Event('toggle'));
    });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Setup details' }).getAttribute('aria-expanded')).toBe('true'));
    await act(async () => {
      details.open = false;
      fireEvent(details, new Event('toggle'));
    });
    expect(summary.getAttribute('aria-expanded')).toBe('false');
  });

  it('is the only writer of a <summary> in the windows', () => {
    expect(summariesOutside(join(__dirname, '..')).map((path) => path.replace(/.*\/src\//, ''))).toEqual(['shell/Disclosure.tsx']);
  });
});
