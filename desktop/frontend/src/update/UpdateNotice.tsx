// The update notice of the main and spotlight windows, and the update dialog
// it opens. It mirrors the update status that the desktop program pushes and
// saves pending visual-answer edits before the program installs and restarts.
import { kOpenUpdatesWindowEvent } from '../services/services';
import { useCallback, useEffect, useRef, useState } from 'react';
import { CloseIcon } from '../account/accountIcons';
import { useI18n } from '../i18n/I18nProvider';
import { inDesktopShell, invoke } from '../services/bridge';
import { followShellEvent, followWindowEvent } from '../services/subscription';
import { pendingSaves as sharedPendingSaves, type PendingSaveRegistry } from '../widgets/pendingSaves';
import { failureText } from '../workspace/failureText';
import { deferred, useOpenedOnce } from '../boot/deferred';
import { DownloadIcon } from './updateIcons';
import { actionErrorText, isOffered, updateTitle, type UpdateStatus } from './updateStatus';

export const kUpdateStatusEvent = 'tarvo://update-status';

// Loaded when an update is offered or the dialog is asked for.
const UpdateDialog = deferred(() => import('./UpdateDialog').then((part) => part.UpdateDialog));

const kTexts = {
  view: { en: 'View', zh: '查看' },
  later: { en: 'Later', zh: '稍后' },
  devPreview: { en: 'Updates are available in the installed app.', zh: '开发预览不安装更新。' },
};

type Action = 'check' | 'download' | 'install';

export interface UpdateNoticeProps {
  pendingSaves?: PendingSaveRegistry;
}

export function UpdateNotice({ pendingSaves = sharedPendingSaves }: UpdateNoticeProps) {
  const { locale } = useI18n();
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [later, setLater] = useState(false);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const alive = useRef(true);
  const busyNow = useRef(false);

  const run = useCallback(
    async (action: Action) => {
      if (!inDesktopShell()) {
        setActionError(kTexts.devPreview[locale]);
        return;
      }
      if (busyNow.current) return;
      busyNow.current = true;
      setBusy(true);
      setActionError(null);
      try {
        if (action === 'install') {
          await pendingSaves.flushAll();
          // The program restarts on success, so there is no answer to show.
          await invoke('update_install');
        } else {
          const answer = await invoke<UpdateStatus>(action === 'check' ? 'update_check' : 'update_download');
          if (alive.current) setStatus(answer);
        }
      } catch (failure) {
        if (alive.current) setActionError(actionErrorText(failureText(failure), locale));
      } finally {
        busyNow.current = false;
        if (alive.current) setBusy(false);
      }
    },
    [locale, pendingSaves],
  );

  const runNow = useRef(run);
  runNow.current = run;

  useEffect(() => {
    alive.current = true;
    let current = true;
    let eventSeen = false;
    const endOpen = followWindowEvent(kOpenUpdatesWindowEvent, () => {
      setDialogOpen(true);
      setActionError(null);
      void runNow.current('check');
    });
    const readStatus = () => {
      invoke<UpdateStatus>('update_status').then(
        (answer) => {
          if (current && !eventSeen) setStatus(answer);
        },
        () => {},
      );
    };
    // The status is read once the listener is in place, so that no change
    // falls between the answer and the first event.
    const endStatus = inDesktopShell()
      ? followShellEvent<UpdateStatus>(
          kUpdateStatusEvent,
          ({ payload }) => {
            eventSeen = true;
            setStatus(payload);
          },
          { onRegistered: readStatus, onFailure: readStatus },
        )
      : () => {};
    return () => {
      current = false;
      alive.current = false;
      endOpen();
      endStatus();
    };
  }, [locale]);

  const offered = isOffered(status);
  useEffect(() => {
    if (offered) UpdateDialog.preload().catch(() => {});
  }, [offered]);
  const dialogShown = useOpenedOnce(dialogOpen);

  const hide = () => {
    setDialogOpen(false);
    setLater(true);
  };

  return (
    <>
      {offered && !dialogOpen && !later && (
        <aside className="tarvo-update-toast spot-popover" aria-live="polite">
          <span className="tarvo-update-toast-icon">
            <DownloadIcon />
          </span>
          <span className="tarvo-update-toast-text">
            <strong>{updateTitle(status, locale)}</strong>
            <span>Tarvo {status?.version ?? ''}</span>
          </span>
          <button type="button" className="tarvo-update-view" onClick={() => setDialogOpen(true)}>
            {kTexts.view[locale]}
          </button>
          <button type="button" className="tarvo-update-dismiss" aria-label={kTexts.later[locale]} onClick={() => setLater(true)}>
            <CloseIcon />
          </button>
        </aside>
      )}
      {dialogShown && (
        <UpdateDialog.Component
          open={dialogOpen}
          onOpenChange={setDialogOpen}
          status={status}
          busy={busy}
          actionError={actionError}
          onCheck={() => void run('check')}
          onDownload={() => void run('download')}
          onInstall={() => void run('install')}
          onLater={hide}
        />
      )}
    </>
  );
}
