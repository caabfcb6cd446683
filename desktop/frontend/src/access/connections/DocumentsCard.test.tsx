import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import type { DocumentRuntimeStatus } from '../../services/chatServices';
import { DocumentsCard, kLibreOfficeInstall } from './DocumentsCard';

function mount(runtime: DocumentRuntimeStatus) {
  return render(
    <I18nProvider>
      <DocumentsCard runtime={runtime} />
    </I18nProvider>,
  ).container;
}

describe('DocumentsCard', () => {
  afterEach(cleanup);

  // What the status command gives on a machine without LibreOffice.
  it('names LibreOffice, its install command and what still works, with the font line true', () => {
    const card = mount({
      available: false,
      source: 'system',
      soffice: null,
      pdftoppm: '/usr/bin/pdftoppm',
      fontconfig: '/etc/fonts/fonts.conf',
    });
    expect(card.textContent).toContain('LibreOffice: Missing');
    expect(card.textContent).toContain('Font configuration: Available');
    expect(card.textContent).toContain('LibreOffice is not installed.');
    expect(card.textContent).toContain('PDFs from Markdown without pictures');
    expect(card.querySelector('code')?.textContent).toBe(kLibreOfficeInstall);
    expect(kLibreOfficeInstall).toBe(
      'sudo apt-get install libreoffice-core-nogui libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui',
    );
  });

  it('says only what is missing when LibreOffice is there', () => {
    const card = mount({
      available: false,
      source: 'system',
      soffice: '/usr/bin/soffice',
      pdftoppm: null,
      fontconfig: '/etc/fonts/fonts.conf',
    });
    expect(card.textContent).not.toContain('LibreOffice is not installed.');
    expect(card.textContent).toContain('page-by-page visual validation is currently unavailable');
    expect(card.querySelector('code')).toBeNull();
  });
});
