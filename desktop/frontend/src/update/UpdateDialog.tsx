// The update dialog: phase, release notes, download progress and the one
// main action (check, download or install). It cannot be closed while the
// desktop program installs.
import * as Dialog from '@radix-ui/react-dialog';
import { CloseIcon, RefreshIcon } from '../account/accountIcons';
import { useI18n } from '../i18n/I18nProvider';
import { DownloadIcon } from './updateIcons';
import {
  controlsLocked,
  isOffered,
  phaseOf,
  progressText,
  releaseNotes,
  updateFailureKey,
  updateTitle,
  type UpdateStatus,
} from './updateStatus';

const kTexts = {
  close: { en: 'Close', zh: '关闭' },
  currentVersion: { en: ' · Current version ', zh: ' · 当前版本 ' },
  version: { en: 'Version ', zh: '版本 ' },
  checksAtStartup: { en: ' · Checks automatically at startup', zh: ' · 启动时自动检查' },
  progress: { en: 'Download progress', zh: '下载进度' },
  restartNote: {
    en: 'Tarvo will restart after installation. Finish any active tasks before installing.',
    zh: 'Tarvo 将在安装后重启。请在安装前完成正在进行的任务。',
  },
  development: {
    en: 'Development builds do not install updates. Use the distributed app.',
    zh: '开发版本不安装更新，请使用正式发布的应用。',
  },
  later: { en: 'Later', zh: '稍后' },
  install: { en: 'Install and restart', zh: '安装并重启' },
  download: { en: 'Download update', zh: '下载更新' },
  check: { en: 'Check for updates', zh: '检查更新' },
  checking: { en: 'Checking…', zh: '正在检查…' },
};

export interface UpdateDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  status: UpdateStatus | null;
  busy: boolean;
  actionError: string | null;
  onCheck: () => void;
  onDownload: () => void;
  onInstall: () => void;
  // Closes the dialog and keeps the notice hidden for this page.
  onLater: () => void;
}

export function UpdateDialog(props: UpdateDialogProps) {
  const { open, onOpenChange, status, busy, actionError } = props;
  const { locale, t } = useI18n();
  const text = (key: keyof typeof kTexts) => kTexts[key][locale];
  const phase = phaseOf(status);
  const installing = phase === 'installing';
  const offered = isOffered(status);
  const locked = controlsLocked(status, busy);
  const notes = offered ? releaseNotes(status, locale) : null;
  const description = offered
    ? `Tarvo ${status?.version ?? ''}${text('currentVersion')}${status?.current_version ?? '…'}`
    : `${text('version')}${status?.current_version || '…'}${text('checksAtStartup')}`;
  const total = status?.total ?? null;

  let main;
  if (phase === 'ready') {
    main = (
      <button type="button" className="tarvo-update-main" disabled={locked} onClick={props.onInstall}>
        {text('install')}
      </button>
    );
  } else if (phase === 'available') {
    main = (
      <button type="button" className="tarvo-update-main" disabled={locked} onClick={props.onDownload}>
        <DownloadIcon />
        {text('download')}
      </button>
    );
  } else {
    main = (
      <button
        type="button"
        className="tarvo-update-main tarvo-update-outline"
        disabled={locked || status?.enabled === false}
        onClick={props.onCheck}
      >
        <RefreshIcon />
        {phase === 'checking' ? text('checking') : text('check')}
      </button>
    );
  }

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (next || !installing) onOpenChange(next);
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="account-dialog-overlay" />
        <Dialog.Content className="account-dialog tarvo-update-dialog">
          <div className="tarvo-update-heading">
            <Dialog.Title className="tarvo-update-title">{updateTitle(status, locale)}</Dialog.Title>
            <Dialog.Close asChild>
              <button type="button" className="account-dialog-close" aria-label={text('close')} disabled={installing}>
                <CloseIcon />
              </button>
            </Dialog.Close>
          </div>
          <Dialog.Description className="tarvo-update-description">{description}</Dialog.Description>
          {notes && <div className="tarvo-update-notes">{notes}</div>}
          {phase === 'downloading' && (
            <div className="tarvo-update-progress">
              {total == null ? (
                <progress aria-label={text('progress')} />
              ) : (
                <progress aria-label={text('progress')} value={status?.downloaded ?? 0} max={total} />
              )}
              <span>{progressText(status?.downloaded ?? 0, total)}</span>
            </div>
          )}
          {phase === 'ready' && <p className="tarvo-update-note">{text('restartNote')}</p>}
          {(actionError || status?.error) && (
            <p className="tarvo-update-error" role="alert">
              {actionError || t(updateFailureKey(status?.error))}
            </p>
          )}
          {status?.enabled === false && <p className="tarvo-update-note">{text('development')}</p>}
          <div className="tarvo-update-actions">
            <button type="button" className="tarvo-update-later" disabled={installing} onClick={props.onLater}>
              {text('later')}
            </button>
            {main}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
