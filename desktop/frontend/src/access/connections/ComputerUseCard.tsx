// The Computer Use card of the Connections tab: system access, the switch
// behind its readiness checks, app approvals and the computer history.
import * as Switch from '@radix-ui/react-switch';
import { useI18n } from '../../i18n/I18nProvider';
import type { ComputerHistoryStatus } from '../../services/accessServices';
import { PermissionRow, SettingsCard, SettingsRow, useConfirmation } from '../../settings/blocks';
import { grantFreePlatform } from '../accessRules';
import { DesktopAccessDialog, platformDisplayName } from '../DesktopAccessDialog';
import { shownFailureText } from '../../workspace/failureText';
import { PermissionStates } from '../PermissionStates';
import type { DesktopAccessServices } from '../useDesktopAccess';
import { cardWording } from './nativeWording';
import { useComputerUseCard, type ComputerUseCardServices } from './useComputerUseCard';
import { Disclosure } from '../../shell/Disclosure';

type CardState = ReturnType<typeof useComputerUseCard>;

function HistorySection({ card, ask }: { card: CardState; ask: ReturnType<typeof useConfirmation>['ask'] }) {
  const { t } = useI18n();
  const history: ComputerHistoryStatus | null = card.history;
  const segments = history?.segment_count ?? 0;
  const badge = !history
    ? null
    : history.paused
      ? 'settings.ui.paused'
      : history.enabled
        ? 'settings.ui.recording_history'
        : 'settings.ui.off';
  // Recording is the user's choice and off until chosen: with nothing
  // recorded, the heading says so rather than a bare 0.
  const count = history && !history.enabled && segments === 0 ? t('settings.ui.off') : segments;
  return (
    <Disclosure
      className="settings-advanced connections-history"
      summary={
        <>
          {t('settings.ui.computer_history')} <span className="settings-badge connections-history-count">{count}</span>
        </>
      }
    >
      <SettingsRow label={t('settings.ui.record_history')} description={t('settings.ui.history_hint')} htmlFor="settings-history">
        <Switch.Root
          id="settings-history"
          className="access-switch"
          checked={history?.enabled === true}
          disabled={!history || card.busy}
          onCheckedChange={() => history && card.setHistoryEnabled(!history.enabled)}
        >
          <Switch.Thumb className="access-switch-thumb" />
        </Switch.Root>
      </SettingsRow>
      <div className="connections-actions">
        {badge && <span className="settings-badge connections-history-state">{t(badge)}</span>}
        {history?.enabled && !history.paused && (
          <button type="button" className="settings-button settings-button-small connections-pause" disabled={card.busy} onClick={() => void card.pauseHistory()}>
            {t('settings.ui.pause_history')}
          </button>
        )}
        {history?.paused && (
          <button type="button" className="settings-button settings-button-small connections-resume" disabled={card.busy} onClick={() => void card.resumeHistory()}>
            {t('settings.ui.resume')}
          </button>
        )}
        <button
          type="button"
          className="settings-button settings-button-small settings-button-danger"
          disabled={card.busy || segments === 0}
          onClick={() =>
            ask({ title: t('settings.ui.clear_history'), description: t('settings.ui.clear_data_hint'), action: card.clearHistory })
          }
        >
          {t('settings.ui.clear_history')}
        </button>
      </div>
    </Disclosure>
  );
}

export function ComputerUseCard({ services }: { services: ComputerUseCardServices & DesktopAccessServices }) {
  const { locale, t } = useI18n();
  const card = useComputerUseCard(services);
  const confirmation = useConfirmation();
  const native = grantFreePlatform(card.permissions);
  const word = cardWording(t, locale, native ? platformDisplayName(card.permissions?.computer_use?.platform) : null);
  const use = card.permissions?.computer_use;

  const permissionRows = !native && (
    <>
      <PermissionRow label={t('settings.ui.screen_recording')} value={use?.screen_recording} />
      <PermissionRow label={t('settings.ui.accessibility')} value={use?.accessibility} />
    </>
  );
  const executor = native
    ? word('executor_native')
    : t(use?.executor === 'service' ? 'settings.ui.executor_service' : 'settings.ui.executor_app');

  return (
    <SettingsCard title={t('settings.ui.computer_use')} description={t('settings.ui.cua_hint')} badge={t('settings.ui.experimental')} className="connections-cua-card">
      {!card.permissions ? (
        <p role="status">{t('settings.ui.loading')}</p>
      ) : (
        <>
          <SettingsRow label={word('permission_setup')} description={word('permission_setup_hint')}>
            <button type="button" className="settings-button settings-button-small" disabled={card.busy} onClick={card.openDialog}>
              {card.busy ? t('settings.ui.permission_setup_busy') : word('configure_permissions')}
            </button>
          </SettingsRow>
          {native ? (
            <PermissionStates status={card.permissions} captureChecked={card.captureChecked} locale={locale} />
          ) : (
            <PermissionRow label={t('settings.ui.screenshot_permission')} value={card.permissions.screenshot} />
          )}
          <SettingsRow label={t('settings.ui.enable_cua')} description={word('cua_enable_hint')} htmlFor="settings-cua">
            <Switch.Root
              id="settings-cua"
              className="access-switch"
              checked={card.enabled === true}
              disabled={card.busy || card.enabled === null}
              onCheckedChange={card.switchComputerUse}
            >
              <Switch.Thumb className="access-switch-thumb" />
            </Switch.Root>
          </SettingsRow>
          {card.noticeOpen && (
            <div className="connections-enable-notice">
              <strong>{word('permissions_required')}</strong>
              <p className="settings-description">{word('onboarding_hint')}</p>
              {permissionRows}
              <div className="connections-actions">
                <button type="button" className="settings-button settings-button-small" disabled={card.busy} onClick={card.closeNotice}>
                  {t('action.cancel')}
                </button>
                <button type="button" className="settings-button settings-button-small" disabled={card.busy} onClick={card.openDialog}>
                  {word('request_permissions')}
                </button>
                <button type="button" className="settings-button settings-button-small" disabled={card.busy} onClick={() => void card.recheck()}>
                  {t('settings.ui.recheck')}
                </button>
                <button
                  type="button"
                  className="settings-button settings-button-small settings-button-primary connections-finish"
                  disabled={card.busy || card.captureChecked === null}
                  onClick={() => void card.finishEnable()}
                >
                  {t('settings.ui.finish_enable')}
                </button>
              </div>
            </div>
          )}
          <Disclosure className="settings-advanced" summary={t('settings.ui.permissions')}>
            <p className="settings-description">{executor}</p>
            {permissionRows}
            <div className="connections-actions">
              <button type="button" className="settings-button settings-button-small" disabled={card.busy} onClick={card.openDialog}>
                {word('request_permissions')}
              </button>
              <button type="button" className="settings-button settings-button-small" disabled={card.busy} onClick={() => void card.recheck()}>
                {t('settings.ui.recheck')}
              </button>
              <button
                type="button"
                className="settings-button settings-button-small settings-button-danger"
                disabled={card.busy}
                onClick={() =>
                  confirmation.ask({
                    title: t('settings.ui.revoke_approvals'),
                    description: t('settings.ui.revoke_hint'),
                    action: card.revokeApprovals,
                  })
                }
              >
                {t('settings.ui.revoke_approvals')}
              </button>
            </div>
            {card.revoked !== null && (
              <p className="settings-description" role="status">
                {t('settings.ui.approvals_cleared', { count: card.revoked })}
              </p>
            )}
            <p className="settings-description">{word('permissions_hint')}</p>
          </Disclosure>
          <HistorySection card={card} ask={confirmation.ask} />
        </>
      )}
      <p className="connections-error" role="alert" aria-live="assertive">
        {shownFailureText(card.error, locale)}
      </p>
      {confirmation.dialog}
      <DesktopAccessDialog open={card.dialogOpen} onOpenChange={card.dialogChanged} services={services} />
    </SettingsCard>
  );
}
