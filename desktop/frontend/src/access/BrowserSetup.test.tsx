import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { BrowserEntry } from '../services/accessServices';
import { browserStatus, chromium } from './accessTestRecords';
import { BrowserSetup, type BrowserSetupServices } from './BrowserSetup';

function services(): BrowserSetupServices {
  return {
    browserOpenExtensionSetup: vi.fn(async () => browserStatus({ browsers: [chromium()] })),
    browserSetDefault: vi.fn(async () => browserStatus()),
    openPath: vi.fn(async () => undefined),
  };
}

function show(entry: BrowserEntry, given = services()) {
  render(
    <I18nProvider>
      <BrowserSetup status={browserStatus({ browsers: [entry] })} onStatus={() => undefined} services={given} />
    </I18nProvider>,
  );
  return given;
}

const line = () => screen.getByText('Chromium', { selector: 'strong' }).parentElement?.textContent ?? '';

describe('BrowserSetup', () => {
  it.each([
    { entry: chromium({ extension_state: 'not_installed' }), says: 'Extension not installed — Load it from /opt/tarvo/extension' },
    { entry: chromium({ extension_state: 'enabled', extension_version: '1.0.0' }), says: 'Installed, not connected · 1.0.0' },
    { entry: chromium({ extension_state: 'installed' }), says: 'Installed, not connected' },
    { entry: chromium({ extension_state: 'connected', connected: true }), says: 'Connected' },
    { entry: chromium({ installed: false, program: null }), says: 'Browser not installed' },
    {
      entry: chromium({ extension_state: 'not_installed', extension_install: { form: 'linked', path: '/usr/share/chromium/extensions/tarvo-browser', folder: '/opt/tarvo/extension' } }),
      says: 'Installed for every user of this computer: Chromium loads it through /usr/share/chromium/extensions/tarvo-browser at its next start',
    },
    {
      entry: chromium({ extension_state: 'unknown', extension_install: { form: 'load_folder', path: '/opt/tarvo/extension', folder: '/opt/tarvo/extension' } }),
      says: 'Chromium cannot install an extension from a folder by itself: load /opt/tarvo/extension on its extensions page',
    },
  ])('shows the browser found and its extension as "$says"', ({ entry, says }) => {
    show(entry);
    expect(line()).toContain(says);
    if (entry.program) expect(line()).toContain('/usr/bin/chromium');
  });

  it('offers Automatic and the browsers found here by the names they have here', () => {
    show(chromium());
    const offered = screen.getAllByRole('option').map((option) => [option.getAttribute('value'), option.textContent]);
    expect(offered).toEqual([
      ['auto', 'Automatic'],
      ['chrome', 'Chromium'],
    ]);
    expect(screen.getByText(/Automatic uses the connected Chromium or Chrome first/)).toBeTruthy();
  });

  it('copies the folder and opens the extensions page of a browser that lacks the extension', async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const given = show(chromium({ extension_state: 'not_installed' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open extensions page and copy folder' }));
    await waitFor(() => expect(given.browserOpenExtensionSetup).toHaveBeenCalledWith('chrome'));
    expect(writeText).toHaveBeenCalledWith('/opt/tarvo/extension');
    await waitFor(() => expect(screen.getByRole('status').textContent).toContain('Chromium'));
  });

  it('still opens the extensions page when the clipboard refuses', async () => {
    const writeText = vi.fn(async () => Promise.reject(new Error('not allowed')));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const given = show(chromium({ extension_state: 'not_installed' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open extensions page and copy folder' }));
    await waitFor(() => expect(given.browserOpenExtensionSetup).toHaveBeenCalledWith('chrome'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
