// The browser card of the Connections tab: the native-messaging host, the
// browser set-up block, the connected extension instances and the set-up
// details of the store or development extension.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { BrowserStatus } from '../../services/accessServices';
import type { Services } from '../../services/services';
import { SettingsCard, SettingsRow } from '../../settings/blocks';
import { failureText, shownFailureText } from '../../workspace/failureText';
import { extensionConnected } from '../accessRules';
import { RefreshIcon } from '../accessIcons';
import { BrowserSetup } from '../BrowserSetup';
import { Disclosure } from '../../shell/Disclosure';

const kInstanceLabels = {
  extension: { en: 'Extension', zh: '扩展版本' },
  protocol: { en: 'Protocol', zh: '协议' },
};

export type BrowserCardServices = Pick<
  Services,
  'browserStatus' | 'browserInstallNativeHost' | 'browserOpenExtensionSetup' | 'browserSetDefault' | 'openPath'
>;

export function BrowserCard({ services }: { services: BrowserCardServices }) {
  const { locale, t } = useI18n();
  const [status, setStatus] = useState<BrowserStatus | null>(null);
  const [notice, setNotice] = useState('');
  // The first read failed: the card shows why, not a loading state.
  const [unread, setUnread] = useState(false);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  const run = (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setNotice('');
    action()
      .catch((failure: unknown) => setNotice(failureText(failure)))
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };

  useEffect(() => {
    let live = true;
    services.browserStatus().then(
      (next) => live && setStatus(next),
      (failure: unknown) => {
        if (!live) return;
        setUnread(true);
        setNotice(failureText(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [services]);

  const configureHost = () =>
    run(async () => {
      const next = await services.browserInstallNativeHost();
      setStatus(next);
      setNotice(t(next.automatic_install_available ? 'settings.ui.host_updated_store' : 'settings.ui.host_updated_dev'));
    });
  const recheck = () =>
    run(async () => {
      setStatus(await services.browserStatus());
      setUnread(false);
    });
  const copyPath = (path: string) =>
    run(async () => {
      await navigator.clipboard.writeText(path);
      setNotice(t('settings.ui.path_copied'));
    });

  const badge = !status
    ? t(unread ? 'settings.ui.not_connected' : 'settings.ui.loading')
    : t(extensionConnected(status) ? 'settings.ui.connected' : 'settings.ui.not_connected');
  const hostBadge = !status
    ? unread
      ? ''
      : t('settings.ui.loading')
    : t(status.native_host_installed ? 'settings.ui.installed' : 'settings.ui.not_installed');
  const path = status?.extension_path ?? '';

  return (
    <SettingsCard
      title={t('settings.ui.browser')}
      description={t('settings.ui.browser_hint')}
      badge={badge}
      className="connections-browser-card"
    >
      <SettingsRow label={t('settings.ui.native_host')} description={t('settings.ui.native_host_hint')}>
        <span className="settings-badge">{hostBadge}</span>
        {status?.native_host_auto_setup_available && (
          <button type="button" className="settings-button settings-button-small" disabled={busy} onClick={configureHost}>
            {t('settings.ui.configure')}
          </button>
        )}
        <button type="button" className="settings-button settings-button-small" disabled={busy} onClick={recheck}>
          <RefreshIcon size={13} />
          <span>{t('settings.ui.recheck')}</span>
        </button>
      </SettingsRow>
      {(status || !unread) && <BrowserSetup status={status} onStatus={setStatus} services={services} />}
      {status?.connected_instances.map((instance, index) => (
        <p key={`${instance.browser_instance}-${index}`} className="connections-instance">
          {kInstanceLabels.extension[locale]} {instance.extension_version} · {kInstanceLabels.protocol[locale]}{' '}
          {instance.protocol_version} · <code>{instance.browser_instance}</code>
        </p>
      ))}
      <Disclosure className="settings-advanced" summary={t('settings.ui.setup_details')}>
        {status?.automatic_install_available ? (
          <p className="settings-description">{t('settings.ui.store_setup_hint')}</p>
        ) : (
          <>
            <p className="settings-description">{t('settings.ui.dev_setup_hint')}</p>
            <pre className="settings-code">{path === '' && !unread ? t('settings.ui.loading') : path}</pre>
            <button
              type="button"
              className="settings-button settings-button-small"
              disabled={busy || path === ''}
              onClick={() => copyPath(path)}
            >
              {t('settings.ui.copy_extension_path')}
            </button>
          </>
        )}
        {status?.extension_id && (
          <p className="settings-description">
            {t('settings.ui.extension_id')}: <code>{status.extension_id}</code>
          </p>
        )}
      </Disclosure>
      <p className="connections-notice" aria-live="polite">
        {shownFailureText(notice, locale)}
      </p>
    </SettingsCard>
  );
}
