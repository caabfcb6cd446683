import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { CiteChip } from './CiteChip';

function press(element: HTMLElement): Promise<boolean> {
  return act(async () => fireEvent.click(element));
}

describe('CiteChip', () => {
  function chipServices(overrides: Partial<Record<'openPath' | 'revealInFileManager' | 'getFilePath' | 'artifactImagePreview', unknown>> = {}) {
    return {
      openPath: vi.fn(() => Promise.resolve()),
      revealInFileManager: vi.fn(() => Promise.resolve()),
      getFilePath: vi.fn(() => Promise.resolve('')),
      artifactImagePreview: vi.fn(() => Promise.reject('not a picture')),
      ...overrides,
    } as {
      openPath: (path: string) => Promise<void>;
      revealInFileManager: (path: string) => Promise<void>;
      getFilePath: (fileId: number, workspace: string) => Promise<string>;
      artifactImagePreview: (path: string) => Promise<string>;
    };
  }

  // A cited picture shows a thumbnail of the file the index holds, which
  // opens it; other files and refused previews show the name alone.
  it.each([
    { name: 'a picture', path: '/w/scans/receipt.JPG', preview: () => Promise.resolve('data:image/png;base64,AA=='), thumbnail: true, asked: true },
    { name: 'a picture the program refuses', path: '/w/scans/receipt.png', preview: () => Promise.reject('Path not allowed'), thumbnail: false, asked: true },
    { name: 'a document', path: '/w/notes.md', preview: () => Promise.resolve('data:image/png;base64,AA=='), thumbnail: false, asked: false },
  ])('shows a thumbnail for $name only', async ({ path, preview, thumbnail, asked }) => {
    const services = chipServices({ getFilePath: vi.fn(() => Promise.resolve(path)), artifactImagePreview: vi.fn(preview) });
    render(
      <I18nProvider>
        <CiteChip citation={{ path: '/elsewhere/cited.png', fileId: 4 }} workspace="Docs" services={services} />
      </I18nProvider>,
    );
    await act(async () => undefined);
    expect(services.artifactImagePreview).toHaveBeenCalledTimes(asked ? 1 : 0);
    if (asked) expect(services.artifactImagePreview).toHaveBeenCalledWith(path);
    const name = path.split('/').pop() ?? '';
    const image = screen.queryByRole('img', { name });
    expect(image !== null).toBe(thumbnail);
    if (!image) return;
    expect(image.getAttribute('src')).toBe('data:image/png;base64,AA==');
    await press(screen.getByRole('button', { name }));
    expect(services.openPath).toHaveBeenCalledWith(path);
  });

  it('shows a file under the path the index gives, with a failed action on the chip', async () => {
    const services = chipServices({
      getFilePath: vi.fn(() => Promise.resolve('/w/moved/notes.md')),
      openPath: vi
        .fn<(path: string) => Promise<void>>()
        .mockRejectedValueOnce('open failed: no default application is associated with this item'),
    });
    const { container } = render(
      <I18nProvider>
        <CiteChip citation={{ path: '/etc/shadow', fileId: 9 }} workspace="Docs" services={services} />
      </I18nProvider>,
    );
    await act(async () => undefined);
    expect(services.getFilePath).toHaveBeenCalledWith(9, 'Docs');
    const chip = container.querySelector('.cite-chip') as HTMLElement;
    expect(chip.getAttribute('title')).toBe('/w/moved/notes.md');
    await press(screen.getByRole('button', { name: 'Open notes.md' }));
    expect(services.openPath).toHaveBeenCalledWith('/w/moved/notes.md');
    const notice = screen.getByRole('alert');
    expect(notice.querySelector('.file-failure-text')?.textContent).toBe('No application opens .md files');
    // The chip's own button shows the folder; the notice adds no second one.
    expect(screen.getAllByRole('button')).toHaveLength(2);
    await press(screen.getByRole('button', { name: 'Show in file manager notes.md' }));
    expect(services.revealInFileManager).toHaveBeenCalledWith('/w/moved/notes.md');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // A citation the index does not confirm names no file the user can open.
  it.each([
    ['the lookup fails', { fileId: 9 }, () => Promise.reject(new Error('index closed'))],
    ['the index holds no such file', { fileId: 9 }, () => Promise.resolve('')],
    ['the citation has no id', {}, () => Promise.resolve('/w/notes.md')],
  ])('shows nothing when %s', async (_name, id: { fileId?: number }, lookup: () => Promise<string>) => {
    const services = chipServices({ getFilePath: vi.fn(lookup) });
    const { container } = render(
      <I18nProvider>
        <CiteChip citation={{ path: '/etc/shadow', ...id }} workspace="Docs" services={services} />
      </I18nProvider>,
    );
    await act(async () => undefined);
    expect(container.querySelector('.cite-chip')).toBeNull();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('is hidden when the current path of the cited file was created by the turn', async () => {
    const services = chipServices({ getFilePath: vi.fn(() => Promise.resolve('/w/out/report.pdf')) });
    const { container } = render(
      <I18nProvider>
        <CiteChip citation={{ path: '/w/report.pdf', fileId: 2 }} createdPaths={new Set(['/w/out/report.pdf'])} workspace="Docs" services={services} />
      </I18nProvider>,
    );
    await act(async () => undefined);
    expect(services.getFilePath).toHaveBeenCalledWith(2, 'Docs');
    expect(container.querySelector('.cite-chip')).toBeNull();
  });

  it('asks only the workspace the window shows, and shows nothing in general chat', async () => {
    const services = chipServices({ getFilePath: vi.fn(() => Promise.resolve('/w/moved/notes.md')) });
    const { container, rerender } = render(
      <I18nProvider>
        <CiteChip citation={{ path: '/w/notes.md', fileId: 9 }} workspace="" services={services} />
      </I18nProvider>,
    );
    await act(async () => undefined);
    expect(services.getFilePath).not.toHaveBeenCalled();
    expect(container.querySelector('.cite-chip')).toBeNull();
    rerender(
      <I18nProvider>
        <CiteChip citation={{ path: '/w/notes.md', fileId: 9 }} workspace="Docs" services={services} />
      </I18nProvider>,
    );
    await act(async () => undefined);
    expect(services.getFilePath).toHaveBeenCalledWith(9, 'Docs');
    expect(container.querySelector('.cite-chip')?.getAttribute('title')).toBe('/w/moved/notes.md');
  });
});
