// The document runtime card of the Connections tab: whether documents can be
// converted and rendered, with the tools found and where the runtime came from.
import { useI18n } from '../../i18n/I18nProvider';
import type { DocumentRuntimeStatus } from '../../services/chatServices';
import { SettingsCard } from '../../settings/blocks';
import { Disclosure } from '../../shell/Disclosure';

const kSources = ['bundled', 'managed_cache', 'development_fallback', 'configured', 'system'];
// The Debian packages the project's install script brings LibreOffice with.
export const kLibreOfficeInstall =
  'sudo apt-get install libreoffice-core-nogui libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui';

export function DocumentsCard({ runtime }: { runtime: DocumentRuntimeStatus | null }) {
  const { t } = useI18n();
  const badge = !runtime ? 'settings.ui.loading' : runtime.available ? 'settings.ui.available' : 'settings.ui.incomplete';
  const tool = (path: string | null | undefined) =>
    t(!runtime ? 'settings.ui.loading' : path ? 'settings.ui.available' : 'settings.ui.missing');
  const source = runtime && kSources.includes(runtime.source) ? runtime.source : 'unavailable';
  const tools: Array<[string, string | null | undefined]> = [
    ['LibreOffice', runtime?.soffice],
    ['Poppler', runtime?.pdftoppm],
    [t('settings.ui.font_config'), runtime?.fontconfig],
  ];
  return (
    <SettingsCard
      title={t('settings.ui.documents')}
      description={t('settings.ui.documents_hint')}
      badge={t(badge)}
      className="connections-documents-card"
    >
      <Disclosure className="settings-advanced" summary={t('settings.ui.diagnostics')}>
        <div className="connections-tools">
          {tools.map(([name, path]) => (
            <span key={name} className="settings-badge">
              {name}: {tool(path)}
            </span>
          ))}
        </div>
        <p className="settings-description">
          {t('settings.ui.source')}: {t(`settings.ui.source_${source}`)}
        </p>
        {runtime?.source === 'development_fallback' && (
          <p className="settings-description">{t('settings.ui.documents_fallback')}</p>
        )}
        {runtime && !runtime.soffice && (
          <>
            <p className="settings-description">{t('settings.ui.documents_no_libreoffice')}</p>
            <p className="settings-description">
              {t('settings.ui.documents_install')} <code>{kLibreOfficeInstall}</code>
            </p>
          </>
        )}
        {runtime && runtime.soffice && !runtime.available && (
          <p className="settings-description">{t('settings.ui.documents_incomplete')}</p>
        )}
      </Disclosure>
    </SettingsCard>
  );
}
